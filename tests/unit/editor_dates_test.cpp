// The date and time texts of a new record's stamp, from fixed clock readings.
#include <gtest/gtest.h>

#include <string>

#include "editor/editor.h"

namespace {

// Packs the year low byte first, then month and day: 1987 is 0x07C3, so the bytes are C3 07. The
// result becomes a string up to its null, which makes a wrong length fail the comparison too.
std::string date_text(int year, int month, int day) {
    const unsigned char date[4] = {static_cast<unsigned char>(year & 0xFF),
                                   static_cast<unsigned char>(year >> 8),
                                   static_cast<unsigned char>(month), static_cast<unsigned char>(day)};
    char text[11];
    format_date_of(date, text);
    return text;
}

std::string time_text(int hour, int minute, int second) {
    const unsigned char time[4] = {static_cast<unsigned char>(hour), static_cast<unsigned char>(minute),
                                   static_cast<unsigned char>(second), 0};
    // A time such as "12:00:00pm" takes ten characters, so with the null it fills this buffer
    // exactly.
    char text[11];
    format_time_of(time, text);
    return text;
}

// The century is dropped, not checked: 2000 gives 00 and 2079 gives 79. Days below ten keep their
// leading zero.
TEST(DateText, TwoDigitsEachAndNineCharacters) {
    struct {
        int year, month, day;
        const char* text;
    } cases[] = {
        {1987, 1, 3, "03 Jan 87"},  {1999, 12, 31, "31 Dec 99"}, {2000, 2, 29, "29 Feb 00"},
        {2005, 9, 9, "09 Sep 05"},  {2026, 6, 15, "15 Jun 26"},  {1980, 11, 10, "10 Nov 80"},
        {2079, 7, 1, "01 Jul 79"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(date_text(c.year, c.month, c.day), c.text) << c.year << "-" << c.month << "-" << c.day;
    }
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The month name starts at offset 3, after two day digits and a blank, as in "01 Jan 90".
    for (int m = 1; m <= 12; ++m) EXPECT_EQ(date_text(1990, m, 1).substr(3, 3), months[m - 1]);
}

// Midnight stays hour 00 and is never shown as 12, while noon keeps 12 and turns to pm. From 13
// on, 12 is taken off, so 23:59:59 reads 11:59:59pm.
TEST(TimeText, TwelveHourClockWithNoonAsPm) {
    struct {
        int hour, minute, second;
        const char* text;
    } cases[] = {
        {0, 15, 0, "00:15:00am"},  {0, 0, 0, "00:00:00am"},   {9, 5, 7, "09:05:07am"},
        {11, 59, 59, "11:59:59am"}, {12, 0, 0, "12:00:00pm"},  {12, 30, 0, "12:30:00pm"},
        {13, 0, 1, "01:00:01pm"},   {14, 5, 9, "02:05:09pm"},  {23, 59, 59, "11:59:59pm"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(time_text(c.hour, c.minute, c.second), c.text) << c.hour << ":" << c.minute;
}

}  // namespace
