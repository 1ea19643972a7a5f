// Deletion of old users ("O"): marks every user with a zero credit whose last
// call lies more than N days back, by the date at the start of last_on.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "editor/editor.h"
#include "record.h"
#include "session/terminal.h"
#include "serial/serial.h"
#include "state/state.h"
#include "user_file.h"

namespace {

const char month_names[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const int32_t month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// True when the text starts with a number as leading_number reads it.
bool has_digits(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    if (*text == '+' || *text == '-') ++text;
    return *text >= '0' && *text <= '9';
}

int32_t date_year() { return state.date_buf[0] | (state.date_buf[1] << 8); }

// The scan reads blocks of whole records: a read per record would cost more than
// the scan itself.
constexpr uint32_t block_records = 364;
unsigned char block[block_records * record_size];

int32_t today;      // day number of today's date
int32_t days;       // N as typed
unsigned marked;    // records marked in this run and written
old_users_result failures;

void failed(uint32_t& count, uint32_t n, int error) {
    count += n;
    failures.error = error;
}

// A user with no credit whose last call lies more than N days back. A date after
// today (a clock set back) gives a negative age and is never old.
bool is_old(const unsigned char* rec) {
    parse_last_on(rec + field::last_on);
    int32_t age = today - day_number(state.date_buf[2], state.date_buf[3], date_year());
    return age > days && get_s16(rec, field::credit) == 0;
}

// Reads records first .. first + count - 1 whole into the block.
bool read_block(uint32_t first, uint32_t count) {
    size_t want = count * size_t{record_size};
    return read_full_at(state.user_file, block, want, static_cast<off_t>(first) * record_size) == static_cast<ssize_t>(want);
}

// Writes marked records that lie one behind the other back in one go, each at
// the offset it was read from. Only records written whole count as marked.
void write_marked(uint32_t first, const unsigned char* recs, uint32_t count) {
    size_t want = count * size_t{record_size}, put = 0;
    off_t at = static_cast<off_t>(first) * record_size;
    while (put < want) {
        ssize_t w = ::pwrite(state.user_file, recs + put, want - put, at + static_cast<off_t>(put));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            int error = w < 0 ? errno : ENOSPC;
            std::fputs("Error writing record to file\n", stderr);
            uint32_t unwritten = count - static_cast<uint32_t>(put / record_size);
            marked -= unwritten;
            failed(failures.unwritten, unwritten, error);
            return;
        }
        put += static_cast<size_t>(w);
    }
}

// A block that could not be read whole goes a record at a time, so that only
// the records that cannot be read are skipped. Only a record that the file
// holds whole is looked at and marked: the file may have grown shorter since it
// was counted, and a mark written behind its end would make blank users.
void scan_one_by_one(uint32_t first, uint32_t count) {
    for (uint32_t i = first; i < first + count; ++i) {
        unsigned char rec[record_size];
        ssize_t got = read_full_at(state.user_file, rec, sizeof rec, static_cast<off_t>(i) * record_size);
        if (got < 0) {
            int error = errno;
            std::fputs("Error reading user record\n", stderr);
            failed(failures.unread, 1, error);
            continue;
        }
        if (got < static_cast<ssize_t>(sizeof rec)) return;  // the end of the file
        if (!is_old(rec)) continue;
        mark_deleted(rec);
        ++marked;
        write_marked(i, rec, 1);
    }
}

}  // namespace

int32_t day_number(int month, int day, int year) {
    int32_t years = year - 1980;
    int32_t days = 365 * years + years / 4 + day;
    for (int m = 1; m < month && m <= 12; ++m) days += month_days[m - 1];
    return days;
}

void parse_last_on(const unsigned char* last_on) {
    // A copy: the record's own bytes are never changed by reading its date.
    char text[field::last_on_size + 1];
    std::memcpy(text, last_on, field::last_on_size);
    text[field::last_on_size] = '\0';
    text[2] = text[6] = text[9] = '\0';

    state.date_buf[3] = static_cast<unsigned char>(leading_number(text) & 0xFF);

    // Two digits: 80..99 are 1980..1999 and 00..79 are 2000..2079. A year with no
    // digits at all stays 1900, as old as an empty date.
    int32_t yy = leading_number(text + 7);
    int32_t year = 1900 + yy;
    if (has_digits(text + 7) && yy >= 0 && yy <= 79) year = 2000 + yy;
    state.date_buf[0] = static_cast<unsigned char>(year & 0xFF);
    state.date_buf[1] = static_cast<unsigned char>((year >> 8) & 0xFF);

    // An unknown month keeps the one already in date_buf (the record before).
    for (int k = 0; k < 12; ++k)
        if (std::strcmp(text + 3, month_names[k]) == 0) state.date_buf[2] = static_cast<unsigned char>(k + 1);
}

old_users_result delete_old_users() {
    failures = {};
    put_at_color(24, 1, {tc::normal, tc::red, tc::bg_black}, "Delete old users ");
    if (!ask_yes_no()) return failures;

    put_at_color(24, 1, {tc::normal, tc::red, tc::bg_black}, "Delete user how many days old > ");
    char answer[6] = {};
    read_line(answer, 5);
    days = static_cast<uint16_t>(leading_number(answer));

    get_date(state.date_buf);
    today = day_number(state.date_buf[2], state.date_buf[3], date_year());

    // The places are only an order: blinking bold yellow, the numbers 5, 1 and 33.
    put_at_color(24, 1, {.attr = tc::blink, .fg = tc::bold, .bg = tc::yellow}, "Please wait...                      ");

    marked = 0;
    for (uint32_t first = 0; first < state.record_count; first += block_records) {
        uint32_t count = state.record_count - first < block_records ? state.record_count - first : block_records;
        if (!read_block(first, count)) {
            scan_one_by_one(first, count);
            continue;
        }
        uint32_t run = 0;  // marked records just before r
        for (uint32_t r = 0; r < count; ++r) {
            unsigned char* rec = block + r * record_size;
            if (is_old(rec)) {
                mark_deleted(rec);
                ++marked;
                ++run;
            } else if (run > 0) {
                write_marked(first + r - run, rec - run * record_size, run);
                run = 0;
            }
        }
        if (run > 0) write_marked(first + count - run, block + (count - run) * record_size, run);
    }

    put_string(ansi_color({tc::normal, tc::red, tc::bg_black}));
    put_at_n(24, 1, "%u records marked as Deleted", marked);
    wait_seconds(1);

    read_result shown = read_record(state.current_record);
    state.record_offset = shown.ok() ? shown.offset : no_record;
    if (shown.outcome == read_outcome::error) failed(failures.unread, 1, user_file_errno);
    show_record();  // upward call: the editor redraws the record it showed before
    return failures;
}
