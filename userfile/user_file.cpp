// USER.BBS through one handle, whole records at a time.
#include "user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file_replace.h"
#include "record.h"
#include "serial/serial.h"
#include "state/state.h"

namespace {

// Repeats step(done) (a read or write of the bytes from done on) until n bytes
// have moved or it moves none; an interrupted step is tried again. The count
// moved; -1 on an error, or with partial_counts the count moved before it when
// that is more than none.
template <typename Step>
ssize_t repeat_until_whole(size_t n, bool partial_counts, Step step) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = step(done);
        if (r < 0) {
            if (errno == EINTR) continue;
            return partial_counts && done > 0 ? static_cast<ssize_t>(done) : -1;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

// A read error loses what came before it, so that a short count always means
// the end of the file.
ssize_t read_full(int fd, unsigned char* buf, size_t n) {
    return repeat_until_whole(n, false, [&](size_t done) { return ::read(fd, buf + done, n - done); });
}

ssize_t read_full_at(int fd, unsigned char* buf, size_t n, off_t at) {
    return repeat_until_whole(
        n, false, [&](size_t done) { return ::pread(fd, buf + done, n - done, at + static_cast<off_t>(done)); });
}

// A write error after some bytes went out gives their count, so that the caller
// knows how much of the file changed.
ssize_t write_full(int fd, const unsigned char* buf, size_t n) {
    return repeat_until_whole(n, true, [&](size_t done) { return ::write(fd, buf + done, n - done); });
}

ssize_t write_full_at(int fd, const unsigned char* buf, size_t n, off_t at) {
    return repeat_until_whole(
        n, true, [&](size_t done) { return ::pwrite(fd, buf + done, n - done, at + static_cast<off_t>(done)); });
}

namespace {

// Keeps the system's reason of a failure for the screen; the note on the
// standard error stream must not change it. It is for a log: on a terminal it
// would scroll the editor's screen, where row 24 tells the failure.
void note_failure(const char* note) {
    state.user_file_errno = errno;
    if (stderr_is_a_log(fileno(state.console_out))) std::fputs(note, stderr);
    errno = state.user_file_errno;
}

}  // namespace

const char* file_error_text(int error) {
    return error == not_regular_file ? "Not a regular file" : std::strerror(error);
}

int open_regular(const char* path, int flags) {
    // Not held up by a FIFO without a writer; the flag goes once the file is
    // known to be plain.
    int fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    int error = 0;
    if (::fstat(fd, &st) != 0) error = errno;
    else if (!S_ISREG(st.st_mode)) error = not_regular_file;
    else if (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) error = errno;
    if (error == 0) return fd;
    ::close(fd);
    errno = error;
    return -1;
}

bool open_user_file() {
    state.user_file = open_regular("user.bbs", O_RDWR);
    return state.user_file >= 0;
}

bool user_file_replaced() { return state.user_file >= 0 && !still_named(state.user_file, "user.bbs"); }

// The old file stays open until the new one is: the editor always holds a file
// to read, and a name that cannot be opened now may be back by the next command.
bool reopen_user_file() {
    int old = state.user_file;
    if (!open_user_file()) {
        state.user_file_errno = errno;
        state.user_file = old;
        return false;
    }
    if (old >= 0) ::close(old);
    count_records();
    return true;
}

void close_user_file() {
    if (state.user_file >= 0) ::close(state.user_file);
    state.user_file = -1;
}

// Taken before every command that uses the count, so the file position stays
// where the last record read or written left it: Find goes on from there.
void count_records() {
    struct stat st;
    off_t end = ::fstat(state.user_file, &st) == 0 ? st.st_size : 0;
    state.file_size = end > INT32_MAX ? INT32_MAX : static_cast<int32_t>(end);
    // Kept at the most the editor can reach rather than wrapped: the low 16 bits
    // of 65536 records would be none at all.
    off_t whole = end / record_size;
    state.record_count = static_cast<uint16_t>(whole > static_cast<off_t>(max_records) ? max_records : whole);
}

namespace {

// A failed read: its note on the standard error stream, its reason kept.
read_result read_failed() {
    note_failure("Error reading user record\n");
    return {read_outcome::error, 0};
}

// The next record from the file's position into user_record_buf: the bytes
// read, 0 at the end of the file, -1 on an error. A short read keeps the bytes
// beyond it as the buffer held them.
ssize_t read_next() {
    unsigned char buf[record_size];
    ssize_t got = read_full(state.user_file, buf, record_size);
    if (got > 0) std::memcpy(state.user_record_buf, buf, static_cast<size_t>(got));
    return got;
}

// Kept for Save, which asks before it overwrites what another program wrote.
read_result record_read_at(int32_t offset) {
    std::memcpy(state.record_as_read, state.user_record_buf, sizeof state.record_as_read);
    return {read_outcome::ok, offset};
}

}  // namespace

read_result read_record(uint16_t index) {
    int32_t offset = static_cast<int32_t>(index) * record_size;
    if (::lseek(state.user_file, offset, SEEK_SET) < 0) return read_failed();
    ssize_t got = read_next();
    if (got < 0) return read_failed();
    if (got == 0) return {read_outcome::nothing, 0};
    return record_read_at(offset);
}

read_result find_user(const char* name) {
    std::memset(state.user_record_buf, 0, sizeof state.user_record_buf);
    if (::lseek(state.user_file, 0, SEEK_SET) < 0) return read_failed();
    size_t len = std::strlen(name);
    for (;;) {
        ssize_t got = read_next();
        if (got < 0) return read_failed();
        if (got == 0) return {read_outcome::nothing, 0};
        // The stored name is read up to its NUL and never past its field.
        if (len < field::name_size && std::memcmp(state.user_record_buf, name, len) == 0 &&
            state.user_record_buf[len] == 0) {
            off_t at = ::lseek(state.user_file, -static_cast<off_t>(record_size), SEEK_CUR);
            if (at < 0) return read_failed();
            return record_read_at(static_cast<int32_t>(at));
        }
    }
}

int16_t write_record(int32_t offset, const unsigned char* buffer, bool append) {
    errno = offset < 0 && !append ? EINVAL : 0;
    off_t at = append ? ::lseek(state.user_file, 0, SEEK_END)
                      : (offset < 0 ? -1 : ::lseek(state.user_file, offset, SEEK_SET));
    ssize_t put = at < 0 ? -1 : write_full(state.user_file, buffer, record_size);
    if (put < 0) {
        note_failure("Error writing record to file\n");
        return -1;
    }
    if (put < record_size) {
        // A write that stopped short without a reason of its own (a full disk).
        if (errno == 0) errno = ENOSPC;
        note_failure("Error writing record to file\n");
    }
    return static_cast<int16_t>(put);
}
