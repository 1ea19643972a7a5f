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
    unsigned wait_seconds = 0;
};

std::string purge_failure(const std::string& file, const purge_result& r) {
    errno = r.error;
    std::string reason = r.error != 0 ? ": " + errno_text() : "";
    switch (r.failed) {
        case purge_step::open_old: return "cannot open " + file + reason;
        case purge_step::locked: return "cannot lock " + file + reason;
        case purge_step::no_backup_name:
            return file + " has no backup name of its own (user.bak is user.bbs's backup): rename the file";
        case purge_step::create_new: return "cannot create the purged copy beside " + file + reason;
        case purge_step::read: return "cannot read " + file + reason;
        case purge_step::shrank: return file + " grew shorter while it was read";
        case purge_step::write: return "cannot write the purged copy (a full disk?)" + reason;
        case purge_step::replace: {
            // The step and its name: a backup's name taken by a folder is no fault of the file's.
            std::string backup = backup_shown(file, r.backup);
            switch (r.placing) {
                case place_step::remove_backup: return "cannot remove the old " + backup + reason;
                case place_step::link_backup: return "cannot link " + file + " as " + backup + reason;
                case place_step::rename_old: return "cannot rename " + file + " to " + backup + reason;
                case place_step::sync_folder:
                case place_step::rename_new:
                case place_step::none: break;
            }
            return "cannot put the purged copy in the place of " + file + reason;
        }
        case purge_step::none: break;
    }
    return "";
}

int run_purge(const global_options& global, const purge_given& opt) {
    const std::string& file = global.file;
    purge_options options;
    options.dry_run = opt.dry_run;
    options.list = opt.dry_run;
    purge_result r;
    lock_wait wait(opt.wait_seconds);
    do r = purge_user_file(file.c_str(), options);
    while (r.failed == purge_step::locked && wait.again(r.error));
    if (r.failed == purge_step::locked) return lock_refused(file, r.error);
    if (!r.ok()) {
        // A file that cannot be opened, or a dry run that only read: the file is
        // wrong, as for every other command. Exit 30 says that a purge began.
        if (opt.dry_run || r.failed == purge_step::open_old || r.failed == purge_step::no_backup_name)
            return fail(purge_failure(file, r) + "; nothing written");
        std::string what = "purge failed: " + purge_failure(file, r);
        if (r.restore_failed) {
            what += "; " + file + " is now " + backup_shown(file, r.backup) + ": rename it back";
        } else {
            what += "; nothing purged, " + file + " as it was";
        }
        if (r.temp_left) what += "; " + r.temp + " could not be removed";
        fail(what);
        return purge_failed_code;
    }
    auto warn = [](const std::string& what) { std::fprintf(stderr, "%s: warning: %s\n", program_name, what.c_str()); };
    if (r.partial_bytes > 0)
        warn("a partial record of " + std::to_string(r.partial_bytes) + " bytes at the end of " + file +
             (opt.dry_run ? " would be left out" : " was left out; " + backup_shown(file, r.backup) + " keeps it"));
    if (r.owner_lost) warn("the purged " + file + " could not keep its owner");
    if (!opt.dry_run) warn_of_other_names(file, r.backup);
    if (r.folder_unsynced) warn("the folder could not be synced: the rename may not survive a power cut");

    if (opt.dry_run) {
        int fd = open_regular(file.c_str(), O_RDONLY);
        if (fd < 0) return fail("cannot open " + file + ": " + errno_text());
        print_records(fd, r.dropped);
        ::close(fd);
        std::printf("%s: %s would be purged, %u kept; nothing written (dry run)\n", file.c_str(),
                    records_text(r.purged).c_str(), static_cast<unsigned>(r.kept));
        return 0;
    }
    // The tool opens nothing again after the purge, so the editor's exit code 20
    // (the purged file cannot be opened) has no counterpart here.
    std::printf("%s: %s purged, %u kept; the old file is %s\n", file.c_str(), records_text(r.purged).c_str(),
                static_cast<unsigned>(r.kept), backup_shown(file, r.backup).c_str());
    return 0;
}

command_run setup_purge(CLI::App& c) {
    auto opt = std::make_shared<purge_given>();
    c.add_flag("--dry-run", opt->dry_run, "list the deleted records that would be removed; write nothing");
    add_wait_option(c, &opt->wait_seconds);
    return [opt](const global_options& global) { return run_purge(global, *opt); };
}

}  // namespace

const tool_command purge_command{
    "purge", "removes the records marked deleted, as the editor's ! (the old file is kept as the backup)", setup_purge};
