// All access to USER.BBS: one open handle, whole 180-byte records.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Record numbers are 16 bits: the editor reaches records 0 to 65534, and a
// file that holds more counts as this many.
constexpr uint32_t max_records = 65535;

bool open_user_file();
void count_records();
int32_t read_record(uint16_t index);       // offset, -1 nothing read, -255 read error
int32_t find_user(const char* name);       // offset, -1 not found, -255 read error
int16_t write_record(int32_t offset, const unsigned char* buffer, bool append);
void close_user_file();
// The system's reason (errno) of the last failed read or write of a record.
extern int user_file_errno;

void clear_bytes(unsigned char* buffer, int16_t count);
int find_substring(int start, const char* text, const char* pattern);
void to_lower(char* text);

// read() until n bytes or the end of the file: the count read, or -1 on an error.
ssize_t read_full(int fd, unsigned char* buf, size_t n);
// The same at offset at, the file position unchanged.
ssize_t read_full_at(int fd, unsigned char* buf, size_t n, off_t at);
// write() until n bytes are out: the count written, or -1 when nothing could be.
ssize_t write_full(int fd, const unsigned char* buf, size_t n);

// The leading number of a text as typed: blanks skipped, an optional sign, digits
// up to the first other character, 16-bit arithmetic with wrap-around; 0 when
// there are no digits.
int16_t leading_number(const char* text);

// Purge of deleted records ("!") and deletion of old users ("O").
int purge_deleted();
[[noreturn]] void purge_failed();
// What the deletion of old users could not do: marks not written, records not
// read, and the system's reason (errno) of the last such failure.
struct old_users_result {
    uint32_t unwritten;
    uint32_t unread;
    int error;
};
old_users_result delete_old_users();
void parse_last_on(const unsigned char* last_on);  // fills date_buf
int32_t day_number(int month, int day, int year);
