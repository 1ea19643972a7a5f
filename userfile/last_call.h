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

// A pass over the records in file order. The reader keeps the month of the
// record read before when a text names none (today's for the first), so the
// records must be read one after the other from last_call_begin on.
struct last_call_pass {
    int32_t today;        // day number of today's date, as the scan computes it
    unsigned char month;  // the month carried to the next record
};

// A pass that starts from today's date by the system's clock.
last_call_pass last_call_begin();
last_call read_last_call(last_call_pass& pass, const unsigned char* rec);
