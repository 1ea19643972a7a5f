// talvorin-users mark-old DAYS: the editor's O without a screen: the users with
// no credit not seen for more than DAYS days get the deletion mark, in place.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "file_access.h"
#include "platform/platform.h"
#include "tool.h"
#include "userfile/file_replace.h"
#include "userfile/old_users.h"
#include "userfile/user_file.h"

namespace {

struct mark_old_given {
    int days = 0;          // DAYS
    bool dry_run = false;  // --dry-run: list what would be done, write nothing
    unsigned wait_seconds = 0;
};

// The marks go into the file in place, as the editor's O writes them, never
// through a copy: a BBS running its event may hold the file open, and a rename
// would leave it writing into the old file.
int run_mark_old(const global_options& global, const mark_old_given& opt) {
    const std::string& file = global.file;
    user_file f;
    if (!open_for_marks(file, opt.dry_run, opt.wait_seconds, &f)) return 1;
    std::string real = resolve_file(file).path;
    if (!opt.dry_run && !real.empty()) finish_killed_run(file, real);
    if (!real.empty()) warn_of_backup_state(file, real, !opt.dry_run);

    old_users_options options;
    options.days = static_cast<uint16_t>(opt.days);
    get_date(options.today);
    options.dry_run = opt.dry_run;
    options.list = opt.dry_run;
    // What the dry run lists is what the run marks: a record marked already is neither.
    options.skip_marked = true;
    // Every whole record, as list and purge see them: past the 65,535 that the
    // editor's 16-bit numbers reach, too.
    old_users_result r = scan_old_users(f.fd, f.count, options);
    if (r.locked) {
        (void)close_user_file(f);
        return lock_refused(file, r.error);
    }
    bool listed = !opt.dry_run || print_records(f.fd, file, r.records);
    // A mark the system kept back to write later may fail only here.
    const int sync_error = opt.dry_run || ::fsync(f.fd) == 0 ? 0 : errno;
    file_status closed = close_user_file(f);
    const int kept_back = sync_error != 0 ? sync_error : closed.error;

    if (opt.dry_run) {
        put_out(file + ": " + records_text(r.marked) + " would be marked as deleted; nothing written (dry run)\n");
    } else {
        if (r.marked > r.unwritten) note_changed(file);
        put_out(file + ": " + records_text(r.marked) + " marked as deleted\n");
    }
    int code = 0;
    if (r.unwritten > 0) code = fail(std::to_string(r.unwritten) + " marks not written: " + reason_text(r.write_error));
    if (r.unread > 0) code = fail(std::to_string(r.unread) + " records not read: " + reason_text(r.read_error));
    if (kept_back != 0) code = fail("the marks may not have reached " + file + ": " + reason_text(kept_back));
    if (!listed) code = 1;  // each record not read was said as it was listed
    return code;
}

command_run setup_mark_old(CLI::App& c) {
    auto opt = std::make_shared<mark_old_given>();
    add_number(c, "DAYS", "DAYS", 0, 65535, [opt](int64_t n) { opt->days = static_cast<int>(n); },
               "mark users whose last call lies more than DAYS days back (0 to 65535)")
        ->required();
    c.add_flag("--dry-run", opt->dry_run, "list the users that would be marked; write nothing");
    add_wait_option(c, &opt->wait_seconds);
    return [opt](const global_options& global) { return run_mark_old(global, *opt); };
}

}  // namespace

const tool_command mark_old_command{
    "mark-old", "marks as deleted the users with no credit not seen for more than DAYS days, as the editor's O",
    setup_mark_old};
