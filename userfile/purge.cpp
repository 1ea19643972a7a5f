// The purge: rewrites the user file without its deleted records and keeps the
// file as it was in USER.BAK. The new file is written under a temporary name,
// synced and only then put in place, so the user file is a complete file at
// every moment: the old one or the purged one.
#include "purge.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_replace.h"
#include "record.h"
#include "user_file.h"

namespace {

// Records move in blocks of whole records; a record at a time would cost two
// system calls per user.
constexpr size_t block_records = 364;

// One purge's run-time state: the names it works on and its two files.
struct purge_job {
    // The user file may be a symbolic link to the BBS's own file. The purge
    // works on the file that the link names, in that file's folder, so that the
    // BBS's file is the one purged, its backup is a real copy beside it, and
    // the link stays a link. For a plain file these are the names in its folder.
    char real_file[PATH_MAX];  // the file itself
    char folder[PATH_MAX];     // its folder
    char bak_name[PATH_MAX];   // USER.BAK beside it
    char temp_name[PATH_MAX];  // the purged copy until it takes the file's place; "" when none
    int old_file = -1;         // the user file as it stands, read from its first byte
    int new_file = -1;         // the purged copy under temp_name
    purge_result result;
};

bool resolve_names(purge_job& job, const char* path) {
    job.temp_name[0] = '\0';
    if (::realpath(path, job.real_file) == nullptr) return false;
    const char* slash = std::strrchr(job.real_file, '/');
    size_t folder_len = slash == job.real_file ? 1 : static_cast<size_t>(slash - job.real_file);
    std::memcpy(job.folder, job.real_file, folder_len);
    job.folder[folder_len] = '\0';
    const char* sep = folder_len == 1 ? "" : "/";
    size_t room = sizeof job.bak_name;
    errno = ENAMETOOLONG;
    if (static_cast<size_t>(std::snprintf(job.bak_name, room, "%s%suser.bak", job.folder, sep)) >= room) return false;
    if (static_cast<size_t>(std::snprintf(job.temp_name, room, "%s%suser.tmp", job.folder, sep)) >= room) {
        job.temp_name[0] = '\0';
        return false;
    }
    return true;
}

// Creates the temporary file with the old file's mode (and owner where this
// program may give it), so the BBS can go on using the purged file.
int create_new_file(purge_job& job, const struct stat& old) {
    int fd = ::open(job.temp_name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Left by a purge that was cut short; it never held the only copy of anything.
        if (::unlink(job.temp_name) != 0) return -1;
        fd = ::open(job.temp_name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) return -1;
    // Best effort: only a privileged user may give the file away.
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        job.result.owner_lost = true;
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
        int error = errno;
        ::close(fd);
        ::unlink(job.temp_name);
        errno = error;
        return -1;
    }
    return fd;
}

// Ends a purge that failed at step with the system's reason error: the
// unfinished copy closed and removed, then the old file closed, which gives
// back the lock (a close error changes nothing then: the old file was only
// read and the copy is thrown away).
purge_result failed(purge_job& job, purge_step step, int error) {
    if (job.new_file >= 0) ::close(job.new_file);
    job.new_file = -1;
    if (job.temp_name[0] != '\0' && ::unlink(job.temp_name) != 0 && errno != ENOENT) job.result.temp_left = true;
    if (job.old_file >= 0) ::close(job.old_file);
    job.old_file = -1;
    job.result.failed = step;
    job.result.error = error;
    return job.result;
}

// The copy: every whole record that is not deleted, block by block. Returns
// the step that failed, with errno, or none.
purge_step copy_records(purge_job& job, uint64_t records, bool list) {
    unsigned char block[block_records * record_size];
    uint64_t first = 0;
    while (first < records) {
        size_t want = records - first < block_records ? static_cast<size_t>(records - first) : block_records;
        ssize_t got = read_full(job.old_file, block, want * record_size);
        if (got < 0) return purge_step::read;
        if (static_cast<size_t>(got) < want * record_size) {
            errno = 0;
            return purge_step::shrank;
        }
        // The records that stay move up over those that go, in their order.
        size_t kept = 0;
        for (size_t r = 0; r < want; ++r) {
            const unsigned char* rec = block + r * record_size;
            if (is_deleted(rec)) {
                ++job.result.purged;
                if (list) job.result.dropped.push_back(static_cast<uint32_t>(first + r));
                continue;
            }
            if (kept != r) std::memmove(block + kept * record_size, rec, record_size);
            ++kept;
        }
        job.result.kept += static_cast<uint32_t>(kept);
        if (job.new_file >= 0 && kept > 0) {
            errno = 0;
            ssize_t put = write_full(job.new_file, block, kept * record_size);
            if (put != static_cast<ssize_t>(kept * record_size)) {
                // A write that stopped short without a reason of its own: a full disk.
                if (errno == 0) errno = ENOSPC;
                return purge_step::write;
            }
        }
        first += want;
    }
    return purge_step::none;
}

// The copy synced and closed. Returns the step that failed, with errno, or none.
purge_step close_new(purge_job& job) {
    if (::fsync(job.new_file) != 0) return purge_step::write;
    int closing = job.new_file;
    job.new_file = -1;
    if (::close(closing) != 0) return purge_step::write;
    return purge_step::none;
}

}  // namespace

purge_result purge_user_file(const char* path, const purge_options& options) {
    purge_job job;
    // The file is read as it stands now under its name, so records appended
    // since it was opened elsewhere (by Create or by the BBS) are copied too.
    // A write lock needs a descriptor open for writing; nothing is written
    // through it.
    int mode = options.dry_run ? O_RDONLY : O_RDWR;
    if (resolve_names(job, path)) job.old_file = ::open(job.real_file, mode | O_CLOEXEC);
    // A dry run leaves even a stale user.tmp where it is.
    if (options.dry_run) job.temp_name[0] = '\0';
    if (job.old_file < 0) {
        // Not locked: a user.tmp there may be another purge's.
        int error = errno;
        job.temp_name[0] = '\0';
        return failed(job, purge_step::open_old, error);
    }
    // Taken before the size is read, so that the records counted are the ones
    // copied, and held until the copy is in place. A user.tmp left behind is
    // another purge's while the lock is not given.
    if (!options.dry_run && !lock_whole_file(job.old_file)) {
        int error = errno;
        job.temp_name[0] = '\0';
        return failed(job, purge_step::locked, error);
    }
    // Another program put a new file in place between the open and the lock:
    // it was busy with the file, as a lock it held would have said.
    if (!options.dry_run && !still_named(job.old_file, job.real_file)) {
        job.temp_name[0] = '\0';
        return failed(job, purge_step::locked, EAGAIN);
    }
    struct stat old;
    if (::fstat(job.old_file, &old) != 0) return failed(job, purge_step::open_old, errno);
    uint64_t records = static_cast<uint64_t>(old.st_size) / record_size;
    job.result.partial_bytes = static_cast<uint32_t>(static_cast<uint64_t>(old.st_size) % record_size);

    if (options.dry_run) {
        purge_step step = copy_records(job, records, options.list);
        if (step != purge_step::none) return failed(job, step, errno);
        ::close(job.old_file);
        return job.result;
    }

    job.new_file = create_new_file(job, old);
    if (job.new_file < 0) return failed(job, purge_step::create_new, errno);

    purge_step step = copy_records(job, records, options.list);
    if (step == purge_step::none) step = close_new(job);
    int error = errno;
    if (step != purge_step::none) return failed(job, step, error);

    place_result placed = put_in_place(job.real_file, job.bak_name, job.temp_name);
    if (!placed.ok()) {
        job.result.restore_failed = placed.restore_failed;
        return failed(job, purge_step::replace, placed.error);
    }
    if (!sync_folder(job.folder)) job.result.folder_unsynced = true;
    // The lock goes only now: a writer let in before the rename would have
    // written into what is USER.BAK now. The old file was only read, so a
    // failed close loses nothing.
    ::close(job.old_file);
    job.old_file = -1;
    return job.result;
}
