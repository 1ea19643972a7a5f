// The field commands of the editor, one for each key.
#pragma once

void delete_command();       // D
void undelete_command();     // U
void name_command();         // N
void city_command();         // C
void password_command();     // P
void credit_command();       // $
void dl_limit_command();     // L
void message_area_command(); // M
void file_area_command();    // R
void nulls_command();        // 0
void width_command();        // W
void length_command();       // |
void tabs_command();         // A
void more_command();         // ?
void screen_clear_command(); // X
void graphics_command();     // Z
void help_command();         // H
void privilege_command();    // V
void calls_command();        // #
void time_on_command();      // T
