// talvorin-users [--file PATH] [--fido] COMMAND [OPTIONS]: the user file from
// scripts. Lists, shows, checks and counts the records of USER.BBS, exports them
// as JSON or CSV and imports such an export back, byte for byte.
//
// Commands that only read never write and take no lock (a dry run neither). A
// command that writes takes an advisory lock on the user file first. The import
// and the purge replace the whole file in one rename, keeping the old one as the
// backup (user.bak for user.bbs, NAME.bak for another NAME); mark-old writes its
// marks in place, as the editor's O does.
// Exit codes: 0 done, 1 the file or the input is wrong, 2 bad usage; 30 a purge
// that failed, the file as it was.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "serial/serial.h"
#include "serial/signals.h"
#include "text/cp437.h"
#include "text/csv.h"
#include "text/text.h"
#include "userfile/file_replace.h"
#include "userfile/import.h"
#include "userfile/last_call.h"
#include "userfile/new_record.h"
#include "userfile/old_users.h"
#include "userfile/purge.h"
#include "userfile/record.h"
#include "userfile/record_fields.h"
#include "userfile/user_file.h"

namespace {

// Keys keep the order they were put in, so an export lists the fields in record order.
using json = nlohmann::ordered_json;

constexpr const char* program_name = "talvorin-users";

// ---- Options -------------------------------------------------------------------------
struct options_t {
    std::string file = "user.bbs";  // --file
    bool fido = false;              // --fido: the Fido layout of user_flags
    // list
    bool deleted = false, live = false;
    std::string name;               // case-insensitive part of the name
    std::optional<uint16_t> not_seen;
    std::string privilege;          // a code or a name
    std::string sort = "number";
    bool reverse = false;
    std::string list_format = "table";
    // show
    size_t show_number = 0;
    // export
    std::string export_format;      // empty: by the name of -o, as the import reads it
    std::string output;             // -o; standard output when empty
    // import
    std::string input;              // "-": standard input
    std::string import_format;      // empty: by the name's extension
    bool force = false;             // --force: import over changes made since the export
    // purge, mark-old
    bool dry_run = false;           // --dry-run: list what would be done, write nothing
    int days = 0;                   // mark-old DAYS
    // import, purge, mark-old
    unsigned wait_seconds = 0;      // --wait: how long to wait for a lock another program holds
} opt;

// The exit code of a purge that failed with the user file as it was, as the editor's.
constexpr int purge_failed_code = 30;

int fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program_name, message.c_str());
    return 1;
}

std::string errno_text() { return file_error_text(errno); }

// ---- Standard output -------------------------------------------------------------------------
// Output that did not reach its file is a failure: a nightly "list > report.csv"
// on a full disk must not end in success. The first failed write's reason is
// kept for the end, when the last buffered bytes go out.
int output_errno = 0;

void put_out(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && output_errno == 0)
        output_errno = errno != 0 ? errno : EIO;
}

// Flushes and closes standard output; exit code code when everything reached it, else 1.
int finish_output(int code) { return finish_standard_output(program_name, code, output_errno); }

// ---- The user file, read whole ---------------------------------------------------------
struct user_file_image {
    std::vector<unsigned char> bytes;
    size_t records = 0;  // whole records
    size_t partial = 0;  // bytes of a trailing partial record
    const unsigned char* record(size_t i) const { return bytes.data() + i * record_size; }
};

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

bool load_user_file(const std::string& path, user_file_image* image) {
    int fd = open_regular(path.c_str(), O_RDONLY);
    if (fd < 0) {
        fail("cannot open " + path + ": " + errno_text());
        return false;
    }
    bool read = read_whole(fd, &image->bytes);
    int err = errno;
    ::close(fd);
    if (!read) {
        errno = err;
        fail("cannot read " + path + ": " + errno_text());
        return false;
    }
    image->records = image->bytes.size() / record_size;
    image->partial = image->bytes.size() % record_size;
    return true;
}

// ---- Texts ----------------------------------------------------------------------------------
// A stored text in UTF-8, up to its NUL and never past its field.
std::string text_utf8(const unsigned char* rec, const record_field& f) { return field_text_utf8(rec, f); }

// A stored text as the editor shows it: control bytes as '.', at most width
// characters, padded to width when pad. A longer text ends in "…" when marked.
std::string text_shown(const unsigned char* rec, const record_field& f, size_t width, bool pad,
                       bool marked = true) {
    size_t n = field_text_length(rec, f);
    if (!marked) n = std::min(n, width);
    bool cut = n > width;
    if (cut) n = width - 1;
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = rec[f.offset + i];
        out += (b < 32 || b == 127) ? "." : cp437_utf8(b);
    }
    if (cut) out += "\xE2\x80\xA6";
    if (pad)
        for (size_t i = n + (cut ? 1 : 0); i < width; ++i) out += ' ';
    return out;
}

// A-Z folded to a-z, every other byte as it is: names compare this way.
std::string folded(std::string_view s) {
    std::string out(s);
    to_lower(out.data());
    return out;
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string hex_of(const unsigned char* b, size_t n, const char* between = "") {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) out += between;
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

// ---- Numbers on the command line -------------------------------------------------------
// Every number on the command line is decimal, never octal or hex as CLI11 would
// read "0365" or "0x10": a zero-padded count of days in a cron line means what it
// says. Anything else is a usage error that names the value and its range.
std::string number_rule(const std::string& name, const std::string& value_name, int64_t min, int64_t max) {
    std::string who = name[0] == '-' ? name + ": " + value_name : value_name;
    return who + " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max);
}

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

const record_field& field_named(const char* name) { return *find_record_field(name); }
const record_field& name_field = field_named("name");
const record_field& city_field = field_named("city");
const record_field& last_on_field = field_named("last_on");

// ---- Writing the user file ---------------------------------------------------------------
// The user file, locked for a rewrite: taken before the new contents are made, so
// that no other Talvorin process writes it in between, and held until the new
// file is in place.
struct locked_file {
    std::string path;  // as given
    std::string real;  // symbolic links followed
    int fd = -1;       // the old file, holding the lock; -1 when there is none yet
    ~locked_file() {
        if (fd >= 0) ::close(fd);
    }
};

// ---- Waiting for the lock ---------------------------------------------------------------
// A writing command meets a lock held by the editor or another tool while it
// saves; with --wait it tries again every 50 ms until the wait is over, so a
// nightly job does not fail on a moment's save.
constexpr unsigned max_wait_seconds = 86400;

void add_wait_option(CLI::App& c) {
    add_number(c, "--wait", "SECONDS", 0, max_wait_seconds, [](int64_t n) { opt.wait_seconds = static_cast<unsigned>(n); },
               "wait up to SECONDS for a lock that another program holds (default 0: fail at once)");
}

class lock_wait {
public:
    lock_wait() : end_(std::chrono::steady_clock::now() + std::chrono::seconds(opt.wait_seconds)) {}
    // After a lock refused with error: true, after a pause, when it is another
    // program's lock and the wait is not over yet.
    bool again(int error) const {
        if (!held_by_another(error) || std::chrono::steady_clock::now() >= end_) return false;
        struct timespec pause {0, 50 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
        return true;
    }

private:
    std::chrono::steady_clock::time_point end_;
};

// After the tries-th time (from 0) that the file locked was replaced meanwhile:
// true when it is time to give up. It is taken again at once twice, and then
// for as long as the wait lasts, as a lock held by another program is: a file
// that the editor or the BBS keeps saving is locked at every moment.
bool replaced_too_often(int tries, const lock_wait& wait) { return tries >= 2 && !wait.again(EAGAIN); }

// A lock on path that was not given, errno error: exit 1.
int lock_refused(const std::string& path, int error) {
    if (held_by_another(error))
        return fail(path + " is locked by another program (the editor, a purge, an import, the BBS); nothing written");
    errno = error;
    return fail("cannot lock " + path + ": " + errno_text() + "; nothing written");
}

bool lock_user_file(const std::string& path, locked_file* lf) {
    lf->path = path;
    lf->real = resolve_file(path);
    if (lf->real.empty()) {
        fail("cannot find the file " + path + " names: " + errno_text() + "; nothing written");
        return false;
    }
    // Another program may put a new file in place between the open and the
    // lock: then the lock is on the old file, and it is taken again.
    lock_wait wait;
    for (int tries = 0;; ++tries) {
        lf->fd = open_regular(lf->real.c_str(), O_RDWR);
        if (lf->fd < 0) {
            if (errno == ENOENT) return true;  // a new user file
            fail("cannot open " + path + " for writing: " + errno_text() + "; nothing written");
            return false;
        }
        bool locked;
        while (!(locked = lock_whole_file(lf->fd)) && wait.again(errno)) {
        }
        if (!locked) {
            lock_refused(path, errno);
            return false;
        }
        if (still_named(lf->fd, lf->real.c_str())) return true;
        ::close(lf->fd);
        lf->fd = -1;
        if (replaced_too_often(tries, wait)) break;
    }
    fail(path + " keeps being replaced by another program; nothing written");
    return false;
}

// The backup (backup_path_of the real file) as the user knows it: in the
// folder as given in the path when the file lies there (no link to elsewhere),
// else its full path.
std::string backup_shown(const std::string& path, const std::string& backup) {
    std::string given = folder_of(path);
    std::string name = backup.substr(backup.rfind('/') + 1);
    char* given_real = ::realpath(given.c_str(), nullptr);
    bool same = given_real != nullptr && folder_of(backup) == given_real;
    std::free(given_real);
    if (!same) return backup;
    return path.find('/') == std::string::npos ? name : given + "/" + name;
}

// After a rewrite that kept the old file as backup: another name of the old
// file (a hard link) still names it, and not the new one. Said, so that a BBS
// reading the file by that name is not believed purged or imported.
void warn_of_other_names(const std::string& shown, const std::string& backup) {
    struct stat st {};
    if (::lstat(backup.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
        std::fprintf(stderr, "%s: warning: %s had another name (a hard link), which still names the old file\n",
                     program_name, shown.c_str());
}

bool write_user_file(const locked_file& lf, const std::vector<unsigned char>& bytes, size_t records) {
    std::string backup = backup_path_of(lf.real);
    if (lf.fd >= 0 && backup.empty())
        return fail(lf.path + " has no backup name of its own (user.bak is user.bbs's backup): rename the file; " +
                    "nothing written"),
               false;
    // Holding the lock, this writer alone may be making a copy of the file now:
    // any other copy of ours beside it is a killed run's.
    if (lf.fd >= 0) remove_stale_temporaries(lf.real);
    replace_result r = replace_file(lf.real, backup, bytes.data(), bytes.size());
    if (!r.replaced) return fail(r.error + "; " + lf.path + " not changed"), false;
    if (!r.warning.empty()) std::fprintf(stderr, "%s: warning: %s\n", program_name, r.warning.c_str());
    std::string written =
        lf.path + ": " + std::to_string(records) + (records == 1 ? " record" : " records") + " written";
    if (lf.fd >= 0) written += "; the old file is " + backup_shown(lf.path, backup);
    put_out(written + "\n");
    if (lf.fd >= 0) warn_of_other_names(lf.path, backup);
    return true;
}

// ---- list ------------------------------------------------------------------------------------
// The privilege named by --privilege: a code, or a name from the table.
std::optional<int16_t> privilege_code(const std::string& text) {
    if (auto n = decimal_number(text, -32768, 32767)) return static_cast<int16_t>(*n);
    for (int slot = 0; slot < 7; ++slot)
        if (folded(trimmed(privilege_names[slot])) == folded(text)) return static_cast<int16_t>(slot * 2 - 2);
    return std::nullopt;
}

void add_list_options(CLI::App& c) {
    auto* deleted = c.add_flag("--deleted", opt.deleted, "only records marked deleted");
    auto* live = c.add_flag("--live", opt.live, "only records not marked deleted");
    deleted->excludes(live);
    c.add_option("--name", opt.name, "only names holding TEXT (A-Z in either case)")->type_name("TEXT");
    add_number(c, "--not-seen", "DAYS", 0, 65535, [](int64_t n) { opt.not_seen = static_cast<uint16_t>(n); },
               "only users whose last call lies more than DAYS days back, by the date the old-users scan reads");
    c.add_option("--privilege", opt.privilege, "only this privilege: a code (-2, 0, 2 ... 10) or a name (sysop)")
        ->type_name("CODE")
        ->check([](const std::string& s) {
            if (privilege_code(s)) return std::string();
            std::string names;
            for (const char* n : privilege_names) names += (names.empty() ? "" : ", ") + folded(trimmed(n));
            return "CODE must be a whole number from -32768 to 32767 or a privilege name (" + names + ")";
        });
    c.add_option("--sort", opt.sort, "order of the lines (default number)")
        ->check(CLI::IsMember({"number", "name", "last-on", "calls"}));
    c.add_flag("--reverse", opt.reverse, "the other way round");
    c.add_option("--format", opt.list_format, "table (fits 80 columns), csv or json (default table)")
        ->check(CLI::IsMember({"table", "csv", "json"}));
}

int run_list() {
    user_file_image image;
    if (!load_user_file(opt.file, &image)) return 1;
    last_call_pass pass = last_call_begin();
    int32_t today = pass.today;
    std::vector<last_call> calls(image.records);
    // In file order: the reader carries a month from one record to the next.
    for (size_t i = 0; i < image.records; ++i) calls[i] = read_last_call(pass, image.record(i));

    std::optional<int16_t> privilege;
    if (!opt.privilege.empty()) privilege = privilege_code(opt.privilege);
    std::string part = folded(opt.name);

    std::vector<size_t> shown;
    for (size_t i = 0; i < image.records; ++i) {
        const unsigned char* rec = image.record(i);
        if (opt.deleted && !is_deleted(rec)) continue;
        if (opt.live && is_deleted(rec)) continue;
        if (opt.not_seen && !(today - calls[i].day > static_cast<int32_t>(*opt.not_seen))) continue;
        if (privilege && get_s16(rec, field::privilege) != *privilege) continue;
        if (!part.empty() && folded(text_utf8(rec, name_field)).find(part) == std::string::npos) continue;
        shown.push_back(i);
    }

    // Each key is made once, not in every comparison: a name's key is a folded
    // copy, and building it twice per comparison made the sort by name slow.
    auto by = [&](auto key) {
        std::vector<std::pair<decltype(key(size_t{})), size_t>> keyed;
        keyed.reserve(shown.size());
        for (size_t i : shown) keyed.emplace_back(key(i), i);
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t k = 0; k < keyed.size(); ++k) shown[k] = keyed[k].second;
    };
    if (opt.sort == "name") by([&](size_t i) { return folded(text_utf8(image.record(i), name_field)); });
    if (opt.sort == "last-on") by([&](size_t i) { return calls[i].day; });
    if (opt.sort == "calls") by([&](size_t i) { return get_u16(image.record(i), field::calls); });
    if (opt.reverse) std::reverse(shown.begin(), shown.end());

    std::string out;
    if (opt.list_format == "table") {
        out += "    # D Name                     City               Privilege Calls Last on\n";
        for (size_t i : shown) {
            const unsigned char* rec = image.record(i);
            char head[16], tail[32];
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
        const char* keys[] = {"number", "name", "city", "privilege", "privilege_name", "calls", "last_on", "deleted"};
        if (opt.list_format == "csv") csv_put_record(out, std::vector<std::string>(std::begin(keys), std::end(keys)));
        else out += "[\n";
        bool first = true;
        for (size_t i : shown) {
            const unsigned char* rec = image.record(i);
            int16_t code = get_s16(rec, field::privilege);
            if (opt.list_format == "csv") {
                csv_put_record(out, {std::to_string(i), text_utf8(rec, name_field), text_utf8(rec, city_field),
                                     std::to_string(code), trimmed(privilege_name(code)),
                                     std::to_string(get_u16(rec, field::calls)), text_utf8(rec, last_on_field),
                                     is_deleted(rec) ? "true" : "false"});
            } else {
                json o;
                o["number"] = i;
                o["name"] = text_utf8(rec, name_field);
                o["city"] = text_utf8(rec, city_field);
                o["privilege"] = code;
                o["privilege_name"] = trimmed(privilege_name(code));
                o["calls"] = get_u16(rec, field::calls);
                o["last_on"] = text_utf8(rec, last_on_field);
                o["deleted"] = is_deleted(rec);
                out += first ? "" : ",\n";
                out += o.dump();
                first = false;
            }
        }
        if (opt.list_format == "json") out += first ? "]\n" : "\n]\n";
    }
    put_out(out);
    return 0;
}

// ---- show --------------------------------------------------------------------------------------
void add_show_options(CLI::App& c) {
    add_number(c, "N", "N", 0, UINT32_MAX, [](int64_t n) { opt.show_number = static_cast<size_t>(n); },
               "the record's number, from 0")
        ->required();
}

int run_show() {
    user_file_image image;
    if (!load_user_file(opt.file, &image)) return 1;
    size_t n = opt.show_number;
    if (n >= image.records)
        return fail("record " + std::to_string(n) + " not found: " + opt.file + " holds " +
                    std::to_string(image.records) + " records");
    const unsigned char* rec = image.record(n);
    bool opus = !opt.fido;
    std::string out;
    for (size_t k = 0; k < record_field_count; ++k) {
        const record_field& f = record_fields[k];
        if (f.shown == field_shown::hidden) continue;
        if (f.shown == field_shown::flag_bits) {
            uint16_t flags = get_u16(rec, f.offset);
            for (const record_flag& flag : record_flags) {
                uint16_t mask = opus ? flag.opus_mask : flag.fido_mask;
                if (mask == 0) continue;
                out += std::string(flag.label) + " " + trimmed(on_off(flags & mask)) + "\n";
            }
            continue;
        }
        std::string label = f.label;
        if (&f == &name_field) {
            char numbered[32];
            std::snprintf(numbered, sizeof numbered, "Name[%5zu]:", n);
            label = numbered;
        }
        std::string value;
        if (f.kind == field_kind::text) {
            value = text_shown(rec, f, f.size, false);
        } else {
            char text[16];
            format_field(rec, f, text);
            value = trimmed(text);
        }
        out += label + " " + value + "\n";
    }
    if (is_deleted(rec)) out += "DELETED ENTRY\n";
    out += "Bytes 72..111, no field:\n";
    for (size_t at = 72; at < 112; at += 16) {
        char head[8];
        std::snprintf(head, sizeof head, "  %3zu: ", at);
        out += head + hex_of(rec + at, std::min<size_t>(16, 112 - at), " ") + "\n";
    }
    out += "Bytes 164..165, baud (not on the editor's screen): " + hex_of(rec + field::baud, 2, " ") + " (" +
           std::to_string(get_u16(rec, field::baud)) + ")\n";
    put_out(out);
    return 0;
}

// ---- export --------------------------------------------------------------------------------------
// A name ending in .csv, in any case: the format of an export or an import
// without --format, the same both ways, so "export -o users.csv" reads back.
bool csv_by_name(const std::string& name) {
    return name.size() >= 4 && folded(name.substr(name.size() - 4)) == ".csv";
}

void add_export_options(CLI::App& c) {
    c.add_option("--format", opt.export_format, "json or csv (default: csv for -o FILE ending in .csv, else json)")
        ->check(CLI::IsMember({"json", "csv"}));
    c.add_option("-o,--output", opt.output, "write to FILE instead of standard output (- is standard output)")
        ->type_name("FILE");
}

// The named value of every field: texts in UTF-8, numbers as stored (money in cents).
json record_json(const unsigned char* rec, size_t number) {
    json o;
    o["number"] = number;
    for (size_t k = 0; k < record_field_count; ++k) {
        const record_field& f = record_fields[k];
        if (f.kind == field_kind::text) o[f.name] = text_utf8(rec, f);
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

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Writes all of data to fd and closes it; false, errno set, when anything failed.
bool write_and_close(int fd, const std::string& data, bool sync) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    bool done = write_full(fd, bytes, data.size()) == static_cast<ssize_t>(data.size());
    if (done && sync && ::fsync(fd) != 0) done = false;
    int error = errno;
    if (::close(fd) != 0 && done) {
        done = false;
        error = errno;
    }
    errno = error;
    return done;
}

// An export's copy beside real while it is written: real's name, ".tmp-" and
// mkstemp's six letters. Each export holds a lock on its copy while it writes
// it, so a copy of that name without a lock is a killed export's, which the
// next export to the same file removes. (A copy in the moment between its
// making and its lock may go too: that export then fails with its reason, the
// old file as it was.)
constexpr const char export_temp_mark[] = ".tmp-";

void remove_killed_exports(const std::string& real) {
    std::string head = real.substr(real.rfind('/') + 1) + export_temp_mark;
    DIR* dir = ::opendir(folder_of(real).c_str());
    if (dir == nullptr) return;
    int at = ::dirfd(dir);
    while (const struct dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.size() != head.size() + 6 || name.substr(0, head.size()) != head) continue;
        if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(head.size()), name.end(), [](char c) {
                return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            }))
            continue;
        int fd = ::openat(at, entry->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lock_whole_file(fd)) ::unlinkat(at, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// The export into -o FILE. It holds every password in the clear, so it gets no
// wider permission bits than the user file (nor than the export it replaces),
// less the umask. It is written beside FILE under a temporary name, synced and
// renamed into place: a failed export leaves the last one as it was.
int write_export(const std::string& data) {
    const std::string& name = opt.output;
    struct stat old {};
    bool exists = ::stat(name.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        // A device or a pipe (/dev/stdout) is written as it is: nothing to rename over.
        int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return fail("cannot open " + name + ": " + errno_text());
        if (!write_and_close(fd, data, false)) return fail("cannot write " + name + ": " + errno_text());
        return 0;
    }
    std::string real = resolve_file(name);
    if (real.empty()) return fail("cannot create " + name + ": " + errno_text());
    struct stat user {};
    if (::stat(opt.file.c_str(), &user) != 0) return fail("cannot read " + opt.file + ": " + errno_text());
    mode_t mode = user.st_mode & 0666;
    if (exists) mode &= old.st_mode;
    mode_t mask = ::umask(0);
    ::umask(mask);

    remove_killed_exports(real);
    std::string temp = real + export_temp_mark + "XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail("cannot create a temporary file beside " + name + ": " + errno_text());
    // Held until the copy is renamed or removed: it says that the copy is in use.
    (void)lock_whole_file(fd);
    std::string kept = exists ? "; " + name + " as it was" : "";
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    bool written = ::fchmod(fd, mode & ~mask) == 0 &&
                   write_full(fd, bytes, data.size()) == static_cast<ssize_t>(data.size()) && ::fsync(fd) == 0;
    // Renamed before the close, which gives back the lock: until the copy has
    // its place, another export must not take it for a killed one's.
    // The copy was synced: a close that fails after that loses nothing.
    if (written && ::rename(temp.c_str(), real.c_str()) != 0) written = false;
    int error = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        errno = error;
        return fail("cannot write " + name + ": " + errno_text() + kept);
    }
    if (!sync_folder(folder_of(real)))
        std::fprintf(stderr, "%s: warning: the folder of %s could not be synced: %s\n", program_name, name.c_str(),
                     errno_text().c_str());
    return 0;
}

int run_export() {
    // "-o -" is standard output, as "import -" reads standard input.
    if (opt.output == "-") opt.output.clear();
    if (opt.export_format.empty()) opt.export_format = csv_by_name(opt.output) ? "csv" : "json";
    if (!opt.output.empty() && same_file(opt.output, opt.file))
        return fail("the output " + opt.output + " is the user file itself; nothing written");
    user_file_image image;
    if (!load_user_file(opt.file, &image)) return 1;
    if (image.partial > 0)
        std::fprintf(stderr, "%s: %s: record %zu is a partial record of %zu bytes at the end of the file; not exported\n",
                     program_name, opt.file.c_str(), image.records, image.partial);

    std::string out;
    out.reserve(image.records * (opt.export_format == "json" ? 760 : 560));
    if (opt.export_format == "json") {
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
                cells.push_back(f.kind == field_kind::text ? text_utf8(rec, f) : std::to_string(field_number(rec, f)));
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
    return write_export(out);
}

// ---- import --------------------------------------------------------------------------------------
void add_import_options(CLI::App& c) {
    c.add_option("FILE", opt.input, "the export to read; - for standard input")->required();
    c.add_option("--format", opt.import_format, "json or csv (default: csv for a name ending in .csv, else json)")
        ->check(CLI::IsMember({"json", "csv"}));
    add_wait_option(c);
    c.add_flag("--force", opt.force,
               "import even over records changed or added in the user file since the export (undoing those changes)");
}

// The records the user file gained or changed since the export was made (by
// the BBS, say), which the import would undo: each named on standard error.
// True when there are none. The lock is held, so nothing changes meanwhile.
bool unchanged_since_export(const locked_file& lf, const import_result& in) {
    if (lf.fd < 0) return true;  // no file: nothing to undo
    user_file_image now;
    if (!read_whole(lf.fd, &now.bytes)) {
        fail("cannot read " + opt.file + ": " + errno_text() + "; nothing written");
        return false;
    }
    now.records = now.bytes.size() / record_size;
    std::vector<change_since_export> changes = changes_since_export(in, now.bytes.data(), now.records);
    if (changes.empty()) return true;
    for (const change_since_export& c : changes) {
        std::string head = opt.file + ": record " + std::to_string(c.number) + " (";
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
        else fail(head + "added since the export (or left out of " + opt.input + ")");
    }
    fail(opt.input + ": " + std::to_string(changes.size()) + (changes.size() == 1 ? " record" : " records") + " of " + opt.file +
         " changed or added since the export would be undone; " + opt.file +
         " not changed (export again, or --force to import anyway)");
    return false;
}

bool read_input(std::string* text) {
    int fd = opt.input == "-" ? 0 : ::open(opt.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open " + opt.input + ": " + errno_text() + "; nothing written"), false;
    std::vector<unsigned char> bytes;
    bool read = read_whole(fd, &bytes);
    int err = errno;
    if (fd != 0) ::close(fd);
    if (!read) {
        errno = err;
        return fail("cannot read " + opt.input + ": " + errno_text() + "; nothing written"), false;
    }
    text->assign(bytes.begin(), bytes.end());
    return true;
}

int run_import() {
    // The lock comes first: nothing another writer does may fall between the
    // reading of the input and the new file taking its place.
    locked_file lf;
    if (!lock_user_file(opt.file, &lf)) return 1;
    std::string text;
    if (!read_input(&text)) return 1;
    std::string format = opt.import_format;
    if (format.empty()) format = csv_by_name(opt.input) ? "csv" : "json";
    char stamp[24];
    date_stamp_now(stamp);
    import_options options;
    options.opus = !opt.fido;
    options.stamp = stamp;
    import_result in = import_records(text, format == "csv" ? import_format::csv : import_format::json, options);
    if (in.fault) return fail(import_fault_text(opt.input, *in.fault) + "; " + opt.file + " not changed");
    if (!opt.force && !unchanged_since_export(lf, in)) return 1;
    // The new file holds whole records only; bytes of a record being appended,
    // or of a broken one, stay in the backup alone, as the purge says too.
    struct stat now {};
    size_t partial = lf.fd >= 0 && ::fstat(lf.fd, &now) == 0 ? static_cast<size_t>(now.st_size) % record_size : 0;
    if (!write_user_file(lf, in.bytes, in.records())) return 1;
    if (partial > 0)
        std::fprintf(stderr, "%s: warning: a partial record of %zu bytes at the end of %s was left out; %s keeps it\n",
                     program_name, partial, opt.file.c_str(), backup_shown(lf.path, backup_path_of(lf.real)).c_str());
    return 0;
}

// ---- check ---------------------------------------------------------------------------------------
void add_check_options(CLI::App&) {}

int run_check() {
    user_file_image image;
    if (!load_user_file(opt.file, &image)) return 1;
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
        if (privilege < -2 || privilege > 10 || privilege % 2 != 0)
            report(i, "privilege: code " + std::to_string(privilege) + " is not in the table (the editor shows " +
                          quoted(trimmed(privilege_name(privilege))) + ")");
        int16_t help = get_s16(rec, field::help_level);
        if (help < 2 || help > 6 || help % 2 != 0)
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
    std::snprintf(summary, sizeof summary, "%s: %zu records, %zu marked deleted, %zu %s\n", opt.file.c_str(),
                  image.records, deleted, problems, problems == 1 ? "problem" : "problems");
    out += summary;
    put_out(out);
    return problems == 0 ? 0 : 1;
}

// ---- stats ---------------------------------------------------------------------------------------
void add_stats_options(CLI::App&) {}

// A bar of count out of most, at most width columns, in eighths of a column.
std::string bar(size_t count, size_t most, size_t width) {
    static const char* const eighths[8] = {"", "\u258F", "\u258E", "\u258D", "\u258C", "\u258B", "\u258A", "\u2589"};
    size_t units = most == 0 ? 0 : (count * width * 8 + most - 1) / most;
    std::string out;
    for (size_t i = 0; i < units / 8; ++i) out += "\u2588";
    out += eighths[units % 8];
    return out;
}

int run_stats() {
    user_file_image image;
    if (!load_user_file(opt.file, &image)) return 1;
    size_t deleted = 0;
    uint64_t total_calls = 0;
    std::map<int, size_t> privileges, helps, years;
    size_t undated = 0;
    last_call_pass pass = last_call_begin();
    for (size_t i = 0; i < image.records; ++i) {
        const unsigned char* rec = image.record(i);
        last_call c = read_last_call(pass, rec);
        if (is_deleted(rec)) {
            ++deleted;
            continue;
        }
        total_calls += get_u16(rec, field::calls);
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
    size_t most = undated;
    for (auto [year, n] : years) most = std::max(most, n);
    // Every year from the first to the last, so that a gap shows as one.
    if (!years.empty()) {
        for (int year = years.begin()->first; year <= years.rbegin()->first; ++year) {
            size_t n = years.count(year) ? years[year] : 0;
            std::snprintf(line, sizeof line, "  %4d %7zu ", year, n);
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

// ---- purge and mark-old ------------------------------------------------------------------------
// The editor's ! and O without a screen, for a BBS's scheduled event: the same
// file work by the same code, a line saying what was done, and with --dry-run
// the records it would touch, one a line, and nothing written.

// The records numbered in numbers, read from fd: "number name", as list
// numbers them. A record the file no longer holds shows its number only.
void print_records(int fd, const std::vector<uint32_t>& numbers) {
    std::string out;
    for (uint32_t n : numbers) {
        unsigned char rec[record_size];
        char head[16];
        std::snprintf(head, sizeof head, "%5u", static_cast<unsigned>(n));
        out += head;
        ssize_t got = read_full_at(fd, rec, sizeof rec, static_cast<off_t>(n) * record_size);
        if (got == static_cast<ssize_t>(sizeof rec)) out += " " + text_shown(rec, name_field, name_field.size, false);
        out += '\n';
    }
    put_out(out);
}

// "1 record", "3 records".
std::string records_text(uint32_t n) { return std::to_string(n) + (n == 1 ? " record" : " records"); }

void add_purge_options(CLI::App& c) {
    c.add_flag("--dry-run", opt.dry_run, "list the deleted records that would be removed; write nothing");
    add_wait_option(c);
}

std::string purge_failure(const purge_result& r) {
    errno = r.error;
    std::string reason = r.error != 0 ? ": " + errno_text() : "";
    switch (r.failed) {
        case purge_step::open_old: return "cannot open " + opt.file + reason;
        case purge_step::locked: return "cannot lock " + opt.file + reason;
        case purge_step::no_backup_name:
            return opt.file + " has no backup name of its own (user.bak is user.bbs's backup): rename the file";
        case purge_step::create_new: return "cannot create the purged copy beside " + opt.file + reason;
        case purge_step::read: return "cannot read " + opt.file + reason;
        case purge_step::shrank: return opt.file + " grew shorter while it was read";
        case purge_step::write: return "cannot write the purged copy (a full disk?)" + reason;
        case purge_step::replace: {
            // The step and its name: a backup's name taken by a folder is no fault of the file's.
            std::string backup = backup_shown(opt.file, r.backup);
            switch (r.placing) {
                case place_step::remove_backup: return "cannot remove the old " + backup + reason;
                case place_step::link_backup: return "cannot link " + opt.file + " as " + backup + reason;
                case place_step::rename_old: return "cannot rename " + opt.file + " to " + backup + reason;
                case place_step::sync_folder:
                case place_step::rename_new:
                case place_step::none: break;
            }
            return "cannot put the purged copy in the place of " + opt.file + reason;
        }
        case purge_step::none: break;
    }
    return "";
}

int run_purge() {
    purge_options options;
    options.dry_run = opt.dry_run;
    options.list = opt.dry_run;
    purge_result r;
    lock_wait wait;
    do r = purge_user_file(opt.file.c_str(), options);
    while (r.failed == purge_step::locked && wait.again(r.error));
    if (r.failed == purge_step::locked) return lock_refused(opt.file, r.error);
    if (!r.ok()) {
        // A file that cannot be opened, or a dry run that only read: the file is
        // wrong, as for every other command. Exit 30 says that a purge began.
        if (opt.dry_run || r.failed == purge_step::open_old || r.failed == purge_step::no_backup_name)
            return fail(purge_failure(r) + "; nothing written");
        std::string what = "purge failed: " + purge_failure(r);
        if (r.restore_failed) {
            what += "; " + opt.file + " is now " + backup_shown(opt.file, r.backup) + ": rename it back";
        } else {
            what += "; nothing purged, " + opt.file + " as it was";
        }
        if (r.temp_left) what += "; " + r.temp + " could not be removed";
        fail(what);
        return purge_failed_code;
    }
    auto warn = [](const std::string& what) { std::fprintf(stderr, "%s: warning: %s\n", program_name, what.c_str()); };
    if (r.partial_bytes > 0)
        warn("a partial record of " + std::to_string(r.partial_bytes) + " bytes at the end of " + opt.file +
             (opt.dry_run ? " would be left out" : " was left out; " + backup_shown(opt.file, r.backup) + " keeps it"));
    if (r.owner_lost) warn("the purged " + opt.file + " could not keep its owner");
    if (!opt.dry_run) warn_of_other_names(opt.file, r.backup);
    if (r.folder_unsynced) warn("the folder could not be synced: the rename may not survive a power cut");

    if (opt.dry_run) {
        int fd = open_regular(opt.file.c_str(), O_RDONLY);
        if (fd < 0) return fail("cannot open " + opt.file + ": " + errno_text());
        print_records(fd, r.dropped);
        ::close(fd);
        std::printf("%s: %s would be purged, %u kept; nothing written (dry run)\n", opt.file.c_str(),
                    records_text(r.purged).c_str(), static_cast<unsigned>(r.kept));
        return 0;
    }
    // The tool opens nothing again after the purge, so the editor's exit code 20
    // (the purged file cannot be opened) has no counterpart here.
    std::printf("%s: %s purged, %u kept; the old file is %s\n", opt.file.c_str(), records_text(r.purged).c_str(),
                static_cast<unsigned>(r.kept), backup_shown(opt.file, r.backup).c_str());
    return 0;
}

void add_mark_old_options(CLI::App& c) {
    add_number(c, "DAYS", "DAYS", 0, 65535, [](int64_t n) { opt.days = static_cast<int>(n); },
               "mark users whose last call lies more than DAYS days back (0 to 65535)")
        ->required();
    c.add_flag("--dry-run", opt.dry_run, "list the users that would be marked; write nothing");
    add_wait_option(c);
}

// The marks go into the file in place, as the editor's O writes them, never
// through a copy: a BBS running its event may hold the file open, and a rename
// would leave it writing into the old file.
int run_mark_old() {
    int fd = -1;
    // Locked before the scan, and only once the name still names the file
    // locked: marks written into a file another program has just replaced
    // would be lost with it. The scan's own lock is then the same one.
    lock_wait wait;
    for (int tries = 0;; ++tries) {
        fd = open_regular(opt.file.c_str(), opt.dry_run ? O_RDONLY : O_RDWR);
        if (fd < 0)
            return fail("cannot open " + opt.file + (opt.dry_run ? "" : " for writing") + ": " + errno_text() +
                        "; nothing written");
        if (opt.dry_run) break;
        bool locked;
        while (!(locked = lock_whole_file(fd)) && wait.again(errno)) {
        }
        if (!locked) {
            int error = errno;
            ::close(fd);
            return lock_refused(opt.file, error);
        }
        if (still_named(fd, opt.file.c_str())) break;
        ::close(fd);
        if (replaced_too_often(tries, wait))
            return fail(opt.file + " keeps being replaced by another program; nothing written");
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return fail("cannot read " + opt.file + ": " + errno_text() + "; nothing written");
    }
    // Every whole record, as list and purge see them: past the 65,535 that the
    // editor's 16-bit numbers reach, too.
    off_t whole = st.st_size / record_size;
    uint32_t count = static_cast<uint32_t>(std::min<off_t>(whole, UINT32_MAX));

    old_users_options options;
    options.days = static_cast<uint16_t>(opt.days);
    get_date(options.today);
    options.dry_run = opt.dry_run;
    options.list = opt.dry_run;
    old_users_result r = scan_old_users(fd, count, options);
    if (r.locked) {
        ::close(fd);
        return lock_refused(opt.file, r.error);
    }
    if (opt.dry_run) print_records(fd, r.records);
    int error = r.error;
    // A mark the system kept back to write later may fail only here.
    bool synced = opt.dry_run || ::fsync(fd) == 0;
    if (!synced && error == 0) error = errno;
    bool closed = ::close(fd) == 0;
    if (!closed && error == 0) error = errno;

    if (opt.dry_run) {
        put_out(opt.file + ": " + records_text(r.marked) + " would be marked as deleted; nothing written (dry run)\n");
    } else {
        put_out(opt.file + ": " + records_text(r.marked) + " marked as deleted\n");
    }
    errno = error;
    int code = 0;
    if (r.unwritten > 0) code = fail(std::to_string(r.unwritten) + " marks not written: " + errno_text());
    if (r.unread > 0) code = fail(std::to_string(r.unread) + " records not read: " + errno_text());
    if (!synced || !closed) code = fail("the marks may not have reached " + opt.file + ": " + errno_text());
    return code;
}

// ---- The commands --------------------------------------------------------------------------------
// A command writes only through lock_user_file and write_user_file, or through
// the purge and the old-users scan, which take their own lock.
struct command {
    const char* name;
    const char* summary;
    void (*add_options)(CLI::App&);
    int (*run)();
};

const command commands[] = {
    {"list", "one line per record: number, name, city, privilege, calls, last call, deleted mark",
     add_list_options, run_list},
    {"show", "every field of record N by its editor label, and the bytes no field covers", add_show_options,
     run_show},
    {"export", "every record as JSON or CSV, with its named fields and its 180 bytes", add_export_options,
     run_export},
    {"import", "writes a new user file from an export (the old one is kept as the backup)", add_import_options,
     run_import},
    {"check", "reports what is wrong in the file; exit 1 when anything is", add_check_options, run_check},
    {"stats", "counts, users by privilege and help level, years of the last calls", add_stats_options, run_stats},
    {"purge", "removes the records marked deleted, as the editor's ! (the old file is kept as the backup)",
     add_purge_options, run_purge},
    {"mark-old", "marks as deleted the users with no credit not seen for more than DAYS days, as the editor's O",
     add_mark_old_options, run_mark_old},
};

}  // namespace

int main(int argc, char** argv) {
    // No file may take the number of a closed standard stream.
    // A closed standard output stays closed for writing: output into it fails.
    if (!guard_standard_descriptors(true)) return 1;
    ignore_file_size_signal();
    CLI::App app{"The Opus/Fido user file USER.BBS from the command line.", program_name};
    app.set_version_flag("--version", std::string(program_name) + " " + TALVORIN_VERSION);
    app.add_option("-f,--file", opt.file, "the user file (default user.bbs in the current folder)")->type_name("PATH");
    app.add_flag("--fido", opt.fido, "the Fido layout of the flags (the Opus layout otherwise)");
    app.require_subcommand(1);
    app.fallthrough();
    app.footer(
        "Run COMMAND --help for its options.\n"
        "Exit codes: 0 done, 1 the file or the input is wrong (or check found something, or the file is\n"
        "locked by another program), 2 bad usage, 30 the purge failed and the file is as it was.");
    std::vector<CLI::App*> subs;
    for (const command& c : commands) {
        CLI::App* sub = app.add_subcommand(c.name, c.summary);
        c.add_options(*sub);
        subs.push_back(sub);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Through put_out, so that a help text that cannot be written fails with its reason.
        std::ostringstream out, err;
        int code = app.exit(e, out, err) == 0 ? 0 : 2;
        put_out(out.str());
        std::fputs(err.str().c_str(), stderr);
        return finish_output(code);
    }
    // No exception leaves the program unexplained: the last catch says what it was.
    try {
        for (size_t i = 0; i < subs.size(); ++i)
            if (subs[i]->parsed()) return finish_output(commands[i].run());
    } catch (const std::bad_alloc&) {
        return fail("out of memory; nothing written");
    } catch (const std::exception& e) {
        return fail(std::string("stopped by an unexpected error: ") + e.what());
    } catch (...) {
        return fail("stopped by an unexpected error");
    }
    return 2;
}
