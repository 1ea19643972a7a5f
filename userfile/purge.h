// The purge of deleted records: the user file rewritten without them, the old file
// kept as its backup beside it (USER.BAK for USER.BBS). File work only: it draws
// and ends nothing and says what happened, for the editor's ! and a tool.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "file_replace.h"

// The step of a purge that failed.
enum class purge_step : uint8_t {
    none,            // nothing failed: the purge was done
    open_old,        // the user file could not be found or opened, or is no regular file
    locked,          // the user file could not be locked: another program holds a lock on it
    no_backup_name,  // the file's name gives no backup of its own (a file named "user"): nothing done
    create_new,      // the copy could not be created beside it
    read,            // a read of the user file failed
    shrank,          // the user file grew shorter while it was read
    write,           // a write, the sync or the close of the copy failed (a full disk)
    replace,         // the backup could not be made, or the copy could not take the file's place
    refused,         // the may_replace given said no (another process holds the file open)
};

struct purge_options {
    bool dry_run = false;  // only read and count: nothing is locked, created, written, renamed or removed
    bool list = false;     // the numbers of the records that go, in purge_result::dropped
    // A file with no record to purge (and no partial record) is left as it is,
    // its backup too: no copy, no rename.
    bool keep_unchanged = false;
    // Asked under the lock, before the copy, with the file's descriptor: false stops
    // the purge (failed: refused) with nothing done. It may give the lock back and
    // take it again on that descriptor; the file is then counted again.
    std::function<bool(int fd)> may_replace;
};

struct [[nodiscard]] purge_result {
    purge_step failed = purge_step::none;
    int error = 0;               // the system's reason (errno) of the step that failed
    uint32_t kept = 0;           // records in the purged file (in a dry run: that would be)
    uint32_t purged = 0;         // deleted records left out
    uint32_t partial_bytes = 0;  // bytes of a partial record at the end: left out, kept in the backup
    std::vector<uint32_t> dropped;  // with list: the numbers of the records left out, in order
    std::string backup;             // the backup's path beside the real file (backup_path_of); "" when unknown
    std::string temp;               // with temp_left: the temporary file left behind
    // Steps that failed without stopping the purge or its clean-up.
    int owner_error = 0;           // why the purged file could not be given the old file's owner (0: it was)
    int folder_error = 0;          // why the folder's new names could not be synced (0: they were)
    bool temp_left = false;        // after a failure, the temporary copy could not be removed
    int temp_error = 0;            // ... why not
    std::string pending_left;      // after a failure, the old file's second name that could not be removed
    int pending_error = 0;         // ... why not
    // With keep_unchanged, or after a killed run was finished: nothing to purge,
    // both files left as they were.
    bool unchanged = false;
    bool backup_was_the_file = false;  // the backup was one file with the user file (two names of one inode)
    bool backup_separated = false;     // ... and, the file left unchanged, it is a copy of its own now
    int separate_error = 0;            // ... or why it could not be made one
    bool copied = false;               // the backup is a copy: the file system refused a hard link
    std::string backup_left;           // done, but the old file kept this pending name (backup_error says why)
    int backup_error = 0;
    killed_replace killed;             // what a killed replace had left, finished or undone first
    place_step placing = place_step::none;  // with failed: replace, the step of putting it in place that failed
    bool ok() const { return failed == purge_step::none; }
};

// Purges the file that path names (a link followed), locked until a synced copy of
// its live records takes its name and the old file is the backup (another's lock:
// failed, locked). A failure leaves it and its backup as they were; a purge
// leaves any descriptor already open on the file reading the backup.
purge_result purge_user_file(const char* path, const purge_options& options = {});
