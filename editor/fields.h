// The field commands of the editor and the screen conventions they share with
// the other commands.
#pragma once

#include "state/state.h"

// Row 24: prompts in yellow, messages and questions in red. A message stays
// readable until the next key (see repeat_message); a prompt or a question
// takes its place.
void show_prompt(const char* text);
void show_question(const char* text);
void show_message(const char* text);
// A head in its own colours, then the rest in the message colours.
void show_message(triple head_color, const char* head, const char* rest);
// The head, then the system's reason for error (an errno value).
void show_file_error(const char* head, int error);
// The head, then why a lock on USER.BBS was not given (error: its errno):
// "Locked by another program" when another program holds one.
void show_lock_refusal(const char* head, int error);
// A note for the sysop's log, one line without its end: written to standard
// error unless that is the console, where it would scroll the screen. True
// when it was written.
bool log_note(const char* text);
// The same, but on the console it is shown on row 24 as a message.
void show_note(const char* text);
// Echo of typed text in green (sent after a prompt).
void echo_green();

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
