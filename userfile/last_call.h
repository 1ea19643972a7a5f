// The date of a user's last call, read from last_on by the same reader as the
// deletion of old users (parse_last_on, day_number), with what that reader
// cannot tell on its own: whether the text held a date at all.
#pragma once
#include <cstdint>

struct last_call {
    int32_t day;       // day_number of the date read, as the scan compares it
    int year, month, day_of_month;
    bool readable;     // a day 1..31, one of the month names and two digits of year
};

// Starts a pass over the records in file order: puts today's date in date_buf,
// as the scan does, and returns today's day number. The reader keeps the month
// of the record read before when a text names none (today's for the first), so
// the records must be read one after the other from here.
int32_t last_call_begin();
last_call read_last_call(const unsigned char* rec);
