// The deletion of old users: marks every user with a zero credit whose last
// call lies more than N days back, by the date at the start of last_on.
#include "old_users.h"

#include <unistd.h>

#include <cstring>
#include <utility>

#include "file_replace.h"
#include "record.h"
#include "text/text.h"
#include "user_file.h"

namespace {

const int32_t month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The scan reads blocks of whole records: a read per record would cost more than
// the scan itself.
constexpr uint32_t block_records = 364;

int32_t year_of(const unsigned char* date) { return date[0] | (date[1] << 8); }

// What one scan keeps while it runs.
struct scan {
    int fd;
    const old_users_options& options;
    int32_t today;          // day number of today's date
    unsigned char date[4];  // the date read last; its month carries to the next record
    old_users_result result;
    unsigned char block[block_records * record_size];

    scan(int fd_, const old_users_options& o) : fd(fd_), options(o), today(0), date{}, result{}, block{} {
        std::memcpy(date, o.today, sizeof date);
        today = day_number(date[2], date[3], year_of(date));
    }

    void failed(uint32_t& count, int& reason, uint32_t n, int error) {
        count += n;
        reason = error;
    }

    // A user with no credit whose last call lies more than N days back. A date
    // after today (a clock set back) gives a negative age and is never old.
    bool is_old(const unsigned char* rec) {
        parse_last_on(rec + field::last_on, date);
        int32_t age = today - day_number(date[2], date[3], year_of(date));
        return age > options.days && get_s16(rec, field::credit) == 0;
    }

    // Marks record number i (its bytes at rec) when it is old; true when it was.
    bool mark_if_old(uint32_t i, unsigned char* rec) {
        if (options.skip_marked && is_deleted(rec)) {
            parse_last_on(rec + field::last_on, date);  // its month still carries to the next record
            return false;
        }
        if (!is_old(rec)) return false;
        if (!options.dry_run) mark_deleted(rec);
        ++result.marked;
        if (options.list) result.records.push_back(i);
        return true;
    }

    // Writes marked records that lie one behind the other back in one go, each
    // at the offset it was read from. Only records written whole count as marked.
    void write_marked(uint32_t first, const unsigned char* recs, uint32_t count) {
        if (options.dry_run) return;
        size_t want = count * size_t{record_size};
        io_result put = write_full_at(fd, recs, want, static_cast<off_t>(first) * record_size);
        if (put.ok()) return;
        uint32_t unwritten = count - static_cast<uint32_t>(put.count / record_size);
        result.marked -= unwritten;
        if (options.list) result.records.resize(result.records.size() - unwritten);
        ++result.failed_writes;
        failed(result.unwritten, result.write_error, unwritten, put.error);
    }

    // A block that could not be read whole goes a record at a time, so that only
    // the records that cannot be read are skipped, and the scan stops at the end
    // of the file.
    void one_by_one(uint32_t first, uint32_t count) {
        for (uint32_t i = first; i < first + count; ++i) {
            unsigned char rec[record_size];
            io_result got = read_full_at(fd, rec, sizeof rec, static_cast<off_t>(i) * record_size);
            if (!got) {
                failed(result.unread, result.read_error, 1, got.error);
                continue;
            }
            if (got.count < sizeof rec) return;  // the end of the file
            if (mark_if_old(i, rec)) write_marked(i, rec, 1);
        }
    }

    void run(uint32_t record_count) {
        for (uint32_t first = 0; first < record_count; first += block_records) {
            uint32_t count = record_count - first < block_records ? record_count - first : block_records;
            size_t want = count * size_t{record_size};
            io_result got = read_full_at(fd, block, want, static_cast<off_t>(first) * record_size);
            if (!got || got.count != want) {
                one_by_one(first, count);
                continue;
            }
            uint32_t pending = 0;  // marked records just before r, not written yet
            for (uint32_t r = 0; r < count; ++r) {
                unsigned char* rec = block + r * size_t{record_size};
                if (mark_if_old(first + r, rec)) {
                    ++pending;
                } else if (pending > 0) {
                    write_marked(first + r - pending, rec - pending * size_t{record_size}, pending);
                    pending = 0;
                }
            }
            if (pending > 0)
                write_marked(first + count - pending, block + (count - pending) * size_t{record_size}, pending);
        }
    }
};

}  // namespace

int32_t day_number(int month, int day, int year) {
    int32_t years = year - 1980;
    int32_t days = 365 * years + years / 4 + day;
    for (int m = 1; m < month && m <= 12; ++m) days += month_days[m - 1];
    return days;
}

void parse_last_on(const unsigned char* last_on, unsigned char* date) {
    // A copy: the record's own bytes are never changed by reading its date.
    char text[field::last_on_size + 1];
    std::memcpy(text, last_on, field::last_on_size);
    text[field::last_on_size] = '\0';
    text[2] = text[6] = text[9] = '\0';

    date[3] = static_cast<unsigned char>(leading_number(text) & 0xFF);

    // Two digits: 80..99 are 1980..1999 and 00..79 are 2000..2079. A year with no
    // digits at all stays 1900, as old as an empty date.
    int32_t yy = leading_number(text + 7);
    int32_t year = 1900 + yy;
    if (starts_with_number(text + 7) && yy >= 0 && yy <= 79) year = 2000 + yy;
    date[0] = static_cast<unsigned char>(year & 0xFF);
    date[1] = static_cast<unsigned char>((year >> 8) & 0xFF);

    // An unknown month keeps the one already in date (the record before).
    for (int k = 0; k < 12; ++k)
        if (std::strcmp(text + 3, month_names[k]) == 0) date[2] = static_cast<unsigned char>(k + 1);
}

// In place, so that a BBS holding the file open sees the marks; locked, so that
// no other Talvorin process writes meanwhile. A file grown shorter is read to its
// end only: a mark written behind it would make blank users.
old_users_result scan_old_users(int fd, uint32_t record_count, const old_users_options& options) {
    scan s(fd, options);
    if (!options.dry_run) {
        if (file_status locked = lock_whole_file(fd); !locked) {
            s.result.locked = true;
            s.result.error = locked.error;
            return std::move(s.result);
        }
    }
    s.run(record_count);
    if (!options.dry_run) unlock_range(fd, 0, 0);
    return std::move(s.result);
}
