// The date at the start of last_on and its day number, as the old-users scan
// reads them.
#include <gtest/gtest.h>

#include <cstring>

#include "userfile/old_users.h"

namespace {

struct date_case {
    const char* last_on;  // up to 20 bytes, zero-filled behind
    int year, month, day;
    int32_t number;       // day_number of that date
};

// The month left in the date record by the record before; an unknown month keeps it.
constexpr int month_before = 7;

const date_case date_cases[] = {
    {"03 Jan 87  10:00:00a", 1987, 1, 3, 2559},  // 20 bytes, no NUL
    {"28 Feb 87", 1987, 2, 28, 2615},
    {"01 Mar 87", 1987, 3, 1, 2616},
    {"29 Feb 88  11:59:59p", 1988, 2, 29, 2982},
    {"01 Mar 88", 1988, 3, 1, 2982},
    {"01 Jan 80", 1980, 1, 1, 1},
    {"31 Dec 80", 1980, 12, 31, 365},
    {"31 Dec 83", 1983, 12, 31, 1460},
    {"01 Jan 84", 1984, 1, 1, 1462},
    {"31 Dec 99", 1999, 12, 31, 7304},
    {"01 Jan 00", 2000, 1, 1, 7306},
    {"15 Jun 26  02:05:09p", 2026, 6, 15, 16967},
    {"31 Dec 79", 2079, 12, 31, 36524},  // beyond 16 bits
    {"07-Aug-91", 1991, 8, 7, 4236},     // any separators
    {"09 Sep 5", 2005, 9, 9, 9383},      // one year digit
    // No month name that matches: the month stays; no digits: day 0, year 1900.
    {"", 1900, month_before, 0, -29220 + 181},
    {"12 JAN 87", 1987, month_before, 12, 2749},
    {"12 jan 87", 1987, month_before, 12, 2749},
    {"xyzzy plugh!", 1900, month_before, 0, -29220 + 181},
};

class date_reading : public ::testing::TestWithParam<date_case> {};

TEST_P(date_reading, gives_date_and_day_number) {
    const date_case& c = GetParam();
    unsigned char field[20] = {};
    std::memcpy(field, c.last_on, std::min<size_t>(std::strlen(c.last_on), sizeof field));
    unsigned char date[4] = {0, 0, month_before, 0};

    parse_last_on(field, date);

    int year = date[0] | (date[1] << 8);
    EXPECT_EQ(year, c.year);
    EXPECT_EQ(date[2], c.month);
    EXPECT_EQ(date[3], c.day);
    EXPECT_EQ(day_number(date[2], date[3], year), c.number);
    EXPECT_EQ(day_number(c.month, c.day, c.year), c.number);
}

INSTANTIATE_TEST_SUITE_P(last_on, date_reading, ::testing::ValuesIn(date_cases));

TEST(month_carry, unknown_month_takes_the_one_read_before) {
    unsigned char first[20] = {}, second[20] = {};
    std::memcpy(first, "10 Oct 95", 9);
    std::memcpy(second, "10 OCT 95", 9);
    unsigned char date[4] = {0, 0, 3, 0};
    parse_last_on(first, date);
    parse_last_on(second, date);
    EXPECT_EQ(date[2], 10);
}

}  // namespace
