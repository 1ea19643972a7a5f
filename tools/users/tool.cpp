// The shared parts of talvorin-users: messages, standard output, numbers on the
// command line and the texts of the records as the commands show them.
#include "tool.h"

#include <cerrno>
#include <cstdio>
#include <optional>

#include "platform/platform.h"
#include "text/cp437.h"
#include "text/text.h"
#include "userfile/user_file.h"

int fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program_name, message.c_str());
    return 1;
}

int usage_fail(const std::string& message) {
    fail(message);
    return 2;
}

void warn(const std::string& message) { std::fprintf(stderr, "%s: warning: %s\n", program_name, message.c_str()); }

std::string reason_text(int error) { return file_error_text(error); }

// ---- Standard output -------------------------------------------------------------------------
// Output that did not reach its file is a failure: a nightly "list > report.csv"
// on a full disk must not end in success. The first failed write's reason is
// kept for the end, when the last buffered bytes go out.
namespace {
int output_error = 0;
}  // namespace

void put_out(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && output_error == 0)
        output_error = errno != 0 ? errno : EIO;
}

namespace {
std::string changed_file;
}  // namespace

void note_changed(const std::string& file) { changed_file = file; }

int finish_output(int code) { return finish_standard_output(program_name, code, output_error, changed_file.c_str()); }

// ---- Texts ----------------------------------------------------------------------------------
std::string text_shown(const unsigned char* rec, const record_field& f, size_t width, bool pad, bool marked) {
    return cp437_shown_utf8(rec + f.offset, field_text_length(rec, f), width, pad, marked);
}

std::string folded(std::string_view s) {
    std::string out(s);
    to_lower(out.data());
    return out;
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string hex_of(const unsigned char* b, size_t n, const char* between) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) out += between;
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

std::string records_text(uint32_t n) { return std::to_string(n) + (n == 1 ? " record" : " records"); }

bool csv_by_name(const std::string& name) {
    return name.size() >= 4 && folded(name.substr(name.size() - 4)) == ".csv";
}

// ---- Numbers on the command line -------------------------------------------------------
// Every number on the command line is decimal, never octal or hex as CLI11 would
// read "0365" or "0x10": a zero-padded count of days in a cron line means what it
// says. Anything else is a usage error that names the value and its range.
namespace {
std::string number_rule(const std::string& name, const std::string& value_name, int64_t min, int64_t max) {
    std::string who = name[0] == '-' ? name + ": " + value_name : value_name;
    return who + " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max);
}
}  // namespace

CLI::Option* add_number(CLI::App& c, const std::string& name, const std::string& value_name, int64_t min,
                        int64_t max, std::function<void(int64_t)> set, const std::string& description) {
    std::string rule = number_rule(name, value_name, min, max);
    auto take = [rule, min, max, set](const std::string& text) {
        std::optional<int64_t> n = decimal_number(text, min, max);
        if (!n) throw CLI::ValidationError(rule);
        set(*n);
    };
    CLI::Option* o = c.add_option_function<std::string>(name, take, description);
    // A positional shows its name once in the help, an option its value's name.
    return o->type_name(name[0] == '-' ? value_name : "");
}

// ---- Names on the command line ------------------------------------------------------------------
CLI::Option* named_file(CLI::Option* o) {
    return o->check(CLI::Validator(
        [](const std::string& name) { return name.empty() ? std::string("the name is empty") : std::string(); }, ""));
}

const record_field& name_field = *find_record_field("name");
const record_field& city_field = *find_record_field("city");
const record_field& last_on_field = *find_record_field("last_on");
