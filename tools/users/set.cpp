// talvorin-users set N FIELD=VALUE...: fields of one record changed in place,
// under the lock of that record's bytes, as the editor's Save writes them.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_access.h"
#include "record_access.h"
#include "text/text.h"
#include "tool.h"
#include "userfile/field_value.h"

namespace {

struct set_given {
    std::vector<std::string> names;  // --name: at most one
    std::vector<std::string> args;   // [N] FIELD=VALUE...
    bool dry_run = false;
    bool force = false;  // --force: a last_on that mark-old cannot read
    unsigned wait_seconds = 0;
};

int run_set(const global_options& global, const set_given& opt) {
    const std::string& file = global.file;
    std::vector<std::string> args = opt.args;
    std::vector<uint32_t> numbers;
    if (opt.names.size() > 1) return usage_fail("set: --name once: set changes one record");
    if (opt.names.empty()) {
        if (args.empty()) return usage_fail("set: give the record's number N or --name NAME, then FIELD=VALUE...");
        std::optional<int64_t> n = decimal_number(args[0], 0, UINT32_MAX);
        if (!n)
            return usage_fail("set: N must be a whole number from 0 to " + std::to_string(UINT32_MAX) + ", not \"" +
                              args[0] + "\"");
        numbers.push_back(static_cast<uint32_t>(*n));
        args.erase(args.begin());
    }
    if (args.empty()) return usage_fail("set: give at least one FIELD=VALUE; the fields are " + known_field_names());
    // Every value is read before the file is looked at: a mistyped one writes nothing.
    std::vector<named_value> values;
    int code = 0;
    if (!named_values_of(args, file, &values, &code)) return code;

    std::vector<chosen_record> chosen;
    if (!choose_records(file, numbers, opt.names, &chosen)) return 1;
    record_in_place held;
    if (!hold_record(file, chosen[0], opt.dry_run, opt.wait_seconds, &held)) return 1;
    unsigned char rec[record_size];
    std::memcpy(rec, held.bytes, sizeof rec);
    bool unreadable_last_on = false;
    if (std::optional<value_fault> fault = set_named_values(values, rec, &unreadable_last_on))
        return value_refused(fault->field, fault->what, file);
    if (unreadable_last_on && !opt.force) return unreadable_last_on_refused(rec, file);

    const std::string head = record_shown(held.number, held.bytes) + ": ";
    std::string changes, out;
    for (const named_value& v : values) {
        std::string before = value_shown(held.bytes, v.name), after = value_shown(rec, v.name);
        std::string change = v.name + " " + before + " -> " + after;
        if (opt.dry_run) out += head + change + (before == after ? " (as it is)" : "") + "\n";
        else if (before != after) changes += (changes.empty() ? "" : ", ") + change;
    }
    // A field not named can change too: clearing the mark of a 35-character
    // city ending in DEL cuts the city, as the editor's U does.
    for (size_t k = 0; k <= record_field_count; ++k) {
        const char* name = k < record_field_count ? record_fields[k].name : deleted_name;
        if (std::any_of(values.begin(), values.end(), [&](const named_value& v) { return v.name == name; })) continue;
        std::string before = value_shown(held.bytes, name), after = value_shown(rec, name);
        if (before == after) continue;
        std::string change = std::string(name) + " " + before + " -> " + after;
        if (opt.dry_run) out += head + change + "\n";
        else changes += (changes.empty() ? "" : ", ") + change;
    }
    if (opt.dry_run) {
        put_out(out + file + ": nothing written (dry run)\n");
        return 0;
    }
    // The same bytes are not written again: the BBS sees no write at all.
    if (std::memcmp(rec, held.bytes, record_size) == 0) {
        put_out(head + "nothing to change, every field holds its value already\n");
        return 0;
    }
    if (!write_held_record(held, rec, file)) return 1;
    // A value can change bytes that no field named shows (a text's bytes behind its NUL).
    put_out(head + (changes.empty() ? "bytes behind a text's end cleared" : changes) + "\n");
    return 0;
}

command_run setup_set(CLI::App& c) {
    auto opt = std::make_shared<set_given>();
    c.add_option("ARGS", opt->args,
                 "[N] FIELD=VALUE...: the record's number N (not with --name), then the fields, as the export names "
                 "and writes them")
        ->type_name("");
    add_name_option(c, &opt->names, false);
    c.add_flag("--dry-run", opt->dry_run, "print each field as before -> after; write nothing");
    c.add_flag("--force", opt->force, "set a last_on that mark-old cannot read");
    add_wait_option(c, &opt->wait_seconds);
    return [opt](const global_options& global) { return run_set(global, *opt); };
}

}  // namespace

const tool_command set_command{"set", "changes fields of one record in place, as the editor's S writes it", setup_set};
