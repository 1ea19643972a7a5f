// The reader of last_on on arbitrary 20-byte texts: it leaves the record's
// bytes alone, the month stays a month, the year stays within what two digits
// can say; and every date that the editor writes is read back as that date,
// with day numbers that never run backwards.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "check_common.h"
#include "editor/editor.h"
#include "userfile/old_users.h"

namespace fuzz {

inline int year_of(const unsigned char* date) { return date[0] | (date[1] << 8); }

struct calendar_date {
    int year, month, day;
};

// A valid date from three bytes: 1980..2079, any month, a day it has.
inline calendar_date date_from(const uint8_t* b) {
    static const int days_in[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    calendar_date d;
    d.year = 1980 + b[0] % 100;
    d.month = 1 + b[1] % 12;
    int most = days_in[d.month - 1];
    if (d.month == 2 && d.year % 4 != 0) most = 28;
    d.day = 1 + b[2] % most;
    return d;
}

inline bool earlier(const calendar_date& a, const calendar_date& b) {
    if (a.year != b.year) return a.year < b.year;
    if (a.month != b.month) return a.month < b.month;
    return a.day < b.day;
}

// The date as the editor stamps it, the rest of the field from the input.
inline calendar_date read_back(const calendar_date& d, const uint8_t* rest) {
    unsigned char date[4] = {static_cast<unsigned char>(d.year & 0xFF), static_cast<unsigned char>(d.year >> 8),
                             static_cast<unsigned char>(d.month), static_cast<unsigned char>(d.day)};
    char text[11];
    format_date_of(date, text);
    unsigned char field[20];
    std::memcpy(field, text, 9);
    std::memcpy(field + 9, rest, 11);
    unsigned char read[4] = {};
    parse_last_on(field, read);
    return {year_of(read), read[2], read[3]};
}

// Input: 20 bytes of last_on, the month already in the date record, then two dates of
// three bytes and 11 bytes that follow the date in the field.
inline void check_last_on(const uint8_t* data, size_t size) {
    unsigned char field[20] = {};
    std::memcpy(field, data, size < 20 ? size : 20);
    unsigned char copy[20];
    std::memcpy(copy, field, sizeof copy);
    unsigned char month_before = size > 20 ? data[20] : 5;
    unsigned char date[4] = {0, 0, month_before, 0};
    parse_last_on(field, date);
    FUZZ_CHECK(std::memcmp(copy, field, sizeof copy) == 0);
    FUZZ_CHECK(date[2] == month_before || (date[2] >= 1 && date[2] <= 12));
    // Two characters of year: 1900 plus at most 99, or 1900 less a negative digit.
    FUZZ_CHECK(year_of(date) >= 1891 && year_of(date) <= 2079);
    // The age of any record is a plain number, whatever today is.
    int32_t n = day_number(date[2], date[3], year_of(date));
    FUZZ_CHECK(n > -100000 && n < 100000);

    if (size < 20 + 1 + 3 + 3 + 11) return;
    const uint8_t* more = data + 21;
    calendar_date a = date_from(more), b = date_from(more + 3);
    calendar_date ra = read_back(a, more + 6), rb = read_back(b, more + 6);
    FUZZ_CHECK(ra.year == a.year && ra.month == a.month && ra.day == a.day);
    FUZZ_CHECK(rb.year == b.year && rb.month == b.month && rb.day == b.day);
    if (earlier(a, b)) FUZZ_CHECK(day_number(a.month, a.day, a.year) <= day_number(b.month, b.day, b.year));
}

}  // namespace fuzz
