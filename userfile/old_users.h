// The deletion of old users: the mark for every user with no credit whose last
// call (the date that starts last_on) lies more than a number of days back. File
// work only: it draws nothing and says what happened, for the editor's O and a tool.
#pragma once
#include <cstdint>
#include <vector>

struct old_users_options {
    uint16_t days = 0;            // users whose last call lies more than this many days back
    unsigned char today[4] = {};  // today's date record (year LE 16, month, day)
    bool dry_run = false;         // lock nothing, mark nothing and write nothing: only count (and list)
    bool list = false;            // the numbers of the records marked, in old_users_result::records
    bool skip_marked = false;     // records that carry the mark already are neither marked again nor counted
};

struct [[nodiscard]] old_users_result {
    uint32_t marked = 0;         // records marked and written whole (in a dry run: that would be)
    uint32_t unwritten = 0;      // marks that could not be written
    uint32_t unread = 0;         // records that could not be read
    uint32_t failed_writes = 0;  // writes that failed (one holds the marked records that lie together)
    bool locked = false;         // the file could not be locked (error says why): nothing was read or written
    int error = 0;               // the system's reason (errno) the lock was not given
    int write_error = 0;         // ... the last mark was not written
    int read_error = 0;          // ... the last record was not read
    std::vector<uint32_t> records;  // with list: the numbers of the records marked, in order
};

// Marks records 0 to record_count - 1 of the file open as fd, each written back in
// place at once, under a whole-file lock through fd (another program's: locked,
// nothing read). Only whole records count; a marked one that qualifies counts again.
old_users_result scan_old_users(int fd, uint32_t record_count, const old_users_options& options);

// Reads the date that starts a last_on text ("dd Mmm yy") into date (year LE 16,
// month, day). A month the text does not name keeps date's (the record before's);
// years 80..99 are 1980..1999, 00..79 are 2000..2079.
void parse_last_on(const unsigned char* last_on, unsigned char* date);
// The day count of a date by the scan's own calendar: 1 January 1980 is day 1,
// February always has 28 days and every fourth year from 1984 adds one.
int32_t day_number(int month, int day, int year);
