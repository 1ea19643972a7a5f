// talvorin-users import FILE: a new user file from an export, refused when it
// would undo what changed in the file since the export.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The records the user file gained or changed since the export was made (by
// the BBS, say), which the import would undo: each named on standard error.
// True when there are none. The lock is held, so nothing changes meanwhile.
bool unchanged_since_export(const std::string& file, const std::string& input, locked_file& lf,
                            const import_result& in) {
    if (lf.file.fd < 0) return true;  // no file: nothing to undo
    user_file_image now;
    if (!read_image(lf.file, &now)) {
        fail("cannot read " + file + ": " + errno_text() + "; nothing written");
        return false;
    }
    std::vector<change_since_export> changes = changes_since_export(in, now.bytes.data(), now.records);
    if (changes.empty()) return true;
    for (const change_since_export& c : changes) {
        std::string head = file + ": record " + std::to_string(c.number) + " (";
        if (c.what == change_since_export::gone) {
            for (const record_origin& o : in.origins)
                if (o.number == c.number && o.has_raw) {
                    head += text_shown(o.raw, name_field, name_field.size, false);
                    break;
                }
            fail(head + ") is no longer there since the export");
            continue;
        }
        head += text_shown(now.record(c.number), name_field, name_field.size, false) + ") ";
        if (c.what == change_since_export::changed) fail(head + "changed since the export");
        else fail(head + "added since the export (or left out of " + input + ")");
    }
    fail(input + ": " + std::to_string(changes.size()) + (changes.size() == 1 ? " record" : " records") + " of " + file +
         " changed or added since the export would be undone; " + file +
         " not changed (export again, or --force to import anyway)");
    return false;
}

// All of fd from its position on; false, errno set, when a read failed.
bool read_whole(int fd, std::vector<unsigned char>* out) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out->reserve(static_cast<size_t>(st.st_size));
    unsigned char buf[1 << 16];
    for (;;) {
        ssize_t n = read_full(fd, buf, sizeof buf);
        if (n < 0) return false;
        out->insert(out->end(), buf, buf + n);
        if (static_cast<size_t>(n) < sizeof buf) return true;
    }
}

bool read_input(const std::string& input, std::string* text) {
    int fd = input == "-" ? 0 : ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open " + input + ": " + errno_text() + "; nothing written"), false;
    std::vector<unsigned char> bytes;
    bool read = read_whole(fd, &bytes);
    int err = errno;
    if (fd != 0) ::close(fd);
    if (!read) {
        errno = err;
        return fail("cannot read " + input + ": " + errno_text() + "; nothing written"), false;
    }
    text->assign(bytes.begin(), bytes.end());
    return true;
}

int run_import(const global_options& global, const import_given& opt) {
    // The lock comes first: nothing another writer does may fall between the
    // reading of the input and the new file taking its place.
    locked_file lf;
    if (!lock_user_file(global.file, opt.wait_seconds, &lf)) return 1;
    std::string text;
    if (!read_input(opt.input, &text)) return 1;
    std::string format = opt.format;
    if (format.empty()) format = csv_by_name(opt.input) ? "csv" : "json";
    char stamp[24];
    date_stamp_now(stamp);
    import_options options;
    options.opus = !global.fido;
    options.stamp = stamp;
    import_result in = import_records(text, format == "csv" ? import_format::csv : import_format::json, options);
    if (in.fault) return fail(import_fault_text(opt.input, *in.fault) + "; " + global.file + " not changed");
    if (!opt.force && !unchanged_since_export(global.file, opt.input, lf, in)) return 1;
    // The new file holds whole records only; bytes of a record being appended,
    // or of a broken one, stay in the backup alone, as the purge says too.
    size_t partial = lf.file.fd >= 0 && count_records(lf.file) ? static_cast<size_t>(lf.file.size) % record_size : 0;
    if (!write_user_file(lf, in.bytes, in.records(), false)) return 1;
    if (partial > 0)
        std::fprintf(stderr, "%s: warning: a partial record of %zu bytes at the end of %s was left out; %s keeps it\n",
                     program_name, partial, global.file.c_str(), backup_shown(lf.path, backup_path_of(lf.real)).c_str());
    return 0;
}

command_run setup_import(CLI::App& c) {
    auto opt = std::make_shared<import_given>();
    c.add_option("FILE", opt->input, "the export to read; - for standard input")->required();
    c.add_option("--format", opt->format, "json or csv (default: csv for a name ending in .csv, else json)")
        ->check(CLI::IsMember({"json", "csv"}));
    add_wait_option(c, &opt->wait_seconds);
    c.add_flag("--force", opt->force,
               "import even over records changed or added in the user file since the export (undoing those changes)");
    return [opt](const global_options& global) { return run_import(global, *opt); };
}

}  // namespace

const tool_command import_command{"import", "writes a new user file from an export (the old one is kept as the backup)",
                                  setup_import};
