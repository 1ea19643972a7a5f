// talvorin-users check: what is wrong in the file, one line each; exit 1 when
// anything is.
#include <cstdio>
#include <map>
#include <string>

#include "file_access.h"
#include "tool.h"
#include "userfile/last_call.h"
#include "userfile/record.h"
#include "userfile/user_file.h"

namespace {

int run_check(const global_options& global) {
    user_file_image image;
    if (!load_user_file(global.file, &image)) return 1;
    std::string out;
    size_t problems = 0, deleted = 0;
    auto report = [&](size_t record, const std::string& what) {
        out += "record " + std::to_string(record) + ": " + what + "\n";
        ++problems;
    };
    auto quoted = [](const std::string& s) { return "\"" + s + "\""; };

    last_call_pass pass = last_call_begin();
    int32_t today = pass.today;
    std::map<std::string, size_t> names;  // folded name of a live record: its first record
    for (size_t i = 0; i < image.records; ++i) {
        const unsigned char* rec = image.record(i);
        if (is_deleted(rec)) ++deleted;
        for (const record_field* f : {&name_field, &city_field, &field_named("password")})
            if (field_text_length(rec, *f) == f->size)
                report(i, std::string(f->name) + ": no terminator inside its " + std::to_string(f->size) + " bytes");
        int16_t privilege = get_s16(rec, field::privilege);
        if (!privilege_in_table(privilege))
            report(i, "privilege: code " + std::to_string(privilege) + " is not in the table (the editor shows " +
                          quoted(trimmed(privilege_name(privilege))) + ")");
        int16_t help = get_s16(rec, field::help_level);
        if (!help_level_in_table(help))
            report(i, "help_level: code " + std::to_string(help) + " is not in the table (the editor shows " +
                          quoted(trimmed(help_name(help))) + ")");
        last_call c = read_last_call(pass, rec);
        std::string last_on = quoted(text_shown(rec, last_on_field, last_on_field.size, false));
        if (!c.readable) {
            report(i, "last_on: " + last_on + " holds no date the old-users scan can read (dd Mmm yy)");
        } else if (c.day > today) {
            char date[16];
            std::snprintf(date, sizeof date, "%04d-%02d-%02d", c.year, c.month, c.day_of_month);
            report(i, "last_on: " + last_on + " lies in the future (" + date + ")");
        }
        if (rec[field::width] == 0) report(i, "width: 0");
        if (rec[field::length] == 0) report(i, "length: 0");
        if (!is_deleted(rec)) {
            std::string key = folded(std::string(reinterpret_cast<const char*>(rec + field::name),
                                                  field_text_length(rec, name_field)));
            auto [it, added] = names.emplace(key, i);
            if (!added)
                report(i, "name: " + quoted(text_shown(rec, name_field, name_field.size, false)) + " is also the name of record " +
                              std::to_string(it->second));
        }
    }
    if (image.partial > 0)
        report(image.records, "a partial record of " + std::to_string(image.partial) + " bytes at the end of the file");
    if (image.records > max_records)
        report(max_records, "the file holds " + std::to_string(image.records) +
                                 " records; the editor and the BBS count records in 16 bits and cannot reach those from here on");
    char summary[160];
    std::snprintf(summary, sizeof summary, "%s: %zu records, %zu marked deleted, %zu %s\n", global.file.c_str(),
                  image.records, deleted, problems, problems == 1 ? "problem" : "problems");
    out += summary;
    put_out(out);
    return problems == 0 ? 0 : 1;
}

// check has no options of its own.
command_run setup_check(CLI::App&) { return run_check; }

}  // namespace

const tool_command check_command{"check", "reports what is wrong in the file; exit 1 when anything is", setup_check};
