// talvorin-colors PROGRAM [NAME=VALUE ...] | --help | --version: lists or changes the colour table
// stored in a Talvorin program file.
//
// The area is found by its layout, not by a fixed offset: the begin marker and its
// NUL, a word 0, the 22 entries, the end marker and its NUL, a word 79. The file is
// changed only when it holds exactly one such area and every argument is good;
// the new file is written beside the old one, synced and renamed over it, so a
// crash leaves either the old program or the new one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/signals.h"
#include "state/state.h"
#include "text/text.h"
#include "userfile/file_replace.h"

namespace {

using bytes = std::vector<unsigned char>;

// Layout of the area, from the program's own definition of it.
constexpr size_t begin_at = offsetof(color_area_t, begin);
constexpr size_t begin_ref_at = offsetof(color_area_t, begin_ref);
constexpr size_t entries_at = offsetof(color_area_t, entries);
constexpr size_t end_at = offsetof(color_area_t, end);
constexpr size_t end_ref_at = offsetof(color_area_t, end_ref);
constexpr size_t area_size = sizeof(color_area_t);
constexpr int max_value = 107;  // the largest SGR number a colour can be

const char* program_name = "talvorin-colors";

// The marker texts with their NULs, as the program itself holds them.
bytes marker(const volatile char* text, size_t size) {
    bytes out;
    for (size_t i = 0; i < size; ++i) {
        out.push_back(static_cast<unsigned char>(text[i]));
        if (text[i] == '\0') break;
    }
    return out;
}

bool same(const bytes& file, size_t at, const bytes& want) {
    return at + want.size() <= file.size() && std::memcmp(file.data() + at, want.data(), want.size()) == 0;
}

bool word_at(const bytes& file, size_t at, unsigned value) {
    return file[at] == (value & 0xFF) && file[at + 1] == (value >> 8);
}

int16_t entry(const bytes& file, size_t area, int i) {
    size_t at = area + entries_at + 2 * static_cast<size_t>(i);
    return static_cast<int16_t>(static_cast<uint16_t>(file[at] | (file[at + 1] << 8)));
}

int refuse(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s%s; nothing changed\n", program_name, what, detail.c_str());
    return 1;
}

void print_usage(FILE* to) {
    std::fprintf(to,
                 "usage: %s PROGRAM               lists the colour table\n"
                 "       %s PROGRAM NAME=VALUE ...  changes entries (VALUE 0 to %d)\n"
                 "       %s --help | --version\n",
                 program_name, program_name, max_value, program_name);
}

int usage() {
    print_usage(stderr);
    return 2;
}

bool read_all(const char* path, bytes* out, struct stat* st) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        const int error = errno;
        std::fprintf(stderr, "%s: cannot open %s: %s\n", program_name, path, std::strerror(error));
        return false;
    }
    if (fstat(fd, st) != 0) {
        const int error = errno;
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program_name, path, std::strerror(error));
        close(fd);
        return false;
    }
    if (!S_ISREG(st->st_mode)) {
        std::fprintf(stderr, "%s: %s is not a regular file\n", program_name, path);
        close(fd);
        return false;
    }
    out->resize(static_cast<size_t>(st->st_size));
    size_t done = 0;
    while (done < out->size()) {
        ssize_t n = read(fd, out->data() + done, out->size() - done);
        const int error = n < 0 ? errno : 0;
        if (error == EINTR) continue;
        if (n <= 0) {
            std::fprintf(stderr, "%s: cannot read %s: %s\n", program_name, path,
                         n < 0 ? std::strerror(error) : "the file got shorter");
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0) {
        const int error = errno;
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program_name, path, std::strerror(error));
        return false;
    }
    return true;
}

// Puts data in the place of the program at path by a synced temporary file beside
// it and one rename, keeping the file's mode and owner (not given: nothing
// changed). A running program, whose file cannot be opened for writing ("text
// file busy"), is replaced all the same and runs on with the old one. Returns
// false with a message, and the old file in place, on any failure.
bool replace_program(const char* path, const bytes& data, const struct stat& read_from) {
    path_result resolved = resolve_file(path);  // a symbolic link keeps pointing at the program
    if (!resolved) {
        std::fprintf(stderr, "%s: cannot resolve %s: %s; nothing changed\n", program_name, path,
                     std::strerror(resolved.error));
        return false;
    }
    const std::string& target = resolved.path;
    std::string folder = target.substr(0, target.rfind('/') + 1);
    replace_options options;
    options.keep_backup = false;
    options.owner_required = true;
    options.before = replace_options::found::file;  // read above; a name gone since is no program to change
    options.read_from = read_from;                   // and one put there since (an upgrade) is not undone
    replace_result r = replace_file(target, "", data.data(), data.size(), options);
    if (!r.replaced) {
        const char* reason = std::strerror(r.failed_error);
        switch (r.failed) {
            case replace_step::create:
                std::fprintf(stderr, "%s: cannot create a temporary file in %s: %s; nothing changed\n", program_name,
                             folder.c_str(), reason);
                break;
            case replace_step::owner:
            case replace_step::write:
            case replace_step::sync:
                std::fprintf(stderr, "%s: cannot %s the new file %s: %s; nothing changed\n", program_name,
                             r.failed == replace_step::owner  ? "give the owner to"
                             : r.failed == replace_step::sync ? "sync"
                                                              : "write",
                             r.temp.c_str(), reason);
                break;
            case replace_step::place:
                if (r.failed_error == replaced_by_another)
                    std::fprintf(stderr, "%s: %s; nothing changed\n", program_name, r.error.c_str());
                else
                    std::fprintf(stderr, "%s: cannot put the new file in place of %s: %s; nothing changed\n",
                                 program_name, target.c_str(), reason);
                break;
            default: std::fprintf(stderr, "%s: %s; nothing changed\n", program_name, r.error.c_str());
        }
        if (r.temp_error != 0)
            std::fprintf(stderr, "%s: warning: %s could not be removed: %s\n", program_name, r.temp.c_str(),
                         std::strerror(r.temp_error));
        return false;
    }
    // The rename is only lasting once the folder is synced; by now the program is
    // already the new one, so a failure here is a warning.
    if (r.folder_error != 0)
        std::fprintf(stderr, "%s: warning: cannot sync the folder %s: %s\n", program_name, folder.c_str(),
                     std::strerror(r.folder_error));
    return true;
}

struct change {
    int index;
    int value;
};

// Checks one NAME=VALUE argument; returns an empty text when it is good.
std::string parse_change(const char* arg, change* out) {
    const char* eq = std::strchr(arg, '=');
    if (eq == nullptr || eq == arg || eq[1] == '\0') return "malformed argument \"" + std::string(arg) + "\" (want NAME=VALUE)";
    std::string name(arg, eq);
    out->index = -1;
    for (int i = 0; i < color_entries; ++i)
        if (name == color_names[i]) out->index = i;
    if (out->index < 0) {
        std::string known;
        for (int i = 0; i < color_entries; ++i) known += std::string(i ? " " : "") + color_names[i];
        return "unknown colour name \"" + name + "\" (known: " + known + ")";
    }
    std::string_view digits = eq + 1;
    bool negative = digits.size() > 1 && digits[0] == '-';
    if (negative) digits.remove_prefix(1);
    if (!decimal_digits(digits)) return "malformed value in \"" + std::string(arg) + "\" (want a number from 0 to 107)";
    // "-0" is 0; any other minus, or more than the table's last, is out of range.
    std::optional<int64_t> value = decimal_number(digits, 0, negative ? 0 : max_value);
    if (!value) return "value out of range in \"" + std::string(arg) + "\" (0 to 107)";
    out->value = static_cast<int>(*value);
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    // A closed standard output stays closed for writing: output into it fails.
    if (!guard_standard_descriptors(true)) return 1;
    ignore_file_size_signal();
    if (argc < 2) return usage();
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        print_usage(stdout);
        return finish_standard_output(program_name, 0);
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", program_name, TALVORIN_VERSION);
        return finish_standard_output(program_name, 0);
    }
    const char* path = argv[1];

    std::vector<change> changes;
    for (int a = 2; a < argc; ++a) {
        change c{};
        std::string problem = parse_change(argv[a], &c);
        if (!problem.empty()) return refuse(problem.c_str(), "");
        for (const change& earlier : changes)
            if (earlier.index == c.index)
                return refuse("colour name given twice: ", color_names[c.index]);
        changes.push_back(c);
    }

    bytes file;
    struct stat st {};
    if (!read_all(path, &file, &st)) return 1;

    const bytes begin = marker(color_area.begin, sizeof(color_area.begin));
    const bytes end = marker(color_area.end, sizeof(color_area.end));
    std::vector<size_t> areas;
    size_t begin_markers = 0;
    for (size_t at = 0; at + begin.size() <= file.size(); ++at) {
        if (file[at] != begin[0] || !same(file, at, begin)) continue;
        ++begin_markers;
        if (at + area_size <= file.size() && word_at(file, at + begin_ref_at, begin_at) &&
            same(file, at + end_at, end) && word_at(file, at + end_ref_at, end_at))
            areas.push_back(at);
    }
    if (areas.empty())
        return refuse(path, ": no well-formed colour area (begin markers found: " + std::to_string(begin_markers) + ")");
    if (areas.size() > 1)
        return refuse(path, ": " + std::to_string(areas.size()) + " well-formed colour areas, expected exactly one");
    size_t area = areas[0];

    if (changes.empty()) {
        for (int i = 0; i < color_entries; ++i) std::printf("%-10s %d\n", color_names[i], entry(file, area, i));
        return finish_standard_output(program_name, 0);
    }

    bytes updated = file;
    bool any = false;
    for (const change& c : changes) {
        size_t at = area + entries_at + 2 * static_cast<size_t>(c.index);
        updated[at] = static_cast<unsigned char>(c.value & 0xFF);
        updated[at + 1] = static_cast<unsigned char>(c.value >> 8);
        if (updated[at] != file[at] || updated[at + 1] != file[at + 1]) any = true;
    }
    if (any && !replace_program(path, updated, st)) return 1;
    for (const change& c : changes) {
        int before = entry(file, area, c.index);
        if (before == c.value) std::printf("%s: %d (unchanged)\n", color_names[c.index], before);
        else std::printf("%s: %d -> %d\n", color_names[c.index], before, c.value);
    }
    return finish_standard_output(program_name, 0, 0, any ? path : "");
}
