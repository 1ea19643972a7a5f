// talvorin-users purge: the editor's ! without a screen, for a BBS's scheduled
// event: the same file work by the same code, a line saying what was done, and
// with --dry-run the records it would remove, one a line, and nothing written.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "file_access.h"
#include "tool.h"
#include "userfile/file_replace.h"
#include "userfile/purge.h"
#include "userfile/user_file.h"

namespace {

// The exit code of a purge that failed with the user file as it was, as the editor's.
constexpr int purge_failed_code = 30;

struct purge_given {
    bool dry_run = false;  // --dry-run: list what would be done, write nothing
    bool force = false;    // --force: purge even while other processes hold the file open
    unsigned wait_seconds = 0;
};

std::string purge_failure(const std::string& file, const purge_result& r) {
    std::string reason = r.error != 0 ? ": " + reason_text(r.error) : "";
    switch (r.failed) {
        case purge_step::open_old: return "cannot open " + file + reason;
        case purge_step::locked: return "cannot lock " + file + reason;
        case purge_step::no_backup_name: return no_backup_name(file);
        case purge_step::create_new: return "cannot create the purged copy beside " + file + reason;
        case purge_step::read: return "cannot read " + file + reason;
        case purge_step::shrank: return file + " grew shorter while it was read";
        case purge_step::write: return "cannot write the purged copy (a full disk?)" + reason;
        case purge_step::replace: {
            // The step and its name: a backup's name taken by a folder is no fault of the file's.
            std::string backup = backup_shown(file, r.backup);
            switch (r.placing) {
                case place_step::remove_backup: return "cannot replace the old " + backup + reason;
                case place_step::link_backup: return "cannot link " + file + " for its backup" + reason;
                case place_step::copy_backup: return "cannot copy " + file + " for its backup" + reason;
                case place_step::sync_folder: return "cannot sync the folder " + folder_of(r.backup) + reason;
                case place_step::rename_new: return "cannot rename the purged copy to " + file + reason;
                case place_step::replaced:
                    return file + " was put in place by another program meanwhile; it was not replaced";
                case place_step::none: break;
            }
            return "cannot put the purged copy in the place of " + file + reason;
        }
        case purge_step::refused:
        case purge_step::none: break;
    }
    return "";
}

int run_purge(const global_options& global, const purge_given& opt) {
    const std::string& file = global.file;
    purge_options options;
    options.dry_run = opt.dry_run;
    options.list = opt.dry_run;
    options.keep_unchanged = true;
    options.may_replace = [&](int fd) { return may_replace(fd, file, opt.force, opt.wait_seconds, false); };
    purge_result r;
    lock_wait wait(opt.wait_seconds);
    do r = purge_user_file(file.c_str(), options);
    while (r.failed == purge_step::locked && wait.again(r.error));
    if (r.failed == purge_step::locked) return lock_refused(file, r.error);
    std::string shown = backup_shown(file, r.backup);
    // Done under the lock before anything else, so said whatever comes after.
    if (r.killed.finished > 0)
        warn("a killed purge or import had replaced " + file + " without its backup; " + shown +
             " was made the file before it first");
    if (!r.killed.left.empty())
        warn("cannot finish or undo what a killed run left: " + r.killed.left + ": " + reason_text(r.killed.error));
    if (r.failed == purge_step::refused) return 1;  // said by may_replace
    if (!r.ok()) {
        // A file that cannot be opened, or a dry run that only read: the file is
        // wrong, as for every other command. Exit 30 says that a purge began.
        if (opt.dry_run || r.failed == purge_step::open_old || r.failed == purge_step::no_backup_name)
            return fail(purge_failure(file, r) + "; nothing written");
        std::string what = "purge failed: " + purge_failure(file, r) + "; nothing purged, ";
        // The killed run's backup was put in place before this purge began.
        what += r.killed.finished > 0 ? file + " as it was, " + shown + " the file before the killed run"
                                      : file + " and " + shown + " as they were";
        fail(what);
        if (r.temp_left) warn(r.temp + " could not be removed: " + reason_text(r.temp_error));
        if (!r.pending_left.empty()) warn(pending_left_text(r.pending_left, r.pending_error));
        return purge_failed_code;
    }
    if (r.partial_bytes > 0)
        warn("a partial record of " + std::to_string(r.partial_bytes) + " bytes at the end of " + file +
             (opt.dry_run ? " would be left out" : " was left out; " + shown + " keeps it"));
    if (r.owner_error != 0) warn("the purged " + file + " could not keep its owner: " + reason_text(r.owner_error));
    if (opt.dry_run && r.backup_was_the_file)
        warn(shown + " is the same file as " + file + " (two names of one file), so it is no backup; the next purge " +
             "or import makes it a backup again");
    if (opt.dry_run) {
        size_t left = killed_replace_leftovers(resolve_file(file).path);
        if (left > 0)
            warn(std::to_string(left) + (left == 1 ? " file" : " files") + " left by a killed purge or import beside " +
                 file + "; the next purge, import, restore or mark-old finishes or removes them");
    }
    if (!opt.dry_run && !r.unchanged) warn_of_other_names(file, r.backup);
    if (!r.backup_left.empty())
        warn("the old file could not take the name " + shown + " (" + reason_text(r.backup_error) + "); it is " +
             r.backup_left + ", which the next purge or import makes " + shown);
    if (r.folder_error != 0)
        warn("the folder could not be synced (" + reason_text(r.folder_error) + "): the rename may not survive a power cut");

    if (opt.dry_run) {
        fd_result opened = open_regular(file.c_str(), O_RDONLY);
        if (!opened) return fail("cannot open " + file + ": " + reason_text(opened.error));
        bool listed = print_records(opened.fd, file, r.dropped);
        ::close(opened.fd);
        std::printf("%s: %s would be purged, %u kept; nothing written (dry run)\n", file.c_str(),
                    records_text(r.purged).c_str(), static_cast<unsigned>(r.kept));
        return listed ? 0 : 1;
    }
    // The tool opens nothing again after the purge, so the editor's exit code 20
    // (the purged file cannot be opened) has no counterpart here.
    if (r.separate_error != 0) warn("cannot make " + shown + " a file of its own: " + reason_text(r.separate_error));
    if (r.unchanged) {
        std::string rest = r.backup_separated      ? file + " left as it was, " + shown +
                                                         " (the same file as it) is a copy of its own now"
                           : r.killed.finished > 0 ? file + " left as it was, " + shown + " the file before the killed run"
                                                   : file + " and " + shown + " left as they were";
        std::printf("%s: 0 records purged, %u kept; %s\n", file.c_str(), static_cast<unsigned>(r.kept), rest.c_str());
        return 0;
    }
    note_changed(file);
    std::printf("%s: %s purged, %u kept; the old file is %s\n", file.c_str(), records_text(r.purged).c_str(),
                static_cast<unsigned>(r.kept), r.backup_left.empty() ? shown.c_str() : r.backup_left.c_str());
    return 0;
}

command_run setup_purge(CLI::App& c) {
    auto opt = std::make_shared<purge_given>();
    c.add_flag("--dry-run", opt->dry_run, "list the deleted records that would be removed; write nothing");
    add_wait_option(c, &opt->wait_seconds);
    c.add_flag("--force", opt->force,
               "purge even while other processes hold the file open (they go on with the old file)");
    return [opt](const global_options& global) { return run_purge(global, *opt); };
}

}  // namespace

const tool_command purge_command{
    "purge", "removes the records marked deleted, as the editor's ! (the old file is kept as the backup)", setup_purge};
