// talvorin-users restore: user.bbs put back from its backup by the same safe
// replace as the purge and the import, so that the backup then holds the file
// the restore replaced, and a second restore undoes the first.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "diff.h"
#include "file_access.h"
#include "tool.h"
#include "userfile/file_replace.h"
#include "userfile/record_diff.h"
#include "userfile/user_file.h"

namespace {

struct restore_given {
    bool dry_run = false;  // --dry-run: show what would change, write nothing
    bool force = false;    // --force: restore even while other processes hold the file open
    unsigned wait_seconds = 0;
};

std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

// The backup opened for reading after the checks that a restore from it must
// pass, said when one fails: it is there, a regular file (a link is refused:
// the replace would put a file in its place), and not the user file itself
// (file_fd; -1 when there is none). -1 when refused.
int open_backup(const std::string& file, int file_fd, const std::string& backup, const std::string& shown) {
    const std::string refused = "; nothing restored, nothing written";
    struct stat st {};
    if (::lstat(backup.c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT) return fail(shown + " is not there (a purge or an import makes it)" + refused), -1;
        return fail("cannot look at " + shown + ": " + reason_text(error) + refused), -1;
    }
    if (!S_ISREG(st.st_mode)) return fail(shown + " is " + kind_of(st.st_mode) + ", not a backup" + refused), -1;
    fd_result opened = open_regular(backup.c_str(), O_RDONLY | O_NOFOLLOW);
    if (!opened) return fail("cannot open " + shown + ": " + reason_text(opened.error) + refused), -1;
    const int fd = opened.fd;
    struct stat b {}, f {};
    if (file_fd >= 0 && ::fstat(fd, &b) == 0 && ::fstat(file_fd, &f) == 0 && b.st_dev == f.st_dev &&
        b.st_ino == f.st_ino) {
        ::close(fd);
        return fail(shown + " is the same file as " + file +
                    " (two names of one file), so it is no backup to restore from; the next purge or import makes it "
                    "a backup again" + refused),
               -1;
    }
    return fd;
}

// The backup read whole through fd (closed here), refused when it is not a
// file of whole records: the replace would make user.bbs such a file.
bool read_backup(int fd, const std::string& shown, user_file_image* image) {
    user_file f;
    f.path = shown;
    f.fd = fd;
    bool read = read_image(f, image);
    (void)close_user_file(f);
    if (!read)
        return fail("cannot read " + shown + ": " + reason_text(f.failed.error) + "; nothing restored, nothing written"),
               false;
    if (image->partial != 0)
        return fail(shown + " is not a file of whole records: " + std::to_string(image->bytes.size()) +
                    " bytes, a partial record of " + std::to_string(image->partial) +
                    " bytes at its end; nothing restored, nothing written"),
               false;
    return true;
}

// What restoring from the backup does to the file now, in the diff's words: the
// records of user.bbs removed, those of the backup added, and those changed.
std::string counts_of(const user_file_image& now, const user_file_image& from) {
    records_diff rd = diff_records(now.bytes.data(), now.records, from.bytes.data(), from.records);
    size_t removed = 0, added = 0, changed = 0;
    for (const record_change& c : rd.changes) {
        if (c.kind == record_change_kind::removed) ++removed;
        else if (c.kind == record_change_kind::added) ++added;
        else ++changed;
    }
    return records_text(static_cast<uint32_t>(removed)) + " removed, " + std::to_string(added) + " added, " +
           std::to_string(changed) + " changed, " + std::to_string(rd.same) + " the same";
}

std::string same_bytes_text(const std::string& file, const std::string& shown, const user_file_image& image) {
    return file + " and " + shown + " hold the same bytes (" + records_text(static_cast<uint32_t>(image.records)) +
           "); nothing to restore";
}

// The dry run reads without a lock, as diff does: a pair read while another
// program replaced the file is read again, for up to --wait seconds (1 at least).
int dry_run(const std::string& file, const restore_given& opt) {
    path_result resolved = resolve_file(file);
    if (!resolved)
        return fail("cannot find the file " + file + " names: " + reason_text(resolved.error) + "; nothing written");
    const std::string& real = resolved.path;
    std::string backup = backup_path_of(real);
    if (backup.empty())
        return fail(no_backup_name(file) + "; nothing written");
    std::string shown = backup_shown(file, backup);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(opt.wait_seconds > 0 ? opt.wait_seconds : 1);
    user_file_image now, from;
    bool have_file = false;
    for (;;) {
        user_file f;
        f.path = file;
        fd_result opened = open_regular(real.c_str(), O_RDONLY);
        f.fd = opened.fd;
        if (!opened && opened.error != ENOENT)
            return fail("cannot open " + file + ": " + reason_text(opened.error) + "; nothing written");
        struct Closer {
            user_file& f;
            ~Closer() { (void)close_user_file(f); }
        } closer{f};
        have_file = f.fd >= 0;
        int fd = open_backup(file, f.fd, backup, shown);
        if (fd < 0) return 1;
        now = {};
        if (have_file && !read_image(f, &now)) {
            ::close(fd);
            return fail("cannot read " + file + ": " + reason_text(f.failed.error) + "; nothing written");
        }
        // Still the pair the names give: the backup is checked by name again after the reading.
        struct stat held {};
        name_check name = have_file ? still_named(f.fd, real.c_str()) : name_check{true, 0};
        const int held_error = ::fstat(fd, &held) == 0 ? 0 : errno;
        if (name.error != 0 || held_error != 0) {
            ::close(fd);
            return fail("cannot look at " + (name.error != 0 ? file : shown) + ": " +
                        reason_text(name.error != 0 ? name.error : held_error) + "; nothing written");
        }
        bool moved = !name.named;
        if (!read_backup(fd, shown, &from)) return 1;
        struct stat named {};
        moved = moved || ::lstat(backup.c_str(), &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev;
        if (!moved) break;
        if (std::chrono::steady_clock::now() >= end)
            return fail(file + " was being replaced by another program all the while; nothing compared (try --wait)");
        struct timespec pause {0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    size_t left = killed_replace_leftovers(real);
    if (left > 0)
        warn(std::to_string(left) + (left == 1 ? " file" : " files") + " left by a killed run beside " + file +
             "; a restore finishes or removes them first, which may make " + shown + " another file than shown here");
    if (have_file && now.bytes == from.bytes) {
        put_out(same_bytes_text(file, shown, from) + "; nothing written (dry run)\n");
        return 0;
    }
    if (!have_file) put_out(file + " is not there; a restore would make it from " + shown + "\n");
    (void)print_user_file_diff(file, now, shown, from, diff_format::text);
    put_out(file + ": a restore from " + shown + " would undo what changed since the backup (" + counts_of(now, from) +
            "); nothing written (dry run)\n");
    return 0;
}

int run_restore(const global_options& global, const restore_given& opt) {
    const std::string& file = global.file;
    if (opt.dry_run) return dry_run(file, opt);
    // Under the whole-file lock from here to the end: no purge, import or
    // other restore changes either file between the reading and the replace.
    locked_file lf;
    if (!lock_user_file(file, opt.wait_seconds, &lf)) return 1;
    std::string backup = backup_path_of(lf.real);
    if (backup.empty())
        return fail(no_backup_name(file) + "; nothing written");
    std::string shown = backup_shown(file, backup);
    // A killed replace may have left the true backup under its pending name.
    if (lf.file.fd >= 0) finish_killed_run(file, lf.real);
    int fd = open_backup(file, lf.file.fd, backup, shown);
    if (fd < 0) return 1;
    user_file_image from, now;
    if (!read_backup(fd, shown, &from)) return 1;
    if (lf.file.fd >= 0 && !read_image(lf.file, &now))
        return fail("cannot read " + file + ": " + reason_text(lf.file.failed.error) +
                    "; nothing restored, nothing written");
    if (lf.file.fd >= 0 && now.bytes == from.bytes) {
        put_out(same_bytes_text(file, shown, from) + "; both left as they were\n");
        return 0;
    }
    std::string counts = counts_of(now, from);
    if (!write_user_file(lf, from.bytes, from.records, opt.force)) return 1;
    if (lf.file.fd < 0) {
        put_out(file + " was not there; made from " + shown + ", which stays as it was\n");
        return 0;
    }
    if (now.partial > 0)
        warn("a partial record of " + std::to_string(now.partial) + " bytes at the end of " + file +
             " (a user being added?) is not in the restored file; the file before the restore keeps it");
    // The old file under its pending name (said above): the next writer makes it the backup.
    std::string before = killed_replace_leftovers(lf.real) > 0 ? "the file before the restore is kept as said above"
                                                                : shown + " now holds the file before the restore";
    // A backup with a partial record is refused, so no restore can undo this one.
    std::string undo = now.partial > 0 ? " with its partial record, so a restore cannot undo this one"
                                       : ", so a second restore undoes this one";
    put_out(file + ": restored from " + shown + ", undoing what changed since the backup (" + counts + "); " + before +
            undo + "\n");
    return 0;
}

command_run setup_restore(CLI::App& c) {
    auto opt = std::make_shared<restore_given>();
    c.add_flag("--dry-run", opt->dry_run, "show what the restore would change (as diff); write nothing");
    add_wait_option(c, &opt->wait_seconds);
    c.add_flag("--force", opt->force,
               "restore even while other processes hold the file open (they go on with the old file)");
    return [opt](const global_options& global) { return run_restore(global, *opt); };
}

}  // namespace

const tool_command restore_command{
    "restore", "puts the user file back from its backup (user.bak), keeping the file it replaces as the backup",
    setup_restore};
