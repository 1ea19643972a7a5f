// The defaults of a new record and its date stamp.
#include "new_record.h"

#include <cstdio>
#include <cstring>

#include "record.h"
#include "platform/platform.h"

// The year keeps two digits (2026 gives «26», 2005 gives «05») so the text stays
// nine characters long and the stamp's time part keeps its place in last_on.
void format_date_of(const unsigned char* date, char* text) {
    int year = date[0] | (date[1] << 8);
    int month = date[2];
    int day = date[3];
    const char* name = month >= 1 && month <= 12 ? month_names[month - 1] : "???";
    std::snprintf(text, 11, "%02d %s %02d", day % 100, name, year % 100);
}

// A 12-hour clock: noon and the hours after it are "pm", midnight stays «00».
void format_time_of(const unsigned char* time, char* text) {
    int hour = time[0];
    int minute = time[1];
    int second = time[2];
    const char* suffix = hour >= 12 ? "pm" : "am";
    if (hour > 12) hour -= 12;
    std::snprintf(text, 11, "%02d:%02d:%02d%s", hour % 100, minute % 100, second % 100, suffix);
}

void date_stamp_of(const unsigned char* date, const unsigned char* time, char* stamp) {
    char d[11];
    char t[11];
    format_date_of(date, d);
    format_time_of(time, t);
    std::snprintf(stamp, 24, "%s  %s", d, t);
}

void date_stamp_now(char* stamp) {
    unsigned char date[4];
    unsigned char time[4];
    get_date(date);
    get_time(time);
    date_stamp_of(date, time, stamp);
}

void set_new_record_defaults(unsigned char* rec, const char* stamp, bool opus) {
    // The field takes the first 20 characters and no terminator: the "m" of the
    // suffix does not fit, and time_online behind it is zero anyway.
    size_t n = std::strlen(stamp);
    std::memcpy(rec + field::last_on, stamp, n < field::last_on_size ? n : field::last_on_size);

    put_u16(rec, field::help_level, 6);
    put_u16(rec, field::nulls, 0);
    put_u16(rec, field::calls, 0);
    put_u16(rec, field::message_area, 1);
    put_u16(rec, field::tabs, 1);
    put_u16(rec, field::user_flags, opus ? opus_more : fido_more);
    put_u16(rec, field::file_area, 1);
    rec[field::width] = 80;
    rec[field::length] = 24;
    put_u16(rec, field::time_online, 0);
    put_u16(rec, field::privilege, 0);
}
