// The user file read whole, locked and rewritten for the commands of
// talvorin-users: the one place of the tool that opens and locks it.
#include "file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "tool.h"
#include "userfile/file_replace.h"
#include "userfile/user_file.h"

// ---- The user file, read whole ---------------------------------------------------------
namespace {

// For the commands and dry runs that write nothing: no lock, and a file that
// only allows reading will do. False (failed: open) when it cannot be opened.
bool open_read_only(user_file& f, const std::string& path) {
    f.path = path;
    fd_result opened = open_regular(path.c_str(), O_RDONLY);
    f.fd = opened.fd;
    if (!opened) f.failed = {file_step::open, opened.error};
    return opened.ok();
}

}  // namespace

bool read_image(user_file& f, user_file_image* image) {
    if (!count_records(f)) return false;
    image->bytes.resize(static_cast<size_t>(f.size));
    io_result got = read_full_at(f.fd, image->bytes.data(), image->bytes.size(), 0);
    if (!got) {
        f.failed = {file_step::read, got.error};
        return false;
    }
    // A file that shrank meanwhile is what it holds now.
    image->bytes.resize(got.count);
    image->records = image->bytes.size() / record_size;
    image->partial = image->bytes.size() % record_size;
    return true;
}

bool load_user_file(const std::string& path, user_file_image* image) {
    user_file f;
    if (!open_read_only(f, path)) {
        fail("cannot open " + path + ": " + reason_text(f.failed.error));
        return false;
    }
    bool read = read_image(f, image);
    (void)close_user_file(f);
    if (!read) {
        fail("cannot read " + path + ": " + reason_text(f.failed.error));
        return false;
    }
    return true;
}

locked_file::~locked_file() { (void)close_user_file(file); }

// ---- Waiting for the lock ---------------------------------------------------------------
lock_wait::lock_wait(unsigned seconds) : end_(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)) {}

bool lock_wait::again(int error) const {
    if (!held_by_another(error) || std::chrono::steady_clock::now() >= end_) return false;
    struct timespec pause {0, 50 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
    return true;
}

namespace {

constexpr unsigned max_wait_seconds = 86400;

// open_locked, waiting as --wait allows for another program's lock and for a
// file that keeps being replaced.
bool open_locked_waiting(user_file& f, const std::string& path, unsigned wait_seconds) {
    lock_wait wait(wait_seconds);
    return open_locked(f, path, [&wait](int error) { return wait.again(error); });
}

// Why open_locked gave no file, said; exit 1.
int open_refused(const std::string& path, const file_failure& why) {
    switch (why.step) {
        case file_step::lock: return lock_refused(path, why.error);
        case file_step::replaced: return fail(path + " keeps being replaced by another program; nothing written");
        case file_step::size: return fail("cannot read " + path + ": " + reason_text(why.error) + "; nothing written");
        default: return fail("cannot open " + path + " for writing: " + reason_text(why.error) + "; nothing written");
    }
}

}  // namespace

void add_wait_option(CLI::App& c, unsigned* seconds) {
    add_number(c, "--wait", "SECONDS", 0, max_wait_seconds, [seconds](int64_t n) { *seconds = static_cast<unsigned>(n); },
               "wait up to SECONDS for a lock that another program holds (default 0: fail at once)");
}

int lock_refused(const std::string& path, int error, const std::string& not_written) {
    if (held_by_another(error))
        return fail(path + " is locked by another program (the editor, a purge, an import, the BBS); " + not_written);
    return fail("cannot lock " + path + ": " + reason_text(error) + "; " + not_written);
}

bool lock_user_file(const std::string& path, unsigned wait_seconds, locked_file* lf) {
    lf->path = path;
    path_result real = resolve_file(path);
    if (!real) {
        fail("cannot find the file " + path + " names: " + reason_text(real.error) + "; nothing written");
        return false;
    }
    lf->real = real.path;
    lf->wait_seconds = wait_seconds;
    if (open_locked_waiting(lf->file, lf->real, wait_seconds)) return true;
    const file_failure& why = lf->file.failed;
    if (why.step == file_step::open && why.error == ENOENT) return true;  // a new user file
    open_refused(path, why);
    return false;
}

// Locked before the scan, and only once the name still names the file locked:
// marks written into a file another program has just replaced would be lost
// with it. The scan's own lock is then the same one.
bool open_for_marks(const std::string& path, bool dry_run, unsigned wait_seconds, user_file* f) {
    if (!dry_run) {
        if (open_locked_waiting(*f, path, wait_seconds)) return true;
        open_refused(path, f->failed);
        return false;
    }
    if (!open_read_only(*f, path))
        return fail("cannot open " + path + ": " + reason_text(f->failed.error) + "; nothing written"), false;
    if (count_records(*f)) return true;
    (void)close_user_file(*f);
    return fail("cannot read " + path + ": " + reason_text(f->failed.error) + "; nothing written"), false;
}

// ---- Writing the user file ---------------------------------------------------------------
std::string pending_left_text(const std::string& pending, int error) {
    return pending + " (a second name of the old file) could not be removed: " + reason_text(error) +
           "; the next purge, import, restore or mark-old removes it";
}

std::string backup_shown(const std::string& path, const std::string& backup) {
    std::string given = folder_of(path);
    std::string name = backup.substr(backup.rfind('/') + 1);
    char* given_real = ::realpath(given.c_str(), nullptr);
    bool same = given_real != nullptr && folder_of(backup) == given_real;
    std::free(given_real);
    if (!same) return backup;
    return path.find('/') == std::string::npos ? name : given + "/" + name;
}

// Said, so that a BBS reading the file by that other name is not believed
// purged or imported.
void warn_of_other_names(const std::string& shown, const std::string& backup) {
    struct stat st {};
    if (::lstat(backup.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
        std::fprintf(stderr, "%s: warning: %s had another name (a hard link), which still names the old file\n",
                     program_name, shown.c_str());
}

namespace {

std::string same_file_text(const std::string& path, const std::string& shown) {
    return shown + " is the same file as " + path + " (two names of one file), so it is no backup";
}

}  // namespace

namespace {

// All of the file open as fd into *out; the reason when it cannot be read.
file_status bytes_of(int fd, std::vector<unsigned char>* out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {errno};
    out->resize(static_cast<size_t>(st.st_size));
    io_result got = read_full_at(fd, out->data(), out->size(), 0);
    out->resize(got.count);
    return {got.error};
}

}  // namespace

bool may_replace(int fd, const std::string& path, bool force, unsigned wait_seconds, bool same_bytes) {
    lock_wait wait(wait_seconds);
    holders_seen seen = other_holders(fd);
    std::vector<file_holder>& holders = seen.holders;
    if (!holders.empty() && !force && wait_seconds > 0) {
        std::vector<unsigned char> before, now;
        if (file_status read = same_bytes ? bytes_of(fd, &before) : file_status{}; !read)
            return fail("cannot read " + path + ": " + reason_text(read.error) + "; nothing written"), false;
        struct stat named {};
        (void)::fstat(fd, &named);
        while (!holders.empty() && wait.again(EAGAIN)) {
            unlock_range(fd, 0, 0);
            struct timespec pause {0, 50 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
            file_status locked = lock_whole_file(fd);
            while (!locked && wait.again(locked.error)) locked = lock_whole_file(fd);
            if (!locked) return lock_refused(path, locked.error), false;
            path_result real = resolve_file(path);
            if (!real)
                return fail("cannot find the file " + path + " names: " + reason_text(real.error) + "; nothing written"),
                       false;
            name_check name = still_named(fd, real.path.c_str());
            if (name.error != 0)
                return fail("cannot look at " + path + ": " + reason_text(name.error) + "; nothing written"), false;
            if (file_status read = same_bytes && name.named ? bytes_of(fd, &now) : file_status{}; !read)
                return fail("cannot read " + path + ": " + reason_text(read.error) + "; nothing written"), false;
            if (!name.named || (same_bytes && now != before))
                return fail(path + " changed while waiting for other processes to close it; nothing written (run again)"),
                       false;
            seen = other_holders(fd);
        }
    }
    // A look that could not be made is no sign that nobody holds the file.
    if (seen.error != 0) {
        std::string why =
            "the processes that hold " + path + " open could not be looked at in /proc: " + reason_text(seen.error);
        if (!force) return fail(why + "; nothing written (--force replaces it anyway)"), false;
        warn(why + "; replaced anyway (--force)");
        return true;
    }
    if (holders.empty()) return true;
    for (const file_holder& h : holders) {
        std::string who = path + " is open in process " + std::to_string(h.pid) + " (" + h.program + ")";
        if (force) warn(who + ", which goes on with the old file; replaced anyway (--force)");
        else std::fprintf(stderr, "%s: %s\n", program_name, who.c_str());
    }
    if (force) return true;
    fail(path + " is open in " + std::to_string(holders.size()) + (holders.size() == 1 ? " other process" : " other processes") +
         ", which would go on writing into the old file; nothing written (close it, --wait SECONDS, or --force)");
    return false;
}

size_t finish_killed_run(const std::string& path, const std::string& real) {
    std::string backup = backup_path_of(real);
    killed_replace k = finish_killed_replace(real, backup);
    std::string shown = backup_shown(path, backup);
    if (k.finished > 0) warn("a killed purge or import had replaced " + path + " without its backup; " + shown +
                             " is now the file before it");
    if (!k.left.empty()) warn("cannot finish or undo what a killed run left: " + k.left + ": " + reason_text(k.error));
    return k.finished;
}

void warn_of_backup_state(const std::string& path, const std::string& real, bool writes) {
    std::string backup = backup_path_of(real);
    std::string shown = backup_shown(path, backup);
    if (backup_is_the_file(real, backup))
        warn(same_file_text(path, shown) + (writes ? ": these changes reach it too" : "") +
             "; the next purge or import makes it a backup again");
    size_t left = killed_replace_leftovers(real);
    if (left > 0 && !writes)
        warn(std::to_string(left) + (left == 1 ? " file" : " files") + " left by a killed purge or import beside " + path +
             "; the next purge, import, restore or mark-old finishes or removes them");
}

bool write_user_file(const locked_file& lf, const std::vector<unsigned char>& bytes, size_t records, bool force) {
    std::string backup = backup_path_of(lf.real);
    if (lf.file.fd >= 0 && backup.empty())
        return fail(no_backup_name(lf.path) + "; nothing written"), false;
    std::string shown = backup_shown(lf.path, backup);
    bool was_the_file = false;
    bool same = false;
    size_t finished = 0;
    if (lf.file.fd >= 0) {
        // Holding the lock, this writer alone may be replacing the file now: what
        // a replace of ours left beside it is a killed run's.
        finished = finish_killed_run(lf.path, lf.real);
        was_the_file = backup_is_the_file(lf.real, backup);
        // Bytes the file holds already replace nothing, so no process holding it
        // open can lose a write by them; compared once, here.
        same = holds_already(lf.real, bytes.data(), bytes.size());
        if (!same && !may_replace(lf.file.fd, lf.path, force, lf.wait_seconds, true)) return false;
    }
    replace_result r;
    // The file as locked, or none: one that went or appeared since is refused.
    replace_options options;
    options.before = lf.file.fd >= 0 ? replace_options::found::file : replace_options::found::no_file;
    if (lf.file.fd >= 0) {
        // The file read under the lock: one renamed into its place since keeps its change.
        struct stat locked {};
        locked.st_dev = lf.file.dev;
        locked.st_ino = lf.file.ino;
        options.read_from = locked;
    }
    if (same) r.unchanged = true;
    else r = replace_file(lf.real, backup, bytes.data(), bytes.size(), options);
    if (r.unchanged) {
        std::string line = lf.path + ": " + std::to_string(records) + (records == 1 ? " record" : " records") +
                           ", not a byte changed; " +
                           (finished > 0 ? lf.path + " left as it was, " + shown + " the file before the killed run"
                                         : lf.path + " and " + shown + " left as they were");
        if (was_the_file) {
            if (file_status separated = separate_backup(lf.real, backup); !separated)
                return fail("cannot copy " + lf.path + " as " + shown + ": " + reason_text(separated.error)), false;
            line = lf.path + ": " + std::to_string(records) + (records == 1 ? " record" : " records") +
                   ", not a byte changed; " + lf.path + " left as it was, " + shown +
                   " (the same file as it) is a copy of its own now";
        }
        put_out(line + "\n");
        return true;
    }
    if (!r.replaced) {
        // Finishing a killed run may already have put its backup in place, so the
        // message says what the backup holds now, though the file is unchanged.
        std::string rest = finished > 0 ? lf.path + " not changed, " + shown + " the file before the killed run"
                                        : lf.path + " and " + shown + " not changed";
        fail(r.error + "; " + rest);
        if (r.temp_error != 0) warn(r.temp + " could not be removed: " + reason_text(r.temp_error));
        if (!r.pending_left.empty()) warn(pending_left_text(r.pending_left, r.pending_error));
        return false;
    }
    if (!r.warning.empty()) warn(r.warning);
    note_changed(lf.path);
    std::string written =
        lf.path + ": " + std::to_string(records) + (records == 1 ? " record" : " records") + " written";
    if (lf.file.fd >= 0) written += "; the old file is " + (r.backup_left.empty() ? shown : r.backup_left);
    put_out(written + "\n");
    if (lf.file.fd >= 0) warn_of_other_names(lf.path, backup);
    return true;
}

bool print_records(int fd, const std::string& path, const std::vector<uint32_t>& numbers) {
    std::string out;
    bool all_read = true;
    for (uint32_t n : numbers) {
        unsigned char rec[record_size];
        char head[16];
        std::snprintf(head, sizeof head, "%5u", static_cast<unsigned>(n));
        out += head;
        io_result got = read_full_at(fd, rec, sizeof rec, static_cast<off_t>(n) * record_size);
        if (got.ok() && got.count == sizeof rec) out += " " + text_shown(rec, name_field, name_field.size, false);
        // A line with no name must not look like a record whose name is empty.
        if (!got) {
            fail("cannot read record " + std::to_string(n) + " of " + path + ": " + reason_text(got.error));
            all_read = false;
        }
        out += '\n';
    }
    put_out(out);
    return all_read;
}
