// Purge ("!"): rewrites USER.BBS without its deleted records and keeps the file
// as it was in USER.BAK. The new file is written under a temporary name, synced
// and only then put in place, so USER.BBS is a complete file at every moment:
// the old one or the purged one.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "editor/editor.h"
#include "record.h"
#include "session/session.h"
#include "session/terminal.h"
#include "state/state.h"
#include "user_file.h"

namespace {

const char bbs_name[] = "user.bbs";

// USER.BBS may be a symbolic link to the BBS's own file. The purge works on the
// file that the link names, in that file's folder, so that the BBS's file is
// the one purged, its backup is a real copy beside it, and the link stays a
// link. For a plain USER.BBS these are the names in the current folder.
char real_bbs[PATH_MAX];      // the file itself
char real_folder[PATH_MAX];   // its folder
char bak_name[PATH_MAX];      // USER.BAK beside it
char temp_name[PATH_MAX];     // the purged copy until it takes the file's place

bool resolve_names() {
    temp_name[0] = '\0';
    if (::realpath(bbs_name, real_bbs) == nullptr) return false;
    const char* slash = std::strrchr(real_bbs, '/');
    size_t folder_len = slash == real_bbs ? 1 : static_cast<size_t>(slash - real_bbs);
    std::memcpy(real_folder, real_bbs, folder_len);
    real_folder[folder_len] = '\0';
    const char* sep = folder_len == 1 ? "" : "/";
    size_t room = sizeof bak_name;
    if (static_cast<size_t>(std::snprintf(bak_name, room, "%s%suser.bak", real_folder, sep)) >= room) return false;
    if (static_cast<size_t>(std::snprintf(temp_name, room, "%s%suser.tmp", real_folder, sep)) >= room) {
        temp_name[0] = '\0';
        return false;
    }
    return true;
}

// Records move in blocks of whole records; a record at a time would cost two
// system calls per user.
constexpr size_t block_records = 364;
constexpr size_t block_size = block_records * record_size;
unsigned char in_block[block_size];
unsigned char out_block[block_size];

int old_file = -1;  // USER.BBS as it stands, read from its first byte
int new_file = -1;  // the purged copy under temp_name

const triple error_colors = {tc::normal, tc::red, tc::bg_black};

// Makes the folder's names (the renames and the link) durable.
bool sync_folder() {
    int dir = ::open(real_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    bool synced = ::fsync(dir) == 0;
    return (::close(dir) == 0) && synced;
}

// Closes both sides of the copy before purge_failed; a close error changes
// nothing then, since the old file was only read and the copy is thrown away.
void close_both() {
    if (old_file >= 0) ::close(old_file);
    if (new_file >= 0) ::close(new_file);
    old_file = new_file = -1;
}

[[noreturn]] void copy_failed(const char* message) {
    put_at_color(24, 1, error_colors, message);
    close_both();
    purge_failed();
}

[[noreturn]] void write_failed() {
    std::fputs("Error writing record to file during purge\n", stderr);
    copy_failed("ERROR: Error writing file.        ");
}

// Creates the temporary file with the old file's mode (and owner where this
// program may give it), so the BBS can go on using the purged file.
int create_new_file(const struct stat& old) {
    int fd = ::open(temp_name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Left by a purge that was cut short; it never held the only copy of anything.
        if (::unlink(temp_name) != 0) return -1;
        fd = ::open(temp_name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) return -1;
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        // Best effort: only a privileged user may give the file away.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            std::fputs("Note: the purged user.bbs could not keep its owner\n", stderr);
        }
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
        ::close(fd);
        ::unlink(temp_name);
        return -1;
    }
    return fd;
}

// Puts the synced copy in place. USER.BAK becomes a second name of the old file
// before the copy takes the name USER.BBS in one rename, so no moment is without
// a complete USER.BBS. Returns false with everything as it was (but an older
// USER.BAK) when a step fails.
bool replace_files() {
    if (::unlink(bak_name) != 0 && errno != ENOENT) return false;
    if (::link(real_bbs, bak_name) == 0) {
        if (!sync_folder() || ::rename(temp_name, real_bbs) != 0) {
            ::unlink(bak_name);
            return false;
        }
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
    // A file system without hard links: two renames, the first one undone when
    // the second fails.
    if (::rename(real_bbs, bak_name) != 0) return false;
    if (::rename(temp_name, real_bbs) != 0) {
        if (::rename(bak_name, real_bbs) != 0)
            std::fputs("Error renaming user.bak back to user.bbs\n", stderr);
        return false;
    }
    return true;
}

}  // namespace

read_result purge_deleted() {
    put_at_color(24, 1, {tc::bold, tc::yellow, tc::bg_black}, "Purge the Deleted users ");
    if (!ask_yes_no()) return {read_outcome::ok, state.record_offset};
    put_at_color(24, 1, {tc::blink, tc::yellow, tc::bg_black}, "Please Wait                       ");

    // The file is read as it stands now under its name, so records appended
    // since start-up (by Create or by the BBS) are copied too.
    if (resolve_names()) old_file = ::open(real_bbs, O_RDONLY | O_CLOEXEC);
    struct stat old;
    if (old_file < 0 || ::fstat(old_file, &old) != 0) {
        put_string("ERROR: Can't open the USER.BAK file during purge.\n");
        purge_failed();
    }
    new_file = create_new_file(old);
    if (new_file < 0) {
        put_string("ERROR: Can't open the USER.BBS file during purge.\n");
        purge_failed();
    }

    // A file-size limit must show as a failed write, not end the program.
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &before);

    // Every whole record; a trailing partial record stays only in USER.BAK.
    uint64_t left = static_cast<uint64_t>(old.st_size) / record_size;
    uint32_t purged = 0;
    while (left > 0) {
        size_t want = left < block_records ? static_cast<size_t>(left) : block_records;
        ssize_t got = read_full(old_file, in_block, want * record_size);
        if (got < 0) copy_failed("ERROR: Error reading file.        ");
        // The file grew shorter while it was read.
        if (static_cast<size_t>(got) < want * record_size) copy_failed("Record Not Found                  ");
        size_t kept = 0;
        for (size_t r = 0; r < want; ++r) {
            const unsigned char* rec = in_block + r * record_size;
            if (is_deleted(rec)) {
                ++purged;
                continue;
            }
            std::memcpy(out_block + kept * record_size, rec, record_size);
            ++kept;
        }
        if (kept > 0 && write_full(new_file, out_block, kept * record_size) != static_cast<ssize_t>(kept * record_size)) write_failed();
        left -= want;
    }
    if (::fsync(new_file) != 0) write_failed();
    int closing = new_file;
    new_file = -1;
    if (::close(closing) != 0) write_failed();
    closing = old_file;
    old_file = -1;
    if (::close(closing) != 0) copy_failed("ERROR: Error reading file.        ");
    sigaction(SIGXFSZ, &before, nullptr);

    if (!replace_files()) purge_failed();
    if (!sync_folder()) std::fputs("Error syncing the folder after purge\n", stderr);

    // The handle still names the old file, now USER.BAK; USER.BBS is opened by
    // its own name again, through the link when it is one.
    closing = state.user_file;
    state.user_file = -1;
    if (closing >= 0 && ::close(closing) != 0) std::fputs("Error closing user.bak after purge\n", stderr);

    // A file of more than 65535 records may lose more than put_at_n can show.
    char count_line[48];
    std::snprintf(count_line, sizeof count_line, "%u Records Purged              ", static_cast<unsigned>(purged));
    put_at(24, 1, count_line);
    wait_seconds(2);

    if (!open_user_file()) {
        put_string("ERROR: Can't open the USER.BBS file after purge.\n");
        end_session(20);
    }
    count_records();
    state.current_record = 0;
    read_result first = read_record(0);
    state.record_offset = first.ok() ? first.offset : no_record;
    // Nothing left: an empty record is shown, not a user the purge removed.
    if (!first.ok()) clear_bytes(state.user_record_buf, static_cast<int16_t>(record_size));
    show_record();  // upward call: the editor shows record 0 of the new file
    return first;
}

void purge_failed() {
    // USER.BBS was never touched; only the unfinished copy goes.
    close_both();
    if (temp_name[0] != '\0' && ::unlink(temp_name) != 0 && errno != ENOENT)
        std::fputs("Error removing user.tmp after a failed purge\n", stderr);
    put_string("\r\n\r\nERROR during Purge!  Aborting with no purge!\r\n");
    put_string("Possible Disk Full\r\n\r\n");
    end_session(30);
}
