// The purge of deleted records: the user file rewritten without them, the file
// as it was kept as its backup beside it (USER.BAK for USER.BBS). Only the file work: it draws nothing and
// ends nothing, and says what happened; the editor's "!" asks, shows and ends
// the program as it must, and a tool may run it with a dry run.
#pragma once
#include <cstdint>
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
};

struct purge_options {
    bool dry_run = false;  // only read and count: nothing is locked, created, written, renamed or removed
    bool list = false;     // the numbers of the records that go, in purge_result::dropped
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
    bool owner_lost = false;       // the purged file could not be given the old file's owner
    bool folder_unsynced = false;  // the folder's new names could not be synced
    bool temp_left = false;        // after a failure, the temporary copy could not be removed
    bool restore_failed = false;   // after a failure without hard links, the backup could not take its name back
    place_step placing = place_step::none;  // with failed: replace, the step of putting it in place that failed
    bool ok() const { return failed == purge_step::none; }
};

// Purges the user file named path. It first takes a write lock on the whole
// file (an open-file-description lock) and holds it until the purged file has
// taken its place, so that no other Talvorin process writes a record into the
// old file meanwhile; a lock held by another program stops it before anything
// is done (failed: locked). A symbolic link is followed: the file that it names
// is purged in its own folder, where its backup (backup_path_of the real name:
// "user.bak" for "user.bbs") and the copy (a unique temporary name,
// create_temporary) are made, and the link stays a link; temporaries that a
// killed run left there are removed once the lock is held. The copy holds the
// whole records that are not deleted, in their order, and is synced before it
// takes the file's name, so the path names a complete file at every moment:
// the old one or the purged one. The file itself is never removed or renamed.
// After a failure the file is as it was (an older backup may be gone) and the
// copy is removed.
//
// The caller's own handles of the file still name the old file, now the
// backup: it opens the path again after a purge that was done.
purge_result purge_user_file(const char* path, const purge_options& options = {});
