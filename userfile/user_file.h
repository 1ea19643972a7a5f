// USER.BBS open as a value: a user_file holds its descriptor, its path, its
// count and the last failure, and every access goes through the calls below,
// whole 180-byte records at a time.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "fault.h"

// Record numbers are 16 bits: the editor reaches records 0 to 65534, and a
// file that holds more counts as this many.
constexpr uint32_t max_records = 65535;

// The step of a user file call that failed; with it the system's reason.
enum class file_step : uint8_t {
    none,      // nothing failed yet
    open,      // the path could not be opened, or names no regular file
    lock,      // the whole-file lock was not given
    replaced,  // the path kept naming another file than the one locked
    size,      // the file's size could not be read
    seek,      // the file position could not be set
    read,      // a read failed
    write,     // a write failed or stopped short (a full disk: ENOSPC)
    full,      // an append found max_records records already (error 0)
    partial,   // an append found a partial record at the end (error 0)
};
struct file_failure {
    file_step step = file_step::none;
    int error = 0;  // errno, or not_regular_file
};

struct user_file {
    int fd = -1;            // negative when nothing is open
    std::string path;       // the name it was opened by, and is followed by
    uint32_t count = 0;     // whole records at the last count, every one of them
    off_t size = 0;         // bytes at the last count
    dev_t dev = 0;          // the file counted (its device and inode), so that a
    ino_t ino = 0;          // rewrite can tell it from one another program put in its place
    file_failure failed;    // the last call that failed, kept until another fails
    // The records that 16-bit record numbers reach: count, at most max_records.
    uint16_t reachable() const { return static_cast<uint16_t>(count < max_records ? count : max_records); }
};

// What a read of records gave.
enum class read_outcome : uint8_t {
    ok,       // a record was read into the buffer given
    nothing,  // no record there (the end of the file), or no user of that name
    error,    // the read failed; the file's failed says why
};
struct [[nodiscard]] read_result {
    read_outcome outcome;
    int32_t offset;  // where the record read starts in the file; only when ok
    bool ok() const { return outcome == read_outcome::ok; }
};

// Opens path with flags (O_CLOEXEC and O_NOCTTY added) only when it names a
// regular file; its error not_regular_file for any other kind of file.
fd_result open_regular(const char* path, int flags);

// Opens path for reading and writing (never creating it) and counts its
// records; a file f held before is closed. False (failed: open) when it cannot.
[[nodiscard]] bool open_user_file(user_file& f, const std::string& path);
// open_user_file with the whole-file lock on the file that path still names, counted
// under it; again(error), asked after a refused lock or a third replacement (EAGAIN),
// pauses and says whether to try once more. False with failed, nothing left open.
[[nodiscard]] bool open_locked(user_file& f, const std::string& path,
                               const std::function<bool(int error)>& again = nullptr);
// Sets size and count from the file's size now; the file position does not
// move. False (failed: size) when the size cannot be read: it counts none.
[[nodiscard]] bool count_records(user_file& f);
// Reads record index into record (180 bytes). A record cut short by the end of
// the file counts as read; the bytes beyond it stay as the buffer held them.
read_result read_record(user_file& f, uint16_t index, unsigned char* record);
// The record at offset, the file position unchanged: ok only when the file
// holds it whole, nothing when it holds less of it.
read_result read_record_at(user_file& f, int32_t offset, unsigned char* record);
// Searches from the first record for the one whose name is exactly name, each
// record read into record (zeroed first); the position stays at the start of
// the record found.
read_result find_user(user_file& f, const char* name, unsigned char* record);
// Searches on from the file position (from the next whole record, within the
// records max_records reaches) for the first stored name that holds part, read
// into record; the position stays at the start of the record found.
read_result find_name_part(user_file& f, const char* part, unsigned char* record);
// Writes record over the whole record at offset. False (failed: seek or write)
// when it is not written whole.
[[nodiscard]] bool write_record(user_file& f, int32_t offset, const unsigned char* record);
struct [[nodiscard]] append_result {
    bool appended = false;
    int32_t offset = 0;         // where the record now starts; only when appended
    bool partial_left = false;  // a short write could not be taken back: the file ends in part of it
};
// Appends record at the end, which must lie on the record grid (else failed:
// partial) below max_records (else full); a short write is taken back so the file
// stays whole. The count grows by the record appended.
append_result append_record(user_file& f, const unsigned char* record);
// Sets the file position to offset. False (failed: seek) when it cannot.
[[nodiscard]] bool position_at(user_file& f, int32_t offset);
// What a look at the name of the file held found. replaced: path no longer
// names that file (another program, a purge or an import, put a new file in
// its place, or took the name away), and a write through the old descriptor
// would land in what is now the backup. error: the look itself failed, so
// neither is known; the system's reason (replaced is false then).
struct [[nodiscard]] name_look {
    bool replaced = false;
    int error = 0;
    bool looked() const { return error == 0; }
};
name_look replaced(const user_file& f);
// replaced, and when the file is still the one named, its count taken from the
// same look (one fstat fewer before every command).
name_look replaced_else_counted(user_file& f);
// Opens path again and counts its records. False (failed: open) when it cannot
// be opened: the file held before stays open then.
[[nodiscard]] bool reopen(user_file& f);
// Closes the file held, if any; the error when the close failed: one of the
// records written may not have reached the disk.
file_status close_user_file(user_file& f);

// read() until n bytes or the end of the file: the count read, and the reason
// when a read failed (a short count without one is the end of the file).
io_result read_full(int fd, unsigned char* buf, size_t n);
// The same at offset at, the file position unchanged.
io_result read_full_at(int fd, unsigned char* buf, size_t n, off_t at);
// write() until n bytes are out: the count written, and the reason when it
// stopped short (ENOSPC when the system gave none: a full disk).
io_result write_full(int fd, const unsigned char* buf, size_t n);
// The same at offset at, the file position unchanged.
io_result write_full_at(int fd, const unsigned char* buf, size_t n, off_t at);
