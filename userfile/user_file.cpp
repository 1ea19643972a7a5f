// A user file open as a value: whole records at a time, each failure kept
// with its step.
#include "user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file_replace.h"
#include "record.h"
#include "text/text.h"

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

// A write error after some bytes went out gives their count, so that whoever
// called it knows how much of the file changed.
ssize_t write_full(int fd, const unsigned char* buf, size_t n) {
    return repeat_until_whole(n, true, [&](size_t done) { return ::write(fd, buf + done, n - done); });
}

ssize_t write_full_at(int fd, const unsigned char* buf, size_t n, off_t at) {
    return repeat_until_whole(
        n, true, [&](size_t done) { return ::pwrite(fd, buf + done, n - done, at + static_cast<off_t>(done)); });
}

const char* file_error_text(int error) {
    return error == not_regular_file ? "Not a regular file" : std::strerror(error);
}

// A FIFO would hold the open or the read forever, a device such as /dev/zero
// never ends, and a rewrite would put a plain file in a device's place.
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

namespace {

// Keeps the step that failed and errno, which stays as it was for whoever called it.
bool failed(user_file& f, file_step step) {
    f.failed = {step, errno};
    return false;
}

read_result read_failed(user_file& f, file_step step) {
    failed(f, step);
    return {read_outcome::error, 0};
}

// Closes what f holds and forgets it, its errno kept: for a call that failed.
void drop(user_file& f) {
    int error = errno;
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    errno = error;
}

// Opens f.path; a file held before is closed once the new one is open.
bool open_path(user_file& f) {
    int fd = open_regular(f.path.c_str(), O_RDWR);
    if (fd < 0) return failed(f, file_step::open);
    if (f.fd >= 0) ::close(f.fd);
    f.fd = fd;
    return true;
}

}  // namespace

bool open_user_file(user_file& f, const std::string& path) {
    drop(f);
    f.path = path;
    if (!open_path(f)) return false;
    // A size that cannot be read counts no records, as the count says.
    (void)count_records(f);
    return true;
}

bool open_locked(user_file& f, const std::string& path, const std::function<bool(int error)>& again) {
    auto may_retry = [&](int error) { return again != nullptr && again(error); };
    drop(f);
    f.path = path;
    // A replacement between the open and the lock would leave the lock, and
    // every write under it, on the old file.
    for (int tries = 0;; ++tries) {
        if (!open_path(f)) return false;
        bool locked;
        while (!(locked = lock_whole_file(f.fd)) && may_retry(errno)) {
        }
        if (!locked) {
            failed(f, file_step::lock);
            drop(f);
            return false;
        }
        if (still_named(f.fd, path.c_str())) {
            if (count_records(f)) return true;
            drop(f);
            return false;
        }
        drop(f);
        // A file that the editor or the BBS keeps saving is replaced at every
        // moment: after two tries at once it is waited for as a lock is.
        if (tries >= 2 && !may_retry(EAGAIN)) break;
    }
    errno = EAGAIN;
    return failed(f, file_step::replaced);
}

bool replaced(const user_file& f) { return f.fd >= 0 && !still_named(f.fd, f.path.c_str()); }

// The old file stays open until the new one is: the editor always holds a file
// to read, and a name that cannot be opened now may be back by the next command.
bool reopen(user_file& f) {
    if (!open_path(f)) return false;
    (void)count_records(f);
    return true;
}

bool close_user_file(user_file& f) {
    bool closed = f.fd < 0 || ::close(f.fd) == 0;
    f.fd = -1;
    return closed;
}

// Taken before every command that uses the count, so the file position stays
// where the last record read or written left it: Find goes on from there.
namespace {

void take_count(user_file& f, off_t size) {
    f.size = size;
    off_t whole = f.size / record_size;
    f.count = static_cast<uint32_t>(whole > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX : whole);
}

}  // namespace

bool count_records(user_file& f) {
    struct stat st;
    bool sized = ::fstat(f.fd, &st) == 0;
    take_count(f, sized ? st.st_size : 0);
    return sized || failed(f, file_step::size);
}

bool replaced_else_counted(user_file& f) {
    if (f.fd < 0) return false;
    struct stat held {}, named {};
    // A held file that cannot be compared with its name is taken as replaced,
    // so that the name is opened again rather than trusted.
    if (::fstat(f.fd, &held) != 0) return true;
    if (::stat(f.path.c_str(), &named) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino) return true;
    take_count(f, held.st_size);
    return false;
}

namespace {

// The next record from the file's position into record: the bytes read, 0 at
// the end of the file, -1 on an error. A short read keeps the bytes beyond it
// as the buffer held them.
ssize_t read_next(const user_file& f, unsigned char* record) {
    unsigned char buf[record_size];
    ssize_t got = read_full(f.fd, buf, record_size);
    if (got > 0) std::memcpy(record, buf, static_cast<size_t>(got));
    return got;
}

}  // namespace

read_result read_record(user_file& f, uint16_t index, unsigned char* record) {
    int32_t offset = static_cast<int32_t>(index) * record_size;
    if (::lseek(f.fd, offset, SEEK_SET) < 0) return read_failed(f, file_step::seek);
    ssize_t got = read_next(f, record);
    if (got < 0) return read_failed(f, file_step::read);
    if (got == 0) return {read_outcome::nothing, 0};
    return {read_outcome::ok, offset};
}

read_result read_record_at(user_file& f, int32_t offset, unsigned char* record) {
    ssize_t got = read_full_at(f.fd, record, record_size, offset);
    if (got < 0) return read_failed(f, file_step::read);
    if (got < static_cast<ssize_t>(record_size)) return {read_outcome::nothing, 0};
    return {read_outcome::ok, offset};
}

read_result find_user(user_file& f, const char* name, unsigned char* record) {
    std::memset(record, 0, record_size);
    if (::lseek(f.fd, 0, SEEK_SET) < 0) return read_failed(f, file_step::seek);
    size_t len = std::strlen(name);
    for (;;) {
        ssize_t got = read_next(f, record);
        if (got < 0) return read_failed(f, file_step::read);
        if (got == 0) return {read_outcome::nothing, 0};
        // The stored name is read up to its NUL and never past its field.
        if (len < field::name_size && std::memcmp(record, name, len) == 0 && record[len] == 0) {
            off_t at = ::lseek(f.fd, -static_cast<off_t>(record_size), SEEK_CUR);
            if (at < 0) return read_failed(f, file_step::seek);
            return {read_outcome::ok, static_cast<int32_t>(at)};
        }
    }
}

read_result find_name_part(user_file& f, const char* part, unsigned char* record) {
    // Only whole records are compared; a position inside a record (the end of a
    // trailing partial one) moves on to the next record boundary.
    off_t pos = ::lseek(f.fd, 0, SEEK_CUR);
    if (pos >= 0 && pos % record_size != 0) pos = ::lseek(f.fd, (pos / record_size + 1) * record_size, SEEK_SET);
    if (pos < 0) return read_failed(f, file_step::seek);
    // Records are read in blocks: one read per record made a search of a large
    // file cost a system call per user. A block fits in one page, so a search
    // of a large file takes no more memory than one of a small file.
    alignas(4096) unsigned char block[22 * record_size];
    // Records beyond the last number the editor can show are not searched.
    const off_t reachable = static_cast<off_t>(max_records) * record_size;
    for (;;) {
        ssize_t got = read_full(f.fd, block, sizeof block);
        if (got < 0) return read_failed(f, file_step::read);
        bool beyond = pos + got > reachable;
        if (beyond) got = pos < reachable ? static_cast<ssize_t>(reachable - pos) : 0;
        size_t whole = static_cast<size_t>(got) / record_size;
        for (size_t k = 0; k < whole; ++k) {
            const unsigned char* rec = block + k * record_size;
            char name[field::name_size + 1];
            std::memcpy(name, rec + field::name, field::name_size);
            name[field::name_size] = '\0';
            if (find_substring(1, name, part) == 0) continue;
            off_t at = ::lseek(f.fd, pos + static_cast<off_t>(k * record_size), SEEK_SET);
            if (at < 0) return read_failed(f, file_step::seek);
            std::memcpy(record, rec, record_size);
            return {read_outcome::ok, static_cast<int32_t>(at)};
        }
        // The end of the file, or a partial record, which counts as no record.
        if (beyond || static_cast<size_t>(got) < sizeof block) return {read_outcome::nothing, 0};
        pos += got;
    }
}

namespace {

// Writes one record at the file position; errno is 0 or a reason before it.
// The count written, -1 when nothing was; a short write without a reason of
// its own (a full disk) gets ENOSPC.
ssize_t write_here(user_file& f, const unsigned char* record) {
    ssize_t put = write_full(f.fd, record, record_size);
    if (put >= 0 && put < static_cast<ssize_t>(record_size) && errno == 0) errno = ENOSPC;
    return put;
}

}  // namespace

bool write_record(user_file& f, int32_t offset, const unsigned char* record) {
    errno = offset < 0 ? EINVAL : 0;
    if (offset < 0 || ::lseek(f.fd, offset, SEEK_SET) < 0) return failed(f, file_step::seek);
    if (write_here(f, record) != static_cast<ssize_t>(record_size)) return failed(f, file_step::write);
    return true;
}

append_result append_record(user_file& f, const unsigned char* record) {
    append_result r;
    struct stat st;
    if (::fstat(f.fd, &st) != 0) {
        failed(f, file_step::size);
        return r;
    }
    // A record numbered 65535 could not be shown, nor reached again.
    errno = 0;
    if (st.st_size / record_size >= static_cast<off_t>(max_records)) {
        failed(f, file_step::full);
        return r;
    }
    // A record there, and every later one, would sit off the grid the BBS reads.
    if (st.st_size % record_size != 0) {
        failed(f, file_step::partial);
        return r;
    }
    off_t at = ::lseek(f.fd, 0, SEEK_END);
    if (at < 0) {
        failed(f, file_step::seek);
        return r;
    }
    errno = 0;
    ssize_t put = write_here(f, record);
    if (put != static_cast<ssize_t>(record_size)) {
        failed(f, file_step::write);
        r.partial_left = put > 0 && ::ftruncate(f.fd, at) != 0;
        errno = f.failed.error;
        return r;
    }
    r.appended = true;
    r.offset = static_cast<int32_t>(at);
    f.size = at + static_cast<off_t>(record_size);
    f.count = static_cast<uint32_t>(f.size / record_size);
    return r;
}

bool position_at(user_file& f, int32_t offset) {
    return ::lseek(f.fd, offset, SEEK_SET) >= 0 || failed(f, file_step::seek);
}
