// talvorin-users mark N... and unmark N...: the deletion mark set or cleared in
// place, each record under the lock of its own bytes, exactly as the editor's D
// and U then S write it.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_access.h"
#include "record_access.h"
#include "text/text.h"
#include "tool.h"
#include "userfile/record.h"

namespace {

struct mark_given {
    std::vector<std::string> numbers;  // N...
    std::vector<std::string> names;  // --name, once a record
    bool dry_run = false;
    unsigned wait_seconds = 0;
};

// What D or U does to the record's bytes; text: what the line says when it
// changes nothing.
void as_the_editor(bool mark, unsigned char* rec, std::string* text) {
    if (mark) {
        bool was = is_deleted(rec);
        mark_deleted(rec);
        *text = was ? "marked as deleted already" : "";
    } else {
        // U leaves a live record as it is: its city's last bytes are the user's text.
        bool was = is_deleted(rec);
        if (was) unmark_deleted(rec);
        *text = was ? "" : "not marked as deleted";
    }
}

int run_marks(const global_options& global, const mark_given& opt, bool mark) {
    const std::string& file = global.file;
    if (opt.numbers.empty() && opt.names.empty())
        return usage_fail(std::string(mark ? "mark" : "unmark") + ": give the records' numbers N... or --name NAME");
    if (!opt.numbers.empty() && !opt.names.empty())
        return usage_fail(std::string(mark ? "mark" : "unmark") + ": give numbers or --name, not both");
    std::vector<uint32_t> numbers;
    for (const std::string& text : opt.numbers) {
        std::optional<int64_t> n = decimal_number(text, 0, UINT32_MAX);
        if (!n)
            return usage_fail(std::string(mark ? "mark" : "unmark") + ": N must be a whole number from 0 to " +
                              std::to_string(UINT32_MAX) + ", not \"" + text + "\"");
        numbers.push_back(static_cast<uint32_t>(*n));
    }
    // Every record is found before any is written: a wrong number writes nothing.
    std::vector<chosen_record> chosen;
    if (!choose_records(file, numbers, opt.names, &chosen)) return 1;
    const char* done = mark ? "marked as deleted" : "mark cleared";
    const char* would = mark ? "would be marked as deleted" : "mark would be cleared";
    // With several records the others go on after one fails: its message says
    // what that record missed, and a last line counts what was written.
    const bool several = chosen.size() > 1 && !opt.dry_run;
    size_t written = 0;
    std::vector<uint32_t> failed;
    for (const chosen_record& which : chosen) {
        record_in_place held;
        std::string not_written = !several ? "nothing written"
                                  : mark   ? "record " + std::to_string(which.number) + " not marked as deleted"
                                           : "the mark of record " + std::to_string(which.number) + " not cleared";
        if (!hold_record(file, which, opt.dry_run, opt.wait_seconds, &held, not_written)) {
            failed.push_back(which.number);
            continue;
        }
        unsigned char rec[record_size];
        std::memcpy(rec, held.bytes, sizeof rec);
        std::string unchanged;
        as_the_editor(mark, rec, &unchanged);
        std::string line = record_shown(held.number, held.bytes) + ": ";
        if (std::memcmp(rec, held.bytes, record_size) == 0) {
            put_out(line + (unchanged.empty() ? "no byte to change" : unchanged) + "; nothing changed\n");
            continue;
        }
        line += opt.dry_run ? would : done;
        // A 35-character city ending in "DEL" bears the mark by its own text;
        // D and U both cut it to the 31 characters the mark leaves.
        size_t before = field_text_length(held.bytes, city_field), after = field_text_length(rec, city_field);
        if (after < before)
            line += std::string("; the city ") + (opt.dry_run ? "would be" : "is") + " cut from \"" +
                    text_shown(held.bytes, city_field, city_field.size, false, false) + "\" to \"" +
                    text_shown(rec, city_field, city_field.size, false, false) + "\"";
        if (opt.dry_run) {
            put_out(line + "\n");
            continue;
        }
        if (!write_held_record(held, rec, file)) {
            failed.push_back(which.number);
            continue;
        }
        ++written;
        put_out(line + "\n");
    }
    if (opt.dry_run) put_out(file + ": nothing written (dry run)\n");
    if (failed.empty()) return 0;
    if (!several) return 1;
    std::string which;
    for (uint32_t n : failed) which += (which.empty() ? "" : ", ") + std::to_string(n);
    return fail(file + ": " + records_text(static_cast<uint32_t>(written)) + " written, " +
                std::to_string(failed.size()) + " failed (" + (failed.size() == 1 ? "record " : "records ") + which + ")");
}

command_run setup_marks(CLI::App& c, bool mark) {
    auto opt = std::make_shared<mark_given>();
    c.add_option("N", opt->numbers, mark ? "the numbers of the records to mark" : "the numbers of the records to clear the mark of")
        ->type_name("");
    add_name_option(c, &opt->names, true);
    c.add_flag("--dry-run", opt->dry_run, "say what would change; write nothing");
    add_wait_option(c, &opt->wait_seconds);
    return [opt, mark](const global_options& global) { return run_marks(global, *opt, mark); };
}

command_run setup_mark(CLI::App& c) { return setup_marks(c, true); }
command_run setup_unmark(CLI::App& c) { return setup_marks(c, false); }

}  // namespace

const tool_command mark_command{"mark", "marks records as deleted in place, as the editor's D then S", setup_mark};
const tool_command unmark_command{"unmark", "clears the deletion mark in place, as the editor's U then S",
                                  setup_unmark};
