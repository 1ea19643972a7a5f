// talvorin-users add FIELD=VALUE...: one new user appended, with the editor's
// new-record defaults and date stamp, as its Create does, under the whole-file lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_access.h"
#include "record_access.h"
#include "tool.h"
#include "userfile/field_value.h"
#include "userfile/new_record.h"
#include "userfile/user_file.h"

namespace {

struct add_given {
    std::vector<std::string> args;  // FIELD=VALUE...
    bool force = false;             // --force: a name already there, a last_on mark-old cannot read
    unsigned wait_seconds = 0;
};

// The new record built from the defaults and the values, before the file is
// locked; false with the exit code in *code when a value is refused (said).
bool new_record_of(const global_options& global, const add_given& opt, unsigned char* rec, std::string* name,
                   int* code) {
    const std::string& file = global.file;
    std::vector<named_value> values;
    if (!named_values_of(opt.args, file, &values, code)) return false;
    const named_value* given = nullptr;
    for (const named_value& v : values)
        if (v.name == "name") given = &v;
    if (given == nullptr || given->value.empty()) {
        *code = fail("a new user needs a name: give name=NAME; " + file + " not changed");
        return false;
    }
    std::memset(rec, 0, record_size);
    char stamp[24];
    date_stamp_now(stamp);
    set_new_record_defaults(rec, stamp, !global.fido);
    bool unreadable_last_on = false;
    if (std::optional<value_fault> fault = set_named_values(values, rec, &unreadable_last_on)) {
        *code = value_refused(fault->field, fault->what, file);
        return false;
    }
    if (unreadable_last_on && !opt.force) {
        *code = unreadable_last_on_refused(rec, file);
        return false;
    }
    name->assign(reinterpret_cast<const char*>(rec + name_field.offset), field_text_length(rec, name_field));
    return true;
}

// Appends rec through a descriptor of its own in append mode, so that it lands
// at the end even when a BBS that takes no lock appends at the same moment.
// The record's number, or -1 (said).
int64_t append_at_end(user_file& f, const unsigned char* rec, const std::string& file) {
    fd_result appending = open_regular(f.path.c_str(), O_WRONLY | O_APPEND);
    if (!appending)
        return fail("cannot open " + file + " for writing: " + reason_text(appending.error) + "; nothing added"), -1;
    const int fd = appending.fd;
    struct stat held {}, opened {};
    int look_error = ::fstat(f.fd, &held) == 0 ? 0 : errno;
    if (look_error == 0 && ::fstat(fd, &opened) != 0) look_error = errno;
    if (look_error != 0) {
        ::close(fd);
        return fail("cannot look at " + file + ": " + reason_text(look_error) + "; nothing added"), -1;
    }
    if (held.st_ino != opened.st_ino || held.st_dev != opened.st_dev) {
        ::close(fd);
        return fail(file + " was replaced by another program meanwhile; nothing added"), -1;
    }
    io_result put = write_full(fd, rec, record_size);
    off_t end = ::lseek(fd, 0, SEEK_CUR);
    const int end_error = end < 0 ? errno : 0;
    if (!put) {
        // Only this run's part is taken back, and only while it is the file's end.
        const off_t part = static_cast<off_t>(put.count);
        struct stat now {};
        if (part > 0 && end >= part && ::fstat(fd, &now) == 0 && now.st_size == end) (void)::ftruncate(fd, end - part);
        ::close(fd);
        return fail("cannot append to " + file + ": " + reason_text(put.error) + "; nothing added"), -1;
    }
    const int sync_error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (end < 0) {
        // Appended all the same: said so, or a script would add the user again.
        return fail("\"" + name_shown(rec) + "\" was appended to " + file + ", but its number cannot be told: " +
                    reason_text(end_error) + (sync_error == 0 ? "" : "; it may not have reached the disk either")),
               -1;
    }
    off_t at = end - static_cast<off_t>(record_size);
    if (sync_error != 0) {
        // Said with its number: added again, the user would be there twice.
        return fail(record_shown(static_cast<uint32_t>(at / record_size), rec) + " was appended to " + file +
                    ", but may not have reached the disk: " + reason_text(sync_error)),
               -1;
    }
    if (at % record_size != 0)
        warn("the new record starts at byte " + std::to_string(at) + ", off the 180-byte grid: another program "
             "appended part of a record at the same moment (check finds it)");
    return at / record_size;
}

int run_add(const global_options& global, const add_given& opt) {
    const std::string& file = global.file;
    if (opt.args.empty()) return usage_fail("add: give FIELD=VALUE..., name=NAME among them; the fields are " + known_field_names());
    unsigned char rec[record_size];
    std::string name;
    int code = 1;
    if (!new_record_of(global, opt, rec, &name, &code)) return code;

    user_file f;
    if (!open_for_marks(file, false, opt.wait_seconds, &f)) return 1;
    struct closer {
        user_file& f;
        ~closer() { (void)close_user_file(f); }
    } closing{f};
    // A BBS that takes no lock may be in the middle of appending a record (the
    // size grows a page at a time): its end is given a moment, or the wait.
    user_file_image image;
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    const auto waited = std::chrono::steady_clock::now() + std::chrono::seconds(opt.wait_seconds);
    for (;;) {
        if (!read_image(f, &image))
            return fail("cannot read " + file + ": " + reason_text(f.failed.error) + "; nothing added");
        auto now = std::chrono::steady_clock::now();
        if (image.partial == 0 || (now >= settle && now >= waited)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (image.partial > 0)
        return fail(file + " ends in a partial record of " + std::to_string(image.partial) +
                    " bytes (a user being added by the BBS?); a record behind it would lie off the 180-byte grid; "
                    "nothing added (try again; a purge mends a broken end)");
    if (image.records >= max_records)
        return fail(file + " holds " + records_text(static_cast<uint32_t>(image.records)) +
                    ", the most that the editor's and the BBS's 16-bit numbers reach; nothing added");
    if (!opt.force)
        for (size_t i = 0; i < image.records; ++i)
            if (same_name_folded(image.record(i), name))
                return fail("the name \"" + name_shown(rec) + "\" is already " +
                            record_shown(static_cast<uint32_t>(i), image.record(i)) + " of " + file +
                            (is_deleted(image.record(i)) ? ", marked as deleted" : "") +
                            " (A to Z in either case); nothing added (--force to add it anyway)");
    int64_t number = append_at_end(f, rec, file);
    if (number < 0) return 1;
    note_changed(file);
    put_out(record_shown(static_cast<uint32_t>(number), rec) + " added to " + file + "\n");
    return 0;
}

command_run setup_add(CLI::App& c) {
    auto opt = std::make_shared<add_given>();
    c.add_option("FIELD=VALUE", opt->args, "the new user's fields as the export names and writes them; name=NAME is needed")
        ->type_name("");
    c.add_flag("--force", opt->force, "add a name that the file holds already, or a last_on that mark-old cannot read");
    add_wait_option(c, &opt->wait_seconds);
    return [opt](const global_options& global) { return run_add(global, *opt); };
}

}  // namespace

const tool_command add_command{"add", "appends a new user with the editor's new-record defaults, as its Create",
                               setup_add};
