// Whole-file rewrites (the user file's import and purge, an export, a program's
// colours): new contents written beside the old file, synced and put in its place
// by one rename, the old file kept as the backup where asked, so the file is a
// complete file at every moment; and the whole-file lock of the user file.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "fault.h"

// An open-file-description write lock on the whole file open for writing as fd,
// kept when another descriptor of the file closes; its error when it is not
// given (held_by_another: someone else holds a lock).
file_status lock_whole_file(int fd);
// Whether path still names the file open as fd. After another program put a
// new file in place by a rename, a lock or a write through fd would only reach
// the old file, which is now its backup.
struct [[nodiscard]] name_check {
    bool named = false;  // path names that file
    int error = 0;       // neither could be looked at (a name that is gone is no error: not named)
};
name_check still_named(int fd, const char* path);
// The same on the bytes [start, start + length) only (length 0: to the end):
// a writer of one record locks that record's bytes, so that it and a writer of
// the whole file never write at once.
file_status lock_range(int fd, off_t start, off_t length);
// Gives back what lock_range or lock_whole_file took on this descriptor.
void unlock_range(int fd, off_t start, off_t length);
// Whether a failed lock's error means that another program holds a lock there.
[[nodiscard]] bool held_by_another(int error);

// The file a path names, as an absolute path with the links followed, so that a
// rewrite leaves a link a link; a last name not there yet is taken as it is. The
// error when it cannot be resolved (a dangling link among them).
path_result resolve_file(const std::string& path);

// The backup's path beside a user file: user.bbs keeps user.bak, where the BBS
// looks; every other NAME gets NAME.bak, so no two files share one. Empty for a
// file named "user", whose NAME.bak is user.bbs's.
std::string backup_path_of(const std::string& real_path);
// The refusal of a rewrite that keeps a backup, for a file (path as the user
// gave it) whose name gives none: the one wording of every writer.
std::string no_backup_name(const std::string& path);

// Whether name, a bare name, is one of the temporary files that a rewrite of the
// file named file_name (bare too) makes beside it: ".NAME.talvorin-XXXXXX".
bool is_temporary_of(const std::string& name, const std::string& file_name);
// Creates a temporary file of that pattern beside real_path for writing, named in
// temp, with old's mode and owner where it may (else owner_error says why), or
// without old the mode bits less the umask. It holds a lock on the whole
// temporary until closed: the mark of a live run. The error when it cannot be made.
fd_result create_temporary(const std::string& real_path, const struct stat* old, std::string* temp, int* owner_error,
                           mode_t bits = 0666);
// Removes the temporaries of real_path that a killed run of ours left: regular
// files of the pattern on which no process holds a lock. Returns how many it removed.
size_t remove_stale_temporaries(const std::string& real_path);

// The old file's second name while a replace runs: ".NAME.talvorin-bak-INO",
// INO the inode of the new file that is to take NAME. After a kill it tells a
// replace that happened (NAME is that inode now) from one that did not, for a
// hard link and a copy alike.
std::string pending_backup_path(const std::string& real_path, unsigned long long new_inode);
// Whether name (bare) is such a pending backup of file_name (bare); its INO in new_inode.
bool is_pending_backup_of(const std::string& name, const std::string& file_name, unsigned long long* new_inode);

// What a writer found and did about the leftovers of a killed replace.
struct killed_replace {
    size_t temporaries = 0;  // unfinished copies removed
    size_t undone = 0;       // pending backups of a replace that never happened, removed
    size_t finished = 0;     // pending backups of a replace that happened, renamed to the backup
    std::string left;        // a pending backup that could not be dealt with ("" when none)
    int error = 0;           // why not
};
// Finishes or undoes what a killed replace of real_path left: for a writer
// holding the whole-file lock on the file that real_path names.
killed_replace finish_killed_replace(const std::string& real_path, const std::string& backup_path);
// The pending backups and stale temporaries of real_path there now, counted, for a
// command that writes nothing.
size_t killed_replace_leftovers(const std::string& real_path);

// Whether backup_path names the very file real_path names (one inode, two names,
// or a symbolic link to it): no backup then, and every write in place would change it too.
bool backup_is_the_file(const std::string& real_path, const std::string& backup_path);
// Makes backup_path a file of its own again: a synced copy of real_path put in
// its place by a rename, and the folder synced; the error when it cannot.
file_status separate_backup(const std::string& real_path, const std::string& backup_path);

// Another process that holds a file open, as /proc shows it.
struct file_holder {
    int pid = 0;
    std::string program;  // its command name
};
// What a look for other holders found: the processes, or, when error is not 0,
// that the look could not be made (its errno), so the holders are not known.
struct holders_seen {
    std::vector<file_holder> holders;
    int error = 0;
};
// The processes that hold the file open as fd open, by /proc/PID/fd, leaving out
// this one and Talvorin's own programs (the editor follows a replaced file; the
// tool's writers lock and look again). A process gone meanwhile, or another user's
// whose /proc/PID/fd we may not read, is missed without an error.
holders_seen other_holders(int fd);

// The folder a path lies in ("." for a bare name).
std::string folder_of(const std::string& path);
// Makes the folder's names (a link, a rename) durable; the error when it cannot.
file_status sync_folder(const std::string& folder);

// The steps of putting a new file in the place of the old one.
enum class place_step : unsigned char {
    none,           // done
    remove_backup,  // the backup's name is taken by something no rename may replace (a folder)
    link_backup,    // the old file could not get its pending backup name (a hard link)
    copy_backup,    // without hard links: the synced copy of the old file could not be made
    sync_folder,    // the folder could not be synced after the pending backup was made
    rename_new,     // the new file could not take the old one's name
    replaced,       // the name holds another file than the one read (another program's rename)
};
struct [[nodiscard]] place_result {
    place_step failed = place_step::none;
    int error = 0;        // the system's reason of the step that failed
    bool copied = false;  // the backup is a copy: the file system refused a hard link
    // Done, but the old file stays under its pending name (the rename to the
    // backup failed with backup_error); the next writer finishes it.
    std::string backup_left;
    int backup_error = 0;
    // Failed, and the old file's pending name could not be removed (pending_error
    // says why); the next writer removes it.
    std::string pending_left;
    int pending_error = 0;
    bool ok() const { return failed == place_step::none; }
};

// Puts the complete, synced file temp in the place of real_path. The old file gets
// a pending backup name first (a hard link, or a synced copy where links are
// refused), temp is renamed over real_path, then the pending backup over
// backup_path: at every moment both names hold a whole file, and two different
// ones. After a failure all is as it was; temp is left for whoever called it to remove.
// read_from, when given, is the file the new one was made from: a name that holds
// another by now (put there by another program's rename) is refused (replaced).
place_result put_in_place(const std::string& real_path, const std::string& backup_path, const std::string& temp,
                          const struct stat* read_from = nullptr);

// How replace_file makes the new file and what it keeps of the old one.
struct replace_options {
    // The old file kept as backup_path (the user file); false: the new file takes
    // the name by one rename and the old one goes (an export, a program file).
    bool keep_backup = true;
    // The new file's mode bits, less the umask, with the running user as owner
    // (an export: no wider than the user file); unset: the old file's mode and
    // owner, or 0666 less the umask without an old file.
    std::optional<mode_t> mode;
    // Refuse when the old file's owner cannot be kept, rather than warn: a
    // program file must not change hands with its set-user-ID bits.
    bool owner_required = false;
    // What the caller found at the name when it read the old file. Held to: a file
    // gone meanwhile is not made again (a program file is changed, never made), and
    // one that appeared meanwhile is not replaced (no lock of the caller guards it).
    enum class found : unsigned char { either, file, no_file };
    found before = found::either;
    // The file the new bytes were made from (its st_dev and st_ino count): the
    // replace is refused when the name holds another file by then, which another
    // program put there by a rename and whose change would be undone. Unset: not looked at.
    std::optional<struct stat> read_from;
};

// The step of replace_file that failed.
enum class replace_step : unsigned char {
    none,
    look,       // the old file could not be looked at, or is no regular file
    no_backup,  // its name gives no backup of its own
    create,     // the temporary could not be made
    owner,      // with owner_required: the old owner could not be given to it
    write,      // it could not be written in full
    sync,       // it could not be synced
    place,      // it could not take the file's name (put_in_place, or the rename)
};

// Whether the file at path holds exactly data: a replace by the same bytes would
// only cost the backup.
bool holds_already(const std::string& path, const unsigned char* data, size_t size);

struct [[nodiscard]] replace_result {
    bool replaced = false;
    bool unchanged = false;  // the file already held data byte for byte: nothing was done
    std::string error;       // when neither: what failed; the old file and its backup are as they were
    replace_step failed = replace_step::none;  // ... its step,
    int failed_error = 0;                      // ... and the system's reason
    std::string temp;        // the temporary's name, made or tried (removed now)
    std::string warning;     // when replaced: a later step that failed (the folder's sync)
    int folder_error = 0;    // when replaced: why the folder could not be synced (0: it was)
    std::string backup_left; // when replaced: the old file's pending name, which the backup's rename failed to take
    int temp_error = 0;      // when not replaced: temp could not be removed, and why (it is left)
    std::string pending_left;  // when not replaced: the old file's pending name, which could not be removed
    int pending_error = 0;     // ... why not
};

// Puts data in the place of the file at real_path (resolved) by a temporary beside
// it. Keeping a backup (its whole-file lock held when it exists): by put_in_place,
// and a file that holds data already is left as it is; no file there: no backup,
// and a file another writer put there meanwhile is never replaced. Without a
// backup, the stale temporaries of real_path are removed first.
replace_result replace_file(const std::string& real_path, const std::string& backup_path,
                            const unsigned char* data, size_t size, const replace_options& options = {});
