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
// moved, and the reason of the step that failed.
template <typename Step>
io_result repeat_until_whole(size_t n, Step step) {
    io_result r;
    while (r.count < n) {
        ssize_t moved = step(r.count);
        if (moved < 0) {
            int error = errno;
            if (error == EINTR) continue;
            r.error = error;
            break;
        }
        if (moved == 0) break;
        r.count += static_cast<size_t>(moved);
    }
    return r;
}

// A write that moved nothing more without a reason of its own: a full disk.
io_result written(io_result r, size_t n) {
    if (r.error == 0 && r.count < n) r.error = ENOSPC;
    return r;
}

}  // namespace

io_result read_full(int fd, unsigned char* buf, size_t n) {
    return repeat_until_whole(n, [&](size_t done) { return ::read(fd, buf + done, n - done); });
}

io_result read_full_at(int fd, unsigned char* buf, size_t n, off_t at) {
    return repeat_until_whole(
        n, [&](size_t done) { return ::pread(fd, buf + done, n - done, at + static_cast<off_t>(done)); });
}

// The count written before an error tells whoever called it how much of the
// file changed.
io_result write_full(int fd, const unsigned char* buf, size_t n) {
    return written(repeat_until_whole(n, [&](size_t done) { return ::write(fd, buf + done, n - done); }), n);
}

io_result write_full_at(int fd, const unsigned char* buf, size_t n, off_t at) {
    return written(repeat_until_whole(
                       n, [&](size_t done) { return ::pwrite(fd, buf + done, n - done, at + static_cast<off_t>(done)); }),
                   n);
}

const char* file_error_text(int error) {
    if (error == not_regular_file) return "Not a regular file";
    if (error == replaced_by_another) return "Replaced by another program";
    return std::strerror(error);
}

// A FIFO would hold the open or the read forever, a device such as /dev/zero
// never ends, and a rewrite would put a plain file in a device's place.
fd_result open_regular(const char* path, int flags) {
    // Not held up by a FIFO without a writer; the flag goes once the file is
    // known to be plain.
    int fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return {-1, errno};
    struct stat st;
    int error = 0;
    if (::fstat(fd, &st) != 0) error = errno;
    else if (!S_ISREG(st.st_mode)) error = not_regular_file;
    else if (!(flags & O_NONBLOCK)) {
        // A failed F_GETFL must not become flags of -1 (O_APPEND, O_DIRECT) for F_SETFL.
        int now = ::fcntl(fd, F_GETFL);
        if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) error = errno;
    }
    if (error == 0) return {fd, 0};
    ::close(fd);
    return {-1, error};
}

namespace {

// Keeps the step that failed and its reason.
bool failed(user_file& f, file_step step, int error) {
    f.failed = {step, error};
    return false;
}

read_result read_failed(user_file& f, file_step step, int error) {
    failed(f, step, error);
    return {read_outcome::error, 0};
}

// Closes what f holds and forgets it: for a call that failed, whose reason is kept already.
void drop(user_file& f) {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
}

// Opens f.path; a file held before is closed once the new one is open.
bool open_path(user_file& f) {
    fd_result opened = open_regular(f.path.c_str(), O_RDWR);
    if (!opened) return failed(f, file_step::open, opened.error);
    if (f.fd >= 0) ::close(f.fd);
    f.fd = opened.fd;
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
    // every write under it, on the old file. A name that could not be checked
    // is tried again too; its reason is said if it stays so.
    int look_error = 0;
    for (int tries = 0;; ++tries) {
        if (!open_path(f)) return false;
        file_status locked;
        while (!(locked = lock_whole_file(f.fd)) && may_retry(locked.error)) {
        }
        if (!locked) {
            failed(f, file_step::lock, locked.error);
            drop(f);
            return false;
        }
        name_check name = still_named(f.fd, path.c_str());
        look_error = name.error;
        if (name.named) {
            if (count_records(f)) return true;
            drop(f);
            return false;
        }
        drop(f);
        // A file that the editor or the BBS keeps saving is replaced at every
        // moment: after two tries at once it is waited for as a lock is.
        if (tries >= 2 && !may_retry(EAGAIN)) break;
    }
    if (look_error != 0) return failed(f, file_step::open, look_error);
    return failed(f, file_step::replaced, EAGAIN);
}

name_look replaced(const user_file& f) {
    if (f.fd < 0) return {};
    name_check name = still_named(f.fd, f.path.c_str());
    return {!name.named && name.error == 0, name.error};
}

// The old file stays open until the new one is: the editor always holds a file
// to read, and a name that cannot be opened now may be back by the next command.
bool reopen(user_file& f) {
    if (!open_path(f)) return false;
    (void)count_records(f);
    return true;
}

file_status close_user_file(user_file& f) {
    int error = f.fd < 0 || ::close(f.fd) == 0 ? 0 : errno;
    f.fd = -1;
    return {error};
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
    int error = ::fstat(f.fd, &st) == 0 ? 0 : errno;
    take_count(f, error == 0 ? st.st_size : 0);
    if (error == 0) {
        f.dev = st.st_dev;
        f.ino = st.st_ino;
    }
    return error == 0 || failed(f, file_step::size, error);
}

name_look replaced_else_counted(user_file& f) {
    if (f.fd < 0) return {};
    struct stat held {}, named {};
    // A look that failed says so: a file it cannot vouch for is neither
    // trusted nor taken for another program's.
    if (::fstat(f.fd, &held) != 0) return {false, errno};
    if (::stat(f.path.c_str(), &named) != 0) {
        const int error = errno;
        return {error == ENOENT, error == ENOENT ? 0 : error};
    }
    if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return {true, 0};
    take_count(f, held.st_size);
    return {};
}

namespace {

// The next record from the file's position into record: the bytes read, none
// at the end of the file. A short read keeps the bytes beyond it as the buffer
// held them; a failed one leaves the buffer as it was.
io_result read_next(const user_file& f, unsigned char* record) {
    unsigned char buf[record_size];
    io_result got = read_full(f.fd, buf, record_size);
    if (got.ok()) std::memcpy(record, buf, got.count);
    return got;
}

}  // namespace

read_result read_record(user_file& f, uint16_t index, unsigned char* record) {
    int32_t offset = static_cast<int32_t>(index) * record_size;
    if (::lseek(f.fd, offset, SEEK_SET) < 0) return read_failed(f, file_step::seek, errno);
    io_result got = read_next(f, record);
    if (!got) return read_failed(f, file_step::read, got.error);
    if (got.count == 0) return {read_outcome::nothing, 0};
    return {read_outcome::ok, offset};
}

read_result read_record_at(user_file& f, int32_t offset, unsigned char* record) {
    io_result got = read_full_at(f.fd, record, record_size, offset);
    if (!got) return read_failed(f, file_step::read, got.error);
    if (got.count < record_size) return {read_outcome::nothing, 0};
    return {read_outcome::ok, offset};
}

read_result find_user(user_file& f, const char* name, unsigned char* record) {
    std::memset(record, 0, record_size);
    if (::lseek(f.fd, 0, SEEK_SET) < 0) return read_failed(f, file_step::seek, errno);
    size_t len = std::strlen(name);
    for (;;) {
        io_result got = read_next(f, record);
        if (!got) return read_failed(f, file_step::read, got.error);
        if (got.count == 0) return {read_outcome::nothing, 0};
        // The stored name is read up to its NUL and never past its field.
        if (len < field::name_size && std::memcmp(record, name, len) == 0 && record[len] == 0) {
            off_t at = ::lseek(f.fd, -static_cast<off_t>(record_size), SEEK_CUR);
            if (at < 0) return read_failed(f, file_step::seek, errno);
            return {read_outcome::ok, static_cast<int32_t>(at)};
        }
    }
}

read_result find_name_part(user_file& f, const char* part, unsigned char* record) {
    // Only whole records are compared; a position inside a record (the end of a
    // trailing partial one) moves on to the next record boundary.
    off_t pos = ::lseek(f.fd, 0, SEEK_CUR);
    if (pos >= 0 && pos % record_size != 0) pos = ::lseek(f.fd, (pos / record_size + 1) * record_size, SEEK_SET);
    if (pos < 0) return read_failed(f, file_step::seek, errno);
    // Records are read in blocks: one read per record made a search of a large
    // file cost a system call per user. A block fits in one page, so a search
    // of a large file takes no more memory than one of a small file.
    alignas(4096) unsigned char block[22 * record_size];
    // Records beyond the last number the editor can show are not searched.
    const off_t reachable = static_cast<off_t>(max_records) * record_size;
    for (;;) {
        io_result read = read_full(f.fd, block, sizeof block);
        if (!read) return read_failed(f, file_step::read, read.error);
        off_t got = static_cast<off_t>(read.count);
        bool beyond = pos + got > reachable;
        if (beyond) got = pos < reachable ? reachable - pos : 0;
        size_t whole = static_cast<size_t>(got) / record_size;
        for (size_t k = 0; k < whole; ++k) {
            const unsigned char* rec = block + k * record_size;
            char name[field::name_size + 1];
            std::memcpy(name, rec + field::name, field::name_size);
            name[field::name_size] = '\0';
            if (find_substring(1, name, part) == 0) continue;
            off_t at = ::lseek(f.fd, pos + static_cast<off_t>(k * record_size), SEEK_SET);
            if (at < 0) return read_failed(f, file_step::seek, errno);
            std::memcpy(record, rec, record_size);
            return {read_outcome::ok, static_cast<int32_t>(at)};
        }
        // The end of the file, or a partial record, which counts as no record.
        if (beyond || read.count < sizeof block) return {read_outcome::nothing, 0};
        pos += got;
    }
}

bool write_record(user_file& f, int32_t offset, const unsigned char* record) {
    if (offset < 0) return failed(f, file_step::seek, EINVAL);
    if (::lseek(f.fd, offset, SEEK_SET) < 0) return failed(f, file_step::seek, errno);
    io_result put = write_full(f.fd, record, record_size);
    return put.ok() || failed(f, file_step::write, put.error);
}

append_result append_record(user_file& f, const unsigned char* record) {
    append_result r;
    struct stat st;
    if (::fstat(f.fd, &st) != 0) {
        failed(f, file_step::size, errno);
        return r;
    }
    // A record numbered 65535 could not be shown, nor reached again.
    if (st.st_size / record_size >= static_cast<off_t>(max_records)) {
        failed(f, file_step::full, 0);
        return r;
    }
    // A record there, and every later one, would sit off the grid the BBS reads.
    if (st.st_size % record_size != 0) {
        failed(f, file_step::partial, 0);
        return r;
    }
    off_t at = ::lseek(f.fd, 0, SEEK_END);
    if (at < 0) {
        failed(f, file_step::seek, errno);
        return r;
    }
    io_result put = write_full(f.fd, record, record_size);
    if (!put) {
        failed(f, file_step::write, put.error);
        r.partial_left = put.count > 0 && ::ftruncate(f.fd, at) != 0;
        return r;
    }
    r.appended = true;
    r.offset = static_cast<int32_t>(at);
    f.size = at + static_cast<off_t>(record_size);
    f.count = static_cast<uint32_t>(f.size / record_size);
    return r;
}

bool position_at(user_file& f, int32_t offset) {
    return ::lseek(f.fd, offset, SEEK_SET) >= 0 || failed(f, file_step::seek, errno);
}
