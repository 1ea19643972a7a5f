// talvorin-users export: every record as JSON or CSV, with its named fields and
// its 180 bytes, to standard output or into a file replaced whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "file_access.h"
#include "text/csv.h"
#include "tool.h"
#include "userfile/file_replace.h"
#include "userfile/record.h"
#include "userfile/user_file.h"

namespace {

// Keys keep the order they were put in, so an export lists the fields in record order.
using json = nlohmann::ordered_json;

struct export_options {
    std::string format;  // empty: by the name of -o, as the import reads it
    std::string output;  // -o, never given empty; standard output when not given
};

// The named value of every field: texts in UTF-8, numbers as stored (money in cents).
json record_json(const unsigned char* rec, size_t number) {
    json o;
    o["number"] = number;
    for (size_t k = 0; k < record_field_count; ++k) {
        const record_field& f = record_fields[k];
        if (f.kind == field_kind::text) o[f.name] = field_text_utf8(rec, f);
        else o[f.name] = field_number(rec, f);
    }
    o["deleted"] = is_deleted(rec);
    o["raw"] = hex_of(rec, record_size);
    return o;
}

std::vector<std::string> export_header() {
    std::vector<std::string> h{"number"};
    for (size_t k = 0; k < record_field_count; ++k) h.push_back(record_fields[k].name);
    h.push_back("deleted");
    h.push_back("raw");
    return h;
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Writes all of data to fd and closes it; the reason when anything failed.
file_status write_and_close(int fd, const std::string& data) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    int error = write_full(fd, bytes, data.size()).error;
    if (::close(fd) != 0 && error == 0) error = errno;
    return {error};
}

// The export into -o FILE (name), of the user file at user_file. It holds every
// password in the clear, so it gets no wider permission bits than the user file
// (nor than the export it replaces), less the umask. It is written beside FILE
// under a temporary name, synced and renamed into place, with no backup: a failed
// export leaves the last one as it was.
int write_export(const std::string& name, const std::string& user_file, const std::string& data) {
    struct stat old {};
    bool exists = ::stat(name.c_str(), &old) == 0;
    const int look_error = exists ? 0 : errno;
    // A look that fails must not pass for "no export there": the new one would
    // get the user file's mode in place of the narrower one the sysop gave it.
    if (!exists && look_error != ENOENT)
        return fail("cannot look at " + name + ": " + reason_text(look_error) + "; nothing written");
    if (exists && !S_ISREG(old.st_mode)) {
        // A device or a pipe (/dev/stdout) is written as it is: nothing to rename over.
        int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
        const int open_error = fd < 0 ? errno : 0;
        if (fd < 0) return fail("cannot open " + name + ": " + reason_text(open_error));
        if (file_status written = write_and_close(fd, data); !written)
            return fail("cannot write " + name + ": " + reason_text(written.error));
        return 0;
    }
    path_result real = resolve_file(name);
    if (!real) return fail("cannot create " + name + ": " + reason_text(real.error));
    struct stat user {};
    if (::stat(user_file.c_str(), &user) != 0) {
        const int error = errno;
        return fail("cannot read " + user_file + ": " + reason_text(error));
    }
    // -o naming the user file itself (a second name, a link) would replace it.
    if (exists && same_inode(old, user))
        return fail("the output " + name + " is the user file itself; nothing written");
    replace_options options;
    options.keep_backup = false;
    options.mode = user.st_mode & 0666 & (exists ? old.st_mode : 0666);

    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    replace_result r = replace_file(real.path, "", bytes, data.size(), options);
    if (!r.replaced) {
        int code = r.failed == replace_step::create
                       ? fail("cannot create a temporary file beside " + name + ": " + reason_text(r.failed_error))
                       : fail("cannot write " + name + ": " + reason_text(r.failed_error) +
                              (exists ? "; " + name + " as it was" : ""));
        if (r.temp_error != 0) warn(r.temp + " could not be removed: " + reason_text(r.temp_error));
        return code;
    }
    if (r.folder_error != 0) warn("the folder of " + name + " could not be synced: " + reason_text(r.folder_error));
    return 0;
}

int run_export(const global_options& global, export_options opt) {
    // "-o -" is standard output, as "import -" reads standard input.
    if (opt.output == "-") opt.output.clear();
    if (opt.format.empty()) opt.format = csv_by_name(opt.output) ? "csv" : "json";
    user_file_image image;
    if (!load_user_file(global.file, &image)) return 1;
    if (image.partial > 0)
        warn(global.file + ": record " + std::to_string(image.records) + " is a partial record of " +
             std::to_string(image.partial) + " bytes at the end of the file; not exported");

    std::string out;
    out.reserve(image.records * (opt.format == "json" ? 760 : 560));
    if (opt.format == "json") {
        // One record a line inside one array: valid JSON for jq, and lines for grep.
        out += "[";
        for (size_t i = 0; i < image.records; ++i) {
            out += i == 0 ? "\n" : ",\n";
            out += record_json(image.record(i), i).dump();
        }
        out += image.records == 0 ? "]\n" : "\n]\n";
    } else {
        csv_put_record(out, export_header());
        std::vector<std::string> cells;
        for (size_t i = 0; i < image.records; ++i) {
            const unsigned char* rec = image.record(i);
            cells.clear();
            cells.push_back(std::to_string(i));
            for (size_t k = 0; k < record_field_count; ++k) {
                const record_field& f = record_fields[k];
                cells.push_back(f.kind == field_kind::text ? field_text_utf8(rec, f) : std::to_string(field_number(rec, f)));
            }
            cells.push_back(is_deleted(rec) ? "true" : "false");
            cells.push_back(hex_of(rec, record_size));
            csv_put_record(out, cells);
        }
    }

    if (opt.output.empty()) {
        put_out(out);
        return 0;
    }
    return write_export(opt.output, global.file, out);
}

command_run setup_export(CLI::App& c) {
    auto opt = std::make_shared<export_options>();
    c.add_option("--format", opt->format, "json or csv (default: csv for -o FILE ending in .csv, else json)")
        ->check(CLI::IsMember({"json", "csv"}));
    named_file(c.add_option("-o,--output", opt->output,
                            "write to FILE instead of standard output (- is standard output)"))
        ->type_name("FILE");
    return [opt](const global_options& global) { return run_export(global, *opt); };
}

}  // namespace

const tool_command export_command{"export", "every record as JSON or CSV, with its named fields and its 180 bytes",
                                  setup_export};
