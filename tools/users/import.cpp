// talvorin-users import FILE: a new user file from an export, refused when it
// would undo what changed in the file since the export.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "file_access.h"
#include "tool.h"
#include "userfile/file_replace.h"
#include "userfile/import.h"
#include "userfile/new_record.h"
#include "userfile/record.h"
#include "userfile/user_file.h"

namespace {

struct import_given {
    std::string input;   // "-": standard input
    std::string format;  // empty: by the name's extension
    bool force = false;  // --force: import over changes made since the export
    unsigned wait_seconds = 0;
};

// The name of a record's bytes, as the listing shows it.
std::string name_in(const unsigned char* rec) { return text_shown(rec, name_field, name_field.size, false); }

// Where an input record stands: "users.csv: line 4, record 2".
std::string input_place(const std::string& input, const import_result& in, size_t i) {
    import_fault at{in.origins[i].line, i, "", ""};
    std::string text = import_fault_text(input, at);
    return text.substr(0, text.size() - 2);
}

// The records of the file now that the import would undo (by the BBS since the
// export, say), each named on standard error. True when there are none. The
// lock is held, so nothing changes meanwhile.
bool unchanged_since_export(const std::string& file, const std::string& input, const user_file_image& now,
                            const import_result& in) {
    std::vector<change_since_export> changes = changes_since_export(in, now.bytes.data(), now.records);
    if (changes.empty()) return true;
    size_t undone = 0, uncompared = 0;
    for (const change_since_export& c : changes) {
        std::string head = file + ": record " + std::to_string(c.number);
        std::string of_file = "record " + std::to_string(c.number) + " of " + file;
        const unsigned char* there = c.number < now.records ? now.record(c.number) : nullptr;
        switch (c.what) {
            case change_since_export::gone: {
                std::string holds = now.records == 0 ? "no record" : "records 0 to " + std::to_string(now.records - 1);
                fail(head + " (" + name_in(in.origins[c.input_record].raw) + " in " + input + ") is not in the file, which holds " + holds);
                break;
            }
            case change_since_export::changed: {
                // After a purge the number is someone else's: both are named.
                std::string then = name_in(in.origins[c.input_record].raw), is = name_in(there);
                fail(head + (then == is ? " (" + is + ")" : " (" + then + " in " + input + ", " + is + " now)") +
                     " changed since the export");
                break;
            }
            case change_since_export::added:
                fail(head + " (" + name_in(there) + ") added since the export (or left out of " + input + ")");
                break;
            case change_since_export::unmatched:
                fail(head + " (" + name_in(there) + ") is in no raw of " + input +
                     ", which has no numbers: changed or added since the export, or left out of it");
                break;
            case change_since_export::taken:
                fail(input_place(input, in, c.input_record) + ": a new record numbered " + std::to_string(c.number) +
                     ", but " + of_file + " (" + name_in(there) + ") was added since the export");
                break;
            case change_since_export::uncompared:
                fail(input_place(input, in, c.input_record) + ": number " + std::to_string(c.number) +
                     " has no raw to compare with " + of_file + " (" + name_in(there) + ")");
                ++uncompared;
                continue;
        }
        ++undone;
    }
    if (undone > 0)
        fail(input + ": " + records_text(static_cast<uint32_t>(undone)) + " of " + file +
             " changed or added since the export would be undone; " + file +
             " not changed (export again, or --force to import anyway)");
    if (uncompared > 0)
        fail(input + ": " + records_text(static_cast<uint32_t>(uncompared)) +
             " with a number but no raw cannot be compared with " + file + ", and would undo what changed since the export; " +
             file + " not changed (keep the raw column, leave number out of new records, or --force to apply the fields over the records as they are now)");
    return false;
}

// The records that set a last_on the old-users rule cannot read, named; true when none.
bool readable_last_ons(const std::string& file, const std::string& input, const import_result& in) {
    size_t odd = 0;
    for (size_t i = 0; i < in.origins.size(); ++i)
        if (in.origins[i].unreadable_last_on) {
            fail(input_place(input, in, i) + ", field last_on: " + "\"" + text_shown(in.bytes.data() + i * record_size, last_on_field, last_on_field.size, false, false) + "\"" +
                 " is no date that mark-old can read (dd Mmm yy)");
            ++odd;
        }
    if (odd == 0) return true;
    fail(input + ": " + records_text(static_cast<uint32_t>(odd)) +
         " would look as if last called in 1900, and the next mark-old would mark them; " + file +
         " not changed (write the date as dd Mmm yy, or --force to import anyway)");
    return false;
}

// All of fd from its position on, at most most bytes, *over when there was
// more; the reason when a read failed.
file_status read_whole(int fd, size_t most, std::vector<unsigned char>* out, bool* over) {
    unsigned char buf[1 << 16];
    for (;;) {
        io_result n = read_full(fd, buf, sizeof buf);
        if (!n) return {n.error};
        out->insert(out->end(), buf, buf + n.count);
        if (out->size() > most) {
            *over = true;
            return {};
        }
        if (n.count < sizeof buf) return {};
    }
}

const std::string too_large =
    " is larger than any export of 65535 records could be (" + std::to_string((import_most_bytes + (1 << 20) - 1) >> 20) + " MiB)";

// The input whole, read before the user file is locked: a pipe or a person
// typing may take their time. A device other than a terminal (/dev/zero) never
// ends, and nothing larger than an export can be is read whole.
bool read_input(const std::string& input, std::string* text) {
    const bool standard = input == "-";
    const std::string shown = standard ? "standard input" : input;
    int fd = standard ? 0 : ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    const int open_error = fd < 0 ? errno : 0;
    if (fd < 0) return fail("cannot open " + input + ": " + reason_text(open_error) + "; nothing written"), false;
    struct Closer {
        int fd;
        ~Closer() { if (fd > 0) ::close(fd); }
    } closer{fd};
    const int mode = ::fcntl(fd, F_GETFL);
    const int mode_error = mode < 0 ? errno : 0;
    if (mode_error == EBADF || (mode >= 0 && (mode & O_ACCMODE) == O_WRONLY))
        return fail(shown + " cannot be read (it is closed); nothing written"), false;
    if (mode < 0) return fail("cannot read " + shown + ": " + reason_text(mode_error) + "; nothing written"), false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        return fail("cannot read " + shown + ": " + reason_text(error) + "; nothing written"), false;
    }
    if ((S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) && !::isatty(fd))
        return fail(shown + " is a device, not an export; nothing written"), false;
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > import_most_bytes)
        return fail(shown + too_large + "; nothing written"), false;
    std::vector<unsigned char> bytes;
    if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<size_t>(st.st_size));
    bool over = false;
    if (file_status read = read_whole(fd, import_most_bytes, &bytes, &over); !read)
        return fail("cannot read " + shown + ": " + reason_text(read.error) + "; nothing written"), false;
    if (over) return fail(shown + too_large + "; nothing written"), false;
    text->assign(bytes.begin(), bytes.end());
    return true;
}

int run_import(const global_options& global, const import_given& opt) {
    // The whole input is read and checked before the lock: while a pipe or a
    // person is slow, the BBS and the editor go on writing records.
    std::string text;
    if (!read_input(opt.input, &text)) return 1;
    std::string format = opt.format;
    if (format.empty()) format = csv_by_name(opt.input) ? "csv" : "json";
    const import_format as = format == "csv" ? import_format::csv : import_format::json;
    char stamp[24];
    date_stamp_now(stamp);
    import_options options;
    options.opus = !global.fido;
    options.stamp = stamp;
    options.file_later = opt.force;
    import_result in = import_records(text, as, options);
    if (in.fault) return fail(import_fault_text(opt.input, *in.fault) + "; " + global.file + " not changed");

    // Then the file as it is under the lock, which nothing changes until the new one stands.
    locked_file lf;
    if (!lock_user_file(global.file, opt.wait_seconds, &lf)) return 1;
    user_file_image now;
    if (lf.file.fd >= 0 && !read_image(lf.file, &now))
        return fail("cannot read " + global.file + ": " + reason_text(lf.file.failed.error) + "; nothing written");
    if (now.partial > 0 && !opt.force)
        return fail(global.file + ": record " + std::to_string(now.records) + " is a partial record of " +
                    std::to_string(now.partial) + " bytes at the end of the file (a user being added?), which the import would leave out; " +
                    global.file + " not changed (try again, or --force to leave it out)");
    if (!opt.force && !unchanged_since_export(global.file, opt.input, now, in)) return 1;
    // After the comparison: a record without raw over the file's is refused
    // there, and its last_on is the file's own more often than not.
    if (!opt.force && !readable_last_ons(global.file, opt.input, in)) return 1;
    // With --force, records with a number and no raw start from the file's record now.
    bool over_file = opt.force && std::any_of(in.origins.begin(), in.origins.end(), [](const record_origin& o) {
                         return o.number && !o.has_raw;
                     });
    if (over_file) {
        options.file_later = false;
        options.file = now.bytes.data();
        options.file_records = now.records;
        in = import_records(text, as, options);
        if (in.fault) return fail(import_fault_text(opt.input, *in.fault) + "; " + global.file + " not changed");
    }
    if (!write_user_file(lf, in.bytes, in.records(), opt.force)) return 1;
    // The new file holds whole records only; bytes of a record being appended,
    // or of a broken one, stay in the backup alone, as the purge says too.
    if (now.partial > 0)
        std::fprintf(stderr, "%s: warning: a partial record of %zu bytes at the end of %s was left out; %s keeps it\n",
                     program_name, now.partial, global.file.c_str(), backup_shown(lf.path, backup_path_of(lf.real)).c_str());
    return 0;
}

command_run setup_import(CLI::App& c) {
    auto opt = std::make_shared<import_given>();
    named_file(c.add_option("FILE", opt->input, "the export to read; - for standard input"))->required();
    c.add_option("--format", opt->format, "json or csv (default: csv for a name ending in .csv, else json)")
        ->check(CLI::IsMember({"json", "csv"}));
    add_wait_option(c, &opt->wait_seconds);
    c.add_flag("--force", opt->force,
               "import even over records changed or added in the user file since the export (undoing those changes), "
               "records with a number but no raw (their fields applied over the file's records), a last_on that "
               "mark-old cannot read, a partial record at the end of the file (left out), and other processes holding "
               "the file open");
    return [opt](const global_options& global) { return run_import(global, *opt); };
}

}  // namespace

const tool_command import_command{"import", "writes a new user file from an export (the old one is kept as the backup)",
                                  setup_import};
