// The commands that change one field of the record shown: the field edits of
// the command table, and the deletion mark's two keys.
#pragma once

#include "command_table.h"

// The row's edit of its field; a bit the layout in use lacks stays as it is,
// and nothing is shown.
void edit_field(const editor_command& c);
void delete_command();    // D
void undelete_command();  // U
