// All access to USER.BBS: one open handle, whole 180-byte records.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Record numbers are 16 bits: the editor reaches records 0 to 65534, and a
// file that holds more counts as this many.
constexpr uint32_t max_records = 65535;

// What a read of records from USER.BBS gave.
enum class read_outcome : uint8_t {
    ok,       // a record was read into user_record_buf
    nothing,  // no record there (the end of the file), or no user of that name
    error,    // the read failed; user_file_errno holds the system's reason
};
struct read_result {
    read_outcome outcome;
    int32_t offset;  // where the record read starts in the file; only when ok
    bool ok() const { return outcome == read_outcome::ok; }
};

// The reason given when a name is no device, pipe or folder's but also no
// regular file's: such a "user file" is never read, waited on or rewritten.
constexpr int not_regular_file = 0x4e52;  // outside the system's errno values
// The system's text for error, and "Not a regular file" for not_regular_file.
const char* file_error_text(int error);
// Opens path with flags (O_CLOEXEC and O_NOCTTY added) only when it names a
// regular file: a FIFO would hold the open or the read forever, a device such as
// /dev/zero never ends, and a rewrite would put a plain file in a device's
// place. -1 with errno set (not_regular_file for any other kind of file).
int open_regular(const char* path, int flags);

bool open_user_file();
// Sets file_size and record_count from the file's size now; the file position
// does not move.
void count_records();
// Reads record index into user_record_buf (and record_as_read). A record cut
// short by the end of the file counts as read; the bytes beyond it stay as the
// buffer held them.
read_result read_record(uint16_t index);
// Searches from the first record for the one whose name is exactly name; the
// file position stays at the start of the record found.
read_result find_user(const char* name);
int16_t write_record(int32_t offset, const unsigned char* buffer, bool append);
void close_user_file();
// True when the name user.bbs no longer names the file held open: another
// program (a purge, an import) put a new file in its place, and a write
// through the old handle would land in what is now the backup.
bool user_file_replaced();
// Opens user.bbs again and counts its records; false (with the reason in
// user_file_errno) when it cannot be opened, the file held open before kept.
bool reopen_user_file();

// read() until n bytes or the end of the file: the count read, or -1 on an error.
ssize_t read_full(int fd, unsigned char* buf, size_t n);
// The same at offset at, the file position unchanged.
ssize_t read_full_at(int fd, unsigned char* buf, size_t n, off_t at);
// write() until n bytes are out: the count written, or -1 when nothing could be.
ssize_t write_full(int fd, const unsigned char* buf, size_t n);
// The same at offset at, the file position unchanged.
ssize_t write_full_at(int fd, const unsigned char* buf, size_t n, off_t at);

