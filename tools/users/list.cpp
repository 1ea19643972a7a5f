// talvorin-users list: one line per record, filtered and sorted, as a table,
// CSV or JSON.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "file_access.h"
#include "text/csv.h"
#include "text/text.h"
#include "tool.h"
#include "userfile/last_call.h"
#include "userfile/record.h"

namespace {

// Keys keep the order they were put in, so the fields come in record order.
using json = nlohmann::ordered_json;

// What one run was asked for, filled in by the option parser and read by run_list. The filters add
// up: a record must pass each one given to be listed.
struct list_options {
    bool deleted = false, live = false;
    std::string name;  // case-insensitive part of the name
    // Optional rather than 0 for "not given", since --not-seen 0 is a filter of its own.
    std::optional<uint16_t> not_seen;
    std::string privilege;  // a code or a name
    std::string sort = "number";
    bool reverse = false;
    std::string format = "table";
};

// The privilege named by --privilege: a code, or a name from the table.
std::optional<int16_t> privilege_code(const std::string& text) {
    // The number is tried first; text that is no number in range goes on to the name lookup. The
    // bounds are those of int16_t, so the cast keeps the value.
    if (auto n = decimal_number(text, -32768, 32767)) return static_cast<int16_t>(*n);
    return privilege_of_name(text);
}

int run_list(const global_options& global, const list_options& opt) {
    user_file_image image;
    if (!load_user_file(global.file, &image)) return 1;
    // Today is taken once for the whole run, so each record is measured against the same day.
    last_call_pass pass = last_call_begin();
    int32_t today = pass.today;
    // Indexed by record number, not by place in the listing: the filter and the sort below both
    // look up calls[i] with the record's own number.
    std::vector<last_call> calls(image.records);
    // In file order: the reader carries a month from one record to the next.
    for (size_t i = 0; i < image.records; ++i) calls[i] = read_last_call(pass, image.record(i));

    std::optional<int16_t> privilege;
    // The option's check has already refused text that gives no code. An empty result here would
    // switch the filter off and list all privileges.
    if (!opt.privilege.empty()) privilege = privilege_code(opt.privilege);
    std::string part = folded(opt.name);

    // Record numbers, not copies of records. They go in ascending, and sorting only rearranges
    // them, so a line shows the record's number in the file whatever the order.
    std::vector<size_t> shown;
    for (size_t i = 0; i < image.records; ++i) {
        const unsigned char* rec = image.record(i);
        if (opt.deleted && !is_deleted(rec)) continue;
        if (opt.live && is_deleted(rec)) continue;
        // Strictly more than DAYS: with --not-seen 30 a last call 30 days back is left out and one
        // 31 days back is listed. A day after today gives a negative difference and is left out
        // too.
        if (opt.not_seen && !(today - calls[i].day > static_cast<int32_t>(*opt.not_seen))) continue;
        if (privilege && get_s16(rec, field::privilege) != *privilege) continue;
        // Both sides are folded, which makes the match ignore case; an empty part means no name
        // filter.
        if (!part.empty() && folded(field_text_utf8(rec, name_field)).find(part) == std::string::npos) continue;
        shown.push_back(i);
    }

    // Each key is made once, not in every comparison: a name's key is a folded
    // copy, and building it twice per comparison made the sort by name slow.
    auto by = [&](auto key) {
        std::vector<std::pair<decltype(key(size_t{})), size_t>> keyed;
        keyed.reserve(shown.size());
        for (size_t i : shown) keyed.emplace_back(key(i), i);
        // Only the keys are compared, and the sort is stable, so equal keys stay in file order:
        // records 0, 1, 2 with 5, 2, 5 calls come out as 1, 0, 2.
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t k = 0; k < keyed.size(); ++k) shown[k] = keyed[k].second;
    };
    if (opt.sort == "name") by([&](size_t i) { return folded(field_text_utf8(image.record(i), name_field)); });
    if (opt.sort == "last-on") by([&](size_t i) { return calls[i].day; });
    if (opt.sort == "calls") by([&](size_t i) { return get_u16(image.record(i), field::calls); });
    // Turns the whole list round, ties included: 1, 0, 2 becomes 2, 0, 1. Sorting by number needs
    // no step above, as shown is already ascending.
    if (opt.reverse) std::reverse(shown.begin(), shown.end());

    std::string out;
    if (opt.format == "table") {
        out += "    # D Name                     City               Privilege Calls Last on\n";
        for (size_t i : shown) {
            const unsigned char* rec = image.record(i);
            char head[16], tail[32];
            // Eight columns up to record 99999, matching the heading's "    # D ". With 24 for the
            // name, 18 for the city, their gap, 17 for the tail and 9 for the date, a line takes
            // 77 columns.
            std::snprintf(head, sizeof head, "%5zu %c ", i, is_deleted(rec) ? 'D' : ' ');
            std::snprintf(tail, sizeof tail, " %-9s %5u ", privilege_name(get_s16(rec, field::privilege)),
                          static_cast<unsigned>(get_u16(rec, field::calls)));
            out += head;
            out += text_shown(rec, name_field, 24, true);
            out += ' ';
            out += text_shown(rec, city_field, 18, true);
            out += tail;
            out += trimmed(text_shown(rec, last_on_field, 9, false, false));  // the date part
            out += '\n';
        }
    } else {
        // The CSV heading. Its order must match the cells put below; the JSON branch spells the
        // same keys itself, so a change belongs in both places.
        const char* keys[] = {"number", "name", "city", "privilege", "privilege_name", "calls", "last_on", "deleted"};
        if (opt.format == "csv") csv_put_record(out, std::vector<std::string>(std::begin(keys), std::end(keys)));
        else out += "[\n";
        bool first = true;
        for (size_t i : shown) {
            const unsigned char* rec = image.record(i);
            int16_t code = get_s16(rec, field::privilege);
            if (opt.format == "csv") {
                csv_put_record(out, {std::to_string(i), field_text_utf8(rec, name_field), field_text_utf8(rec, city_field),
                                     std::to_string(code), trimmed(privilege_name(code)),
                                     std::to_string(get_u16(rec, field::calls)), field_text_utf8(rec, last_on_field),
                                     is_deleted(rec) ? "true" : "false"});
            } else {
                json o;
                o["number"] = i;
                o["name"] = field_text_utf8(rec, name_field);
                o["city"] = field_text_utf8(rec, city_field);
                o["privilege"] = code;
                o["privilege_name"] = trimmed(privilege_name(code));
                o["calls"] = get_u16(rec, field::calls);
                o["last_on"] = field_text_utf8(rec, last_on_field);
                o["deleted"] = is_deleted(rec);
                // The comma goes before each record but the first, so none trails the last.
                out += first ? "" : ",\n";
                out += o.dump();
                first = false;
            }
        }
        // With no records the opening "[\n" has already ended its line, giving "[\n]\n"; otherwise
        // the last record's line still needs its newline.
        if (opt.format == "json") out += first ? "]\n" : "\n]\n";
    }
    put_out(out);
    return 0;
}

command_run setup_list(CLI::App& c) {
    // Shared, because the parser writes into these options and the returned function reads them
    // after setup_list has returned; the captured pointers keep them alive.
    auto opt = std::make_shared<list_options>();
    auto* deleted = c.add_flag("--deleted", opt->deleted, "only records marked deleted");
    auto* live = c.add_flag("--live", opt->live, "only records not marked deleted");
    // Given together, the two flags would filter out every record, so the parser refuses the pair.
    deleted->excludes(live);
    c.add_option("--name", opt->name, "only names holding TEXT (A-Z in either case)")->type_name("TEXT");
    add_number(c, "--not-seen", "DAYS", 0, 65535, [opt](int64_t n) { opt->not_seen = static_cast<uint16_t>(n); },
               "only users whose last call lies more than DAYS days back, by the date the old-users scan reads");
    c.add_option("--privilege", opt->privilege, "only this privilege: a code (-2, 0, 2 ... 10) or a name (sysop)")
        ->type_name("CODE")
        ->check([](const std::string& s) {
            // For CLI11 an empty string means the value is accepted; other text is the error
            // shown. Using privilege_code here keeps the check and run_list in agreement on what
            // is valid.
            if (privilege_code(s)) return std::string();
            std::string names;
            for (const char* n : privilege_names) names += (names.empty() ? "" : ", ") + folded(trimmed(n));
            return "CODE must be a whole number from -32768 to 32767 or a privilege name (" + names + ")";
        });
    c.add_option("--sort", opt->sort, "order of the lines (default number)")
        ->check(CLI::IsMember({"number", "name", "last-on", "calls"}));
    c.add_flag("--reverse", opt->reverse, "the other way round");
    c.add_option("--format", opt->format, "table (fits 80 columns), csv or json (default table)")
        ->check(CLI::IsMember({"table", "csv", "json"}));
    return [opt](const global_options& global) { return run_list(global, *opt); };
}

}  // namespace

const tool_command list_command{"list", "one line per record: number, name, city, privilege, calls, last call, deleted mark",
                                setup_list};
