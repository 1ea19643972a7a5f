// talvorin-users stats: counts, users by privilege and help level, and the
// years of the last calls.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "file_access.h"
#include "tool.h"
#include "userfile/last_call.h"
#include "userfile/record.h"

namespace {

// A bar of count out of most, at most width columns, in eighths of a column.
std::string bar(size_t count, size_t most, size_t width) {
    static const char* const eighths[8] = {"", "\u258F", "\u258E", "\u258D", "\u258C", "\u258B", "\u258A", "\u2589"};
    // Rounds up, so that any count above 0 shows at least a sliver: 1 of 1000 at width 60 gives
    // (480 + 999) / 1000 = 1 eighth, while a count equal to most gives 480 eighths, the full 60
    // columns. The test for 0 keeps the division from failing.
    size_t units = most == 0 ? 0 : (count * width * 8 + most - 1) / most;
    std::string out;
    for (size_t i = 0; i < units / 8; ++i) out += "\u2588";
    // The rest after the whole blocks: 13 units make one full block and one of five eighths.
    out += eighths[units % 8];
    return out;
}

// Counts everything in one pass over the loaded file, then builds the whole text before any of it
// goes out. Deleted records enter the first line's totals and nothing else.
int run_stats(const global_options& global) {
    user_file_image image;
    if (!load_user_file(global.file, &image)) return 1;
    size_t deleted = 0;
    uint64_t total_calls = 0;
    std::map<int, size_t> privileges, helps, years;
    size_t undated = 0;
    last_call_pass pass = last_call_begin();
    for (size_t i = 0; i < image.records; ++i) {
        const unsigned char* rec = image.record(i);
        // Read ahead of the deleted test, so that the pass is handed every record in file order;
        // below the test it would miss the deleted ones.
        last_call c = read_last_call(pass, rec);
        if (is_deleted(rec)) {
            ++deleted;
            continue;
        }
        total_calls += get_u16(rec, field::calls);
        // A code seen for the first time starts from 0, and the map keeps the codes sorted, so the
        // tables print in ascending order with negative codes first.
        ++privileges[get_s16(rec, field::privilege)];
        ++helps[get_s16(rec, field::help_level)];
        if (c.readable) ++years[c.year];
        else ++undated;
    }
    size_t live = image.records - deleted;
    std::string out;
    char line[160];
    std::snprintf(line, sizeof line, "%zu records: %zu live, %zu marked deleted\n", image.records, live, deleted);
    out += line;
    std::snprintf(line, sizeof line, "calls of the live users: %llu\n", static_cast<unsigned long long>(total_calls));
    out += line;
    out += "\nlive users by privilege\n";
    for (auto [code, n] : privileges) {
        std::snprintf(line, sizeof line, "  %-9s %6d %7zu\n", privilege_name(static_cast<int16_t>(code)), code, n);
        out += line;
    }
    out += "\nlive users by help level\n";
    for (auto [code, n] : helps) {
        std::snprintf(line, sizeof line, "  %-9s %6d %7zu\n", help_name(static_cast<int16_t>(code)), code, n);
        out += line;
    }
    out += "\nlive users by the year of their last call\n";
    // Starts from the undated count so that its bar and those of the years share one scale, and
    // none grows past 60 columns.
    size_t most = undated;
    for (auto [year, n] : years) most = std::max(most, n);
    // Every year from the first to the last, so that a gap shows as one.
    if (!years.empty()) {
        for (int year = years.begin()->first; year <= years.rbegin()->first; ++year) {
            // Asks count first because years[year] alone would insert an entry for each missing
            // year.
            size_t n = years.count(year) ? years[year] : 0;
            std::snprintf(line, sizeof line, "  %4d %7zu ", year, n);
            // A year without calls has no bar, and trimming takes off the space left at the end of
            // its line.
            out += trimmed(line + bar(n, most, 60)) + "\n";
        }
    }
    if (undated > 0) {
        std::snprintf(line, sizeof line, "  none %7zu ", undated);
        out += line + bar(undated, most, 60) + "\n";
    }
    put_out(out);
    return 0;
}

// stats has no options of its own.
command_run setup_stats(CLI::App&) { return run_stats; }

}  // namespace

const tool_command stats_command{"stats", "counts, users by privilege and help level, years of the last calls",
                                 setup_stats};
