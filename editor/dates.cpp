// Date and time texts, and the defaults of a new record with its date stamp.
#include <cstdio>
#include <cstring>

#include "editor.h"
#include "serial/serial.h"
#include "state/state.h"
#include "userfile/record.h"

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

void format_date(char* text) {
    unsigned char date[4];
    get_date(date);
    format_date_of(date, text);
}

void format_time(char* text) {
    unsigned char time[4];
    get_time(time);
    format_time_of(time, text);
}

void new_record_defaults() {
    char date[11];
    char time[11];
    format_date(date);
    format_time(time);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%s  %s", date, time);
    // The field takes the first 20 characters and no terminator: the "m" of the
    // suffix does not fit, and time_online behind it is zero anyway.
    std::memcpy(state.user_record_buf + field::last_on, stamp, field::last_on_size);

    put_u16(state.user_record_buf, field::help_level, 6);
    put_u16(state.user_record_buf, field::nulls, 0);
    put_u16(state.user_record_buf, field::calls, 0);
    put_u16(state.user_record_buf, field::message_area, 1);
    put_u16(state.user_record_buf, field::tabs, 1);
    put_u16(state.user_record_buf, field::user_flags, state.opus_format ? opus_more : fido_more);
    put_u16(state.user_record_buf, field::file_area, 1);
    state.user_record_buf[field::width] = 80;
    state.user_record_buf[field::length] = 24;
    put_u16(state.user_record_buf, field::time_online, 0);
    put_u16(state.user_record_buf, field::privilege, 0);
}
