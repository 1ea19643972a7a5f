// What every command of talvorin-users shares: the options before the command,
// the entry by which main assembles a command, the messages, standard output with
// its failure kept for the end, numbers on the command line and the texts shown.
#pragma once
#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "userfile/record_fields.h"

constexpr const char* program_name = "talvorin-users";

// The options before the command, which every command reads.
struct global_options {
    std::string file = "user.bbs";  // --file
    bool fido = false;              // --fido: the Fido layout of user_flags
};

// What runs a command once its options are parsed: the exit code.
using command_run = std::function<int(const global_options&)>;

// One command: its name and summary for the help, and its setup, which binds
// the command's own options to its subcommand and gives back what runs it.
struct tool_command {
    const char* name;
    const char* summary;
    command_run (*setup)(CLI::App& sub);
};

// In the order of the help's list.
extern const tool_command list_command, show_command, export_command, import_command, check_command,
    stats_command, purge_command, mark_old_command, set_command, mark_command, unmark_command, add_command,
    diff_command, restore_command;

// ---- Messages and standard output ----
// "talvorin-users: message" on standard error; exit code 1.
int fail(const std::string& message);
// "talvorin-users: message" on standard error, for bad usage found after the
// options were read; exit code 2.
int usage_fail(const std::string& message);
// "talvorin-users: warning: message" on standard error.
void warn(const std::string& message);
// The system's reason error (an errno value, or not_regular_file) in words.
std::string reason_text(int error);
// Output that did not reach its file is a failure: the first failed write's
// reason is kept for finish_output.
void put_out(std::string_view text);
// Flushes and closes standard output; exit code code when everything reached it, else 1.
int finish_output(int code);
// The file this run changed: when its report then cannot reach standard output,
// finish_output says that the change was made all the same.
void note_changed(const std::string& file);

// ---- Numbers on the command line ----
// A decimal number from min to max, given to set; anything else is a usage
// error that names the value and its range.
CLI::Option* add_number(CLI::App& c, const std::string& name, const std::string& value_name, int64_t min,
                        int64_t max, std::function<void(int64_t)> set, const std::string& description);

// ---- Names on the command line ----
// A file named on the command line must have a name: an empty one (an unset
// variable in a cron line) is a usage error that says so, never a default.
CLI::Option* named_file(CLI::Option* o);

// ---- Texts ----
extern const record_field& name_field;
extern const record_field& city_field;
extern const record_field& last_on_field;

// A stored text as the editor shows it: control bytes as '.', at most width
// characters, padded to width when pad. A longer text ends in "…" when marked.
std::string text_shown(const unsigned char* rec, const record_field& f, size_t width, bool pad, bool marked = true);
// A-Z folded to a-z, every other byte as it is: names compare this way.
std::string folded(std::string_view s);
std::string trimmed(std::string s);
std::string hex_of(const unsigned char* b, size_t n, const char* between = "");
// "1 record", "3 records".
std::string records_text(uint32_t n);
// A name ending in .csv, in any case: the format of an export or an import
// without --format, the same both ways, so "export -o users.csv" reads back.
bool csv_by_name(const std::string& name);
