// The purge: rewrites the user file without its deleted records and keeps the
// file as it was as its backup (USER.BAK for USER.BBS). The new file is written
// under a temporary name, synced and only then put in place, so the user file is
// a complete file at every moment: the old one or the purged one.
#include "purge.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    std::string real_file;  // the file itself
    std::string folder;     // its folder
    std::string bak_name;   // its backup beside it, named after it (backup_path_of)
    std::string temp_name;  // the purged copy until it takes the file's place; "" when none
    int old_file = -1;      // the user file as it stands, read from its first byte
    int new_file = -1;      // the purged copy under temp_name
    purge_result result;
};

// The names the purge works on; the error when the path cannot be resolved.
file_status resolve_names(purge_job& job, const char* path) {
    char real[PATH_MAX];
    if (::realpath(path, real) == nullptr) return {errno};
    job.real_file = real;
    job.folder = folder_of(job.real_file);
    job.bak_name = backup_path_of(job.real_file);
    job.result.backup = job.bak_name;
    return {};
}

// Creates the temporary file with the old file's mode (and owner where this
// program may give it), so the BBS can go on using the purged file.
fd_result create_new_file(purge_job& job, const struct stat& old) {
    int owner_error = 0;
    fd_result made = create_temporary(job.real_file, &old, &job.temp_name, &owner_error);
    job.result.owner_error = owner_error;
    return made;
}

// A step of the copy that failed, and its reason.
struct copy_fault {
    purge_step step = purge_step::none;
    int error = 0;
};

// Ends a purge that failed at step with the system's reason error: the
// unfinished copy closed and removed, then the old file closed, which gives
// back the lock (a close error changes nothing then: the old file was only
// read and the copy is thrown away).
purge_result failed(purge_job& job, purge_step step, int error) {
    if (job.new_file >= 0) ::close(job.new_file);
    job.new_file = -1;
    const int removal = job.temp_name.empty() || ::unlink(job.temp_name.c_str()) == 0 ? 0 : errno;
    if (removal != 0 && removal != ENOENT) {
        job.result.temp_left = true;
        job.result.temp = job.temp_name;
        job.result.temp_error = removal;
    }
    if (job.old_file >= 0) ::close(job.old_file);
    job.old_file = -1;
    job.result.failed = step;
    job.result.error = error;
    return job.result;
}

// The copy: every whole record that is not deleted, block by block. The step
// that failed and why, or none.
copy_fault copy_records(purge_job& job, uint64_t records, bool list) {
    unsigned char block[block_records * record_size];
    uint64_t first = 0;
    while (first < records) {
        size_t want = records - first < block_records ? static_cast<size_t>(records - first) : block_records;
        io_result got = read_full(job.old_file, block, want * record_size);
        if (!got) return {purge_step::read, got.error};
        if (got.count < want * record_size) return {purge_step::shrank, 0};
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
            io_result put = write_full(job.new_file, block, kept * record_size);
            if (!put) return {purge_step::write, put.error};
        }
        first += want;
    }
    return {};
}

// The copy synced and closed: the step that failed and why, or none.
copy_fault close_new(purge_job& job) {
    if (::fsync(job.new_file) != 0) return {purge_step::write, errno};
    int closing = job.new_file;
    job.new_file = -1;
    if (::close(closing) != 0) return {purge_step::write, errno};
    return {};
}

}  // namespace

purge_result purge_user_file(const char* path, const purge_options& options) {
    purge_job job;
    // The file is read as it stands now under its name, so records appended
    // since it was opened elsewhere (by Create or by the BBS) are copied too.
    // A write lock needs a descriptor open for writing; nothing is written
    // through it.
    int mode = options.dry_run ? O_RDONLY : O_RDWR;
    if (file_status named = resolve_names(job, path); !named) return failed(job, purge_step::open_old, named.error);
    fd_result opened = open_regular(job.real_file.c_str(), mode);
    if (!opened) return failed(job, purge_step::open_old, opened.error);
    job.old_file = opened.fd;
    // Taken before the size is read, so that the records counted are the ones
    // copied, and held until the copy is in place.
    if (!options.dry_run) {
        if (file_status locked = lock_whole_file(job.old_file); !locked)
            return failed(job, purge_step::locked, locked.error);
    }
    // Another program put a new file in place between the open and the lock:
    // it was busy with the file, as a lock it held would have said.
    if (!options.dry_run) {
        name_check name = still_named(job.old_file, job.real_file.c_str());
        if (name.error != 0) return failed(job, purge_step::open_old, name.error);
        if (!name.named) return failed(job, purge_step::locked, EAGAIN);
    }
    // Refused before anything is made: the file would lose its backup's name to
    // another file's backup, or be removed as its own.
    if (job.bak_name.empty() || job.bak_name == job.real_file) return failed(job, purge_step::no_backup_name, 0);
    // The lock held on the file that the name names: what a replace of ours left
    // beside it can only be a killed run's.
    if (!options.dry_run) job.result.killed = finish_killed_replace(job.real_file, job.bak_name);
    job.result.backup_was_the_file = backup_is_the_file(job.real_file, job.bak_name);
    struct stat old;
    if (::fstat(job.old_file, &old) != 0) return failed(job, purge_step::open_old, errno);
    uint64_t records = static_cast<uint64_t>(old.st_size) / record_size;
    job.result.partial_bytes = static_cast<uint32_t>(static_cast<uint64_t>(old.st_size) % record_size);

    // A killed run just finished is the purge asked for again: with nothing more to
    // purge, its old file stays the backup rather than give way to the file itself.
    const bool keep_unchanged = options.keep_unchanged || job.result.killed.finished > 0;
    if (options.dry_run || keep_unchanged) {
        copy_fault counted = copy_records(job, records, options.list);
        if (counted.step != purge_step::none) return failed(job, counted.step, counted.error);
        if (options.dry_run) {
            ::close(job.old_file);
            return job.result;
        }
        if (job.result.purged == 0 && job.result.partial_bytes == 0) {
            job.result.unchanged = true;
            // No replace runs, so the old file never becomes the backup: a backup
            // that is only a second name of the file is made a copy of it instead.
            if (job.result.backup_was_the_file) {
                file_status separated = separate_backup(job.real_file, job.bak_name);
                job.result.backup_separated = separated.ok();
                job.result.separate_error = separated.error;
            }
            ::close(job.old_file);
            return job.result;
        }
        // The pass above only counted; the copy reads the file again from its
        // first byte and counts anew, so the first counts are cleared.
        job.result.kept = job.result.purged = 0;
        job.result.dropped.clear();
        if (::lseek(job.old_file, 0, SEEK_SET) != 0) return failed(job, purge_step::read, errno);
    }
    if (options.may_replace) {
        if (!options.may_replace(job.old_file)) return failed(job, purge_step::refused, 0);
        // It may have given the lock back for a while: the file as it is now is copied.
        if (::fstat(job.old_file, &old) != 0) return failed(job, purge_step::open_old, errno);
        records = static_cast<uint64_t>(old.st_size) / record_size;
        job.result.partial_bytes = static_cast<uint32_t>(static_cast<uint64_t>(old.st_size) % record_size);
    }

    fd_result made = create_new_file(job, old);
    if (!made) return failed(job, purge_step::create_new, made.error);
    job.new_file = made.fd;

    copy_fault copied = copy_records(job, records, options.list);
    if (copied.step == purge_step::none) copied = close_new(job);
    if (copied.step != purge_step::none) return failed(job, copied.step, copied.error);

    // The file read and locked: one another program renamed into its place meanwhile keeps its change.
    place_result placed = put_in_place(job.real_file, job.bak_name, job.temp_name, &old);
    if (!placed.ok()) {
        job.result.placing = placed.failed;
        job.result.pending_left = placed.pending_left;
        job.result.pending_error = placed.pending_error;
        return failed(job, purge_step::replace, placed.error);
    }
    job.result.copied = placed.copied;
    job.result.backup_left = placed.backup_left;
    job.result.backup_error = placed.backup_error;
    job.temp_name.clear();
    job.result.folder_error = sync_folder(job.folder).error;
    // The lock goes only now: a writer let in before the rename would have
    // written into what is USER.BAK now. The old file was only read, so a
    // failed close loses nothing.
    ::close(job.old_file);
    job.old_file = -1;
    return job.result;
}
