// The deletion of old users: the deletion mark for every user with no credit
// whose last call lies more than a number of days back, by the date at the
// start of last_on. Only the file work: it draws nothing and says what
// happened; the editor's "O" asks, shows and reads the record shown again, and
// a tool may run it with a dry run.
#pragma once
#include <cstdint>
#include <vector>

struct old_users_options {
    uint16_t days = 0;            // users whose last call lies more than this many days back
    unsigned char today[4] = {};  // today's date record (year LE 16, month, day)
    bool dry_run = false;         // lock nothing, mark nothing and write nothing: only count (and list)
    bool list = false;            // the numbers of the records marked, in old_users_result::records
};

struct [[nodiscard]] old_users_result {
    uint32_t marked = 0;         // records marked and written whole (in a dry run: that would be)
    uint32_t unwritten = 0;      // marks that could not be written
    uint32_t unread = 0;         // records that could not be read
    uint32_t failed_writes = 0;  // writes that failed (one holds the marked records that lie together)
    bool locked = false;         // the file could not be locked (error says why): nothing was read or written
    int error = 0;               // the system's reason (errno) of the last failure
    std::vector<uint32_t> records;  // with list: the numbers of the records marked, in order
};

// Scans records 0 to record_count - 1 of the user file open as fd (for reading
// and writing unless a dry run) and writes each mark back at once, in place at
// the offset of the record it was read from, so that a BBS holding the file
// open sees the marks. From its start to its end the scan holds a write lock on
// the whole file through fd (an open-file-description lock; every lock of fd is
// given back at the end), so that no other Talvorin process writes the file
// meanwhile; a lock held by another program stops it before anything is read
// (locked). Only a record that the file holds whole is looked at: the file may
// have grown shorter since it was counted, and a mark written behind its end
// would make blank users. A record that already bears the mark and qualifies
// is marked and counted again.
old_users_result scan_old_users(int fd, uint32_t record_count, const old_users_options& options);

// Reads the date at the start of a last_on text ("dd Mmm yy") into the date
// record date (year LE 16, month, day); the text is not changed. A month that
// the text does not name leaves the month in date as it was: the month of the
// record read before. A year of two digits 80..99 is 1980..1999, 00..79 is
// 2000..2079.
void parse_last_on(const unsigned char* last_on, unsigned char* date);
// The day count of a date by the scan's own calendar: 1 January 1980 is day 1,
// February always has 28 days and every fourth year from 1984 adds one.
int32_t day_number(int month, int day, int year);
