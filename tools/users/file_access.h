// The user file as the commands of talvorin-users read and write it: read whole,
// locked for a rewrite (waiting for another program's lock as --wait allows) or
// for marks in place, rewritten with its backup, and the lines that say so.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "userfile/record.h"
#include "userfile/user_file.h"

// ---- The user file, read whole ----
struct user_file_image {
    std::vector<unsigned char> bytes;
    size_t records = 0;  // whole records
    size_t partial = 0;  // bytes of a trailing partial record
    const unsigned char* record(size_t i) const { return bytes.data() + i * record_size; }
};

// The file at path whole, opened for reading only; false when it cannot be
// opened or read (said).
bool load_user_file(const std::string& path, user_file_image* image);
// The open file f whole, as large as it is now; false when its size or its
// bytes cannot be read (f.failed says why).
bool read_image(user_file& f, user_file_image* image);

// ---- Waiting for the lock ----
// --wait SECONDS on a writing command, into *seconds: the lock of the editor or
// another tool saving is tried again every 50 ms, so a nightly job does not fail.
void add_wait_option(CLI::App& c, unsigned* seconds);

class lock_wait {
public:
    explicit lock_wait(unsigned seconds);
    // After a lock refused with error: true, after a pause, when it is another
    // program's lock and the wait is not over yet.
    bool again(int error) const;

private:
    std::chrono::steady_clock::time_point end_;
};

// A lock on path that was not given for the reason error: said, ending in
// what was not written; exit 1.
int lock_refused(const std::string& path, int error, const std::string& not_written = "nothing written");

// The user file, locked for a rewrite: taken before the new contents are made, so
// that no other Talvorin process writes it in between, and held until the new
// file is in place.
struct locked_file {
    std::string path;  // as given
    std::string real;  // symbolic links followed
    user_file file;    // the old file by its real path, holding the lock; fd -1 when there is none yet
    unsigned wait_seconds = 0;  // --wait, for the processes that hold the file open too
    ~locked_file();
};

// Locks the file at path for a rewrite, waiting up to wait_seconds for another
// program's lock; a file that does not exist yet is no failure (fd -1). False
// when it cannot be locked (said).
bool lock_user_file(const std::string& path, unsigned wait_seconds, locked_file* lf);
// Opens the file at path for marks in place, into f, counted: for reading only
// on a dry run, else for writing and locked (open_locked). False when it cannot
// be had (said; exit 1).
bool open_for_marks(const std::string& path, bool dry_run, unsigned wait_seconds, user_file* f);

// ---- Writing the user file ----
// The backup (backup_path_of the real file) as the user knows it: in the
// folder as given in the path when the file lies there (no link to elsewhere),
// else its full path.
std::string backup_shown(const std::string& path, const std::string& backup);
// The warning for the old file's second name that a failed replace could not
// remove (its reason error): the next writer removes it.
std::string pending_left_text(const std::string& pending, int error);
// After a rewrite that kept the old file as backup: warns when another name
// of the old file (a hard link) still names it, and not the new one.
void warn_of_other_names(const std::string& shown, const std::string& backup);
// Before the file at path, locked through fd, is replaced: the other processes that
// hold it open would go on writing into the old file, so each is named and the
// replace refused (said); with force they are only warned of. Waiting up to
// wait_seconds for them to close it, the lock is given back between looks (a BBS
// may be waiting for it with the file open) and taken again; with same_bytes, a
// file that changed meanwhile is refused too, as what was made from it is stale.
bool may_replace(int fd, const std::string& path, bool force, unsigned wait_seconds, bool same_bytes);
// Under the whole-file lock on real: finishes or undoes what a killed replace
// left, saying what it finished; how many pending backups it made the backup.
size_t finish_killed_run(const std::string& path, const std::string& real);
// For a command that writes in place or nothing: says when the backup is the
// user file under a second name, or a killed replace left its work.
void warn_of_backup_state(const std::string& path, const std::string& real, bool writes);
// Puts bytes (records whole records) in the place of the locked file and says
// so on standard output; bytes the file holds already leave it and its backup as
// they are. False when it could not (said). force: replace even while other
// processes hold the file open.
bool write_user_file(const locked_file& lf, const std::vector<unsigned char>& bytes, size_t records, bool force);

// The records numbered in numbers, read from fd: "number name", as list
// numbers them. A record the file no longer holds shows its number only; one
// that cannot be read too, said with the reason (path names the file): false.
bool print_records(int fd, const std::string& path, const std::vector<uint32_t>& numbers);
