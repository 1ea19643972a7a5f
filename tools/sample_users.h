// The sample user file of talvorin-sample: a dozen invented users made from named
// field values, repeated with varied names and numbers for larger files. Kept in
// a header so that the unit tests check the records the tool writes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "userfile/record.h"

namespace sample {

// A calendar date; days_from_civil/civil_from_days count days from 1970-01-01.
struct date {
    int year, month, day;
};

inline int64_t days_from_civil(date d) {
    int64_t y = d.year - (d.month <= 2 ? 1 : 0);
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t mp = (d.month + 9) % 12;
    int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

inline date civil_from_days(int64_t z) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    return {year, month, day};
}

// The last_on text as the editor stamps a new record, cut to the field's 20
// bytes: «14 Dec 26  07:45:12p» (two-digit year, 12-hour clock, noon and after "pm").
inline void last_on_text(date d, int hour, int minute, int second, char out[21]) {
    auto two = [](int n) { return static_cast<unsigned>(n) % 100u; };
    int h = hour > 12 ? hour - 12 : hour;
    char suffix = hour >= 12 ? 'p' : 'a';
    std::snprintf(out, 21, "%02u %s %02u  %02u:%02u:%02u%c", two(d.day), month_names[two(d.month - 1) % 12],
                  two(d.year), two(h), two(minute), two(second), suffix);
}

struct user {
    const char* name;
    const char* city;
    const char* password;
    uint16_t calls;
    int16_t help_level;
    uint16_t tabs;
    uint16_t nulls;
    uint16_t message_area;
    uint16_t user_flags;
    int16_t privilege;
    int days_ago;  // last call, counted back from the day the file is made
    int hour, minute, second;
    uint16_t time_online;
    uint16_t baud;
    uint16_t uploaded, downloaded, dl_limit, file_area;
    uint8_t width, length;
    int16_t credit, debit;
    bool deleted;
};

constexpr uint16_t more_graphics_clear = opus_more | opus_graphics | opus_screen_clear;

// Invented names; any likeness to a real person is chance.
inline const user users[] = {
    {"Walter Pennington", "Dayton, OH", "LIGHTHOUSE", 1843, 2, 1, 0, 1, more_graphics_clear, 10,
     0, 7, 45, 12, 38, 9600, 5120, 812, 2048, 1, 80, 25, 0, 0, false},
    {"Ruth Castellano", "Santa Fe, NM", "BLUEHERON", 312, 4, 1, 0, 3, opus_more | opus_graphics, 4,
     1, 19, 2, 40, 21, 2400, 340, 1275, 500, 2, 80, 24, 2500, 300, false},
    {"Edgar Moss", "Duluth, MN", "PINECONE", 57, 6, 0, 2, 1, opus_more, 2,
     3, 22, 15, 3, 14, 1200, 0, 96, 200, 1, 80, 24, 0, 0, false},
    {"Linda Okafor", "Raleigh, NC", "MARIGOLD", 640, 4, 1, 0, 7, more_graphics_clear, 6,
     6, 12, 0, 0, 55, 2400, 1740, 2210, 1000, 4, 80, 24, 1000, 250, false},
    {"Frank Delahunt", "Scranton, PA", "CROWBAR", 9, 6, 1, 5, 1, 0, 0,
     14, 0, 30, 59, 3, 300, 0, 12, 100, 1, 40, 16, 0, 0, false},
    {"Otto Brandvold", "Fargo, ND", "SNOWPLOW", 2210, 2, 1, 0, 12, more_graphics_clear, 8,
     2, 23, 59, 59, 60, 9600, 9000, 4300, 4096, 6, 132, 43, 0, 0, false},
    {"Nora Ellsworth", "Eugene, OR", "FIDDLEHEAD", 77, 4, 0, 0, 1, opus_more, 2,
     45, 9, 12, 33, 17, 2400, 20, 310, 200, 1, 80, 24, -150, 150, false},
    {"Vernon Tibbs", "Amarillo, TX", "TUMBLEWEED", 4, 6, 1, 0, 1, opus_more, -2,
     90, 16, 44, 1, 8, 1200, 0, 0, 50, 1, 80, 24, 0, 0, false},
    {"Irene Kowalczyk", "Kalamazoo, MI", "PIEROGI", 415, 4, 1, 0, 5, opus_more | opus_graphics, 2,
     180, 12, 30, 0, 42, 2400, 610, 905, 500, 2, 80, 24, 0, 0, false},
    {"Bartholomew Q. Winterbottom-Fairley", "Walla Walla, WA", "LONGNAME", 33, 4, 1, 0, 1,
     opus_more, 2, 30, 6, 6, 6, 25, 2400, 15, 140, 200, 1, 80, 24, 0, 0, false},
    {"Dennis Crowe", "Bakersfield, CA", "SCARECROW", 21, 6, 1, 0, 1, opus_more, 2,
     60, 20, 20, 20, 11, 1200, 0, 75, 200, 1, 80, 24, 0, 0, true},
    {"Ernest Holloway", "Bangor, ME", "LOBSTERPOT", 96, 4, 1, 0, 2, opus_more, 2,
     7 * 365 + 40, 10, 10, 10, 19, 300, 8, 260, 200, 1, 80, 24, 0, 0, false},
};
constexpr int user_count = sizeof(users) / sizeof(users[0]);

// The caller of the matching LASTUSER.BBS, with the minutes left and line speed
// that the door takes from it.
constexpr int caller = 1;
constexpr uint16_t caller_minutes_left = 45;
constexpr uint16_t caller_baud = 2400;

inline void make_record(const user& u, date today, unsigned char* rec) {
    std::memset(rec, 0, record_size);
    put_text(rec, field::name, field::name_size, u.name);
    put_text(rec, field::city, field::city_size, u.city);
    put_text(rec, field::password, field::password_size, u.password);
    put_u16(rec, field::calls, u.calls);
    put_u16(rec, field::help_level, static_cast<uint16_t>(u.help_level));
    put_u16(rec, field::tabs, u.tabs);
    put_u16(rec, field::nulls, u.nulls);
    put_u16(rec, field::message_area, u.message_area);
    put_u16(rec, field::user_flags, u.user_flags);
    put_u16(rec, field::privilege, static_cast<uint16_t>(u.privilege));
    char stamp[21];
    last_on_text(civil_from_days(days_from_civil(today) - u.days_ago), u.hour, u.minute, u.second, stamp);
    // The stamp fills the field and keeps no NUL, as in a record the editor creates.
    std::memcpy(rec + field::last_on, stamp, field::last_on_size);
    put_u16(rec, field::time_online, u.time_online);
    put_u16(rec, field::baud, u.baud);
    put_u16(rec, field::uploaded, u.uploaded);
    put_u16(rec, field::downloaded, u.downloaded);
    put_u16(rec, field::dl_limit, u.dl_limit);
    put_u16(rec, field::file_area, u.file_area);
    rec[field::width] = u.width;
    rec[field::length] = u.length;
    put_u16(rec, field::credit, static_cast<uint16_t>(u.credit));
    put_u16(rec, field::debit, static_cast<uint16_t>(u.debit));
    if (u.deleted) mark_deleted(rec);
}

inline const char* const surnames[] = {
    "Abernathy", "Bixby", "Corrigan", "Dunmore", "Eastwick", "Fennimore", "Galloway", "Hargrove",
    "Ingersoll", "Jessup", "Kettering", "Lockridge", "Merriweather", "Norcross", "Oakhurst", "Pruett",
    "Quimby", "Rutledge", "Standish", "Thistlewood", "Underhill", "Vance", "Wexford", "Yarborough",
};

// Record i of a file of any size: the dozen as they stand, then again and again
// with the surname swapped, the record number appended (so every name is
// distinct) and the numbers shifted. The long name stays 35 characters long.
inline void make_numbered_record(int i, date today, unsigned char* rec) {
    user u = users[i % user_count];
    int round = i / user_count;
    std::string name;
    if (round > 0) {
        std::string number = " " + std::to_string(i);
        std::string first(u.name, std::strcspn(u.name, " "));
        name = first + " " + surnames[(i + round) % (sizeof(surnames) / sizeof(surnames[0]))] + number;
        if (std::strlen(u.name) == 35) name = std::string(u.name).substr(0, 35 - number.size()) + number;
        u.name = name.c_str();
        u.calls = static_cast<uint16_t>(u.calls + 7 * round);
        u.uploaded = static_cast<uint16_t>(u.uploaded + 13 * round);
        u.downloaded = static_cast<uint16_t>(u.downloaded + 29 * round);
        u.time_online = static_cast<uint16_t>((u.time_online + round) % 90);
        u.days_ago += round % 28;
    }
    make_record(u, today, rec);
}

// The whole file of count records.
inline std::vector<unsigned char> make_file(int count, date today) {
    std::vector<unsigned char> bytes(static_cast<size_t>(count) * record_size);
    for (int i = 0; i < count; ++i) make_numbered_record(i, today, bytes.data() + static_cast<size_t>(i) * record_size);
    return bytes;
}

inline std::vector<unsigned char> make_last_user(date today) {
    std::vector<unsigned char> rec(record_size);
    make_record(users[caller], today, rec.data());
    put_u16(rec.data(), field::time_online, caller_minutes_left);
    put_u16(rec.data(), field::baud, caller_baud);
    return rec;
}

}  // namespace sample
