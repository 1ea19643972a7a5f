// The record editor: its screen, the display of one record, the commands.
#pragma once
#include <cstdint>

#include "userfile/new_record.h"     // format_date_of, format_time_of
#include "userfile/record_fields.h"  // format_money

void draw_screen();
void show_record();
void do_command(int key);
void capitalize_words(char* text);

// Messages on row 24 are cut to this width, so that they fit behind the prompt.
constexpr int message_width = 69;
// Writes the last command's message again at (row, col), once: the main loop
// keeps it readable behind its prompt. The width written, 0 when none is left.
int repeat_message(int row, int col);
// Row 24: "ERROR: Error reading file." and the system's reason of the last
// failed read of USER.BBS.
void report_read_error();

// Dates and new records.
void format_date(char* text);  // «03 Jan 87», at least 11 bytes
void format_time(char* text);  // «02:05:09pm», at least 11 bytes
void new_record_defaults();

