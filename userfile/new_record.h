// The defaults of a new record and the date stamp it carries in last_on: pure
// functions over a given record and clock reading, shared by the editor's Create
// and the tools.
#pragma once

// «03 Jan 87» from a date record (year LE 16, month, day); text: at least 11 bytes.
void format_date_of(const unsigned char* date, char* text);
// «02:05:09pm» from a time record (hour, minute, second, hundredths); at least 11 bytes.
void format_time_of(const unsigned char* time, char* text);
// The date text, two blanks and the time text: «03 Jan 87  02:05:09pm», 21
// characters; stamp: at least 24 bytes.
void date_stamp_of(const unsigned char* date, const unsigned char* time, char* stamp);
// The same for the system's clock now.
void date_stamp_now(char* stamp);

// Sets the default fields of a new record in rec, which must be zeroed already:
// last_on takes the first 20 characters of stamp and no terminator; the More bit
// is the one of the layout (opus: 0x8000, else 0x0001).
void set_new_record_defaults(unsigned char* rec, const char* stamp, bool opus);
