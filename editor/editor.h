// The record editor: its screen, the display of one record, the commands.
#pragma once
#include <cstdint>

#include "userfile/new_record.h"     // format_date_of, format_time_of
#include "userfile/record_fields.h"  // format_money

void draw_screen();
void show_record();
void do_command(int key);
void capitalize_words(char* text);

// Dates and new records.
void format_date(char* text);  // «03 Jan 87», at least 11 bytes
void format_time(char* text);  // «02:05:09pm», at least 11 bytes
void new_record_defaults();

