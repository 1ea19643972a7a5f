// talvorin-sample DIR [--count N] [--force] | --help | --version: writes DIR/user.bbs with a
// dozen invented users (or N records: the dozen repeated with varied names and numbers) and a
// matching DIR/lastuser.bbs for on-line trials. Creates DIR when missing. A user file already
// there may be a real board's: only --force writes over it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "sample_users.h"
#include "platform/platform.h"
#include "platform/signals.h"
#include "text/text.h"
#include "userfile/file_replace.h"
#include "userfile/user_file.h"

namespace {

void print_usage(FILE* to) {
    std::fprintf(to,
                 "usage: talvorin-sample DIR [--count N] [--force]   (N from 0 to 65535, default %d;\n"
                 "       --force writes over a user.bbs or lastuser.bbs already in DIR)\n"
                 "       talvorin-sample --help | --version\n",
                 sample::user_count);
}

int usage() {
    print_usage(stderr);
    return 2;
}

void say_already_there(const std::string& path) {
    std::fprintf(stderr, "talvorin-sample: %s is already there; nothing written (--force writes over it)\n",
                 path.c_str());
}

// Opens path for writing, made anew. -1 when it cannot be, with the reason said.
int open_for_sample(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const int error = fd < 0 ? errno : 0;
    if (error == EEXIST)
        say_already_there(path);
    else if (fd < 0)
        std::fprintf(stderr, "talvorin-sample: cannot create %s: %s\n", path.c_str(), std::strerror(error));
    return fd;
}

// Writes bytes into fd, open on path, a file just made, and closes it.
bool write_file(int fd, const std::string& path, const std::vector<unsigned char>& bytes) {
    int error = write_full(fd, bytes.data(), bytes.size()).error;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error != 0) std::fprintf(stderr, "talvorin-sample: cannot write %s: %s\n", path.c_str(), std::strerror(error));
    return error == 0;
}

// With --force: path replaced whole by bytes, through a synced file beside it
// renamed over it, so that a failure leaves the old file as it was; no backup,
// as the sysop asked for the sample there. False when it could not (said, with
// rest: what the files hold then).
bool replace_with_sample(const std::string& path, const std::vector<unsigned char>& bytes, const std::string& rest) {
    path_result resolved = resolve_file(path);
    if (!resolved) {
        std::fprintf(stderr, "talvorin-sample: cannot find the file %s names: %s; %s\n", path.c_str(),
                     std::strerror(resolved.error), rest.c_str());
        return false;
    }
    const std::string& real = resolved.path;
    replace_options options;
    options.keep_backup = false;
    // A file made here gets the mode of one made without --force; one there keeps its own.
    struct stat st {};
    if (lstat(real.c_str(), &st) != 0) options.mode = 0644;
    replace_result r = replace_file(real, "", bytes.data(), bytes.size(), options);
    if (r.replaced) {
        if (!r.warning.empty()) std::fprintf(stderr, "talvorin-sample: warning: %s\n", r.warning.c_str());
        return true;
    }
    const char* reason = std::strerror(r.failed_error);
    switch (r.failed) {
        case replace_step::create:
            std::fprintf(stderr, "talvorin-sample: cannot create a temporary file beside %s: %s; %s\n", path.c_str(),
                         reason, rest.c_str());
            break;
        case replace_step::write:
        case replace_step::sync:
        case replace_step::place:
            std::fprintf(stderr, "talvorin-sample: cannot %s the new %s%s: %s; %s\n",
                         r.failed == replace_step::write ? "write" : r.failed == replace_step::sync ? "sync" : "put",
                         path.c_str(), r.failed == replace_step::place ? " in place" : "", reason, rest.c_str());
            break;
        default: std::fprintf(stderr, "talvorin-sample: %s; %s\n", r.error.c_str(), rest.c_str());
    }
    if (r.temp_error != 0)
        std::fprintf(stderr, "talvorin-sample: warning: %s could not be removed: %s\n", r.temp.c_str(),
                     std::strerror(r.temp_error));
    return false;
}

// A whole decimal number in 0..65535, nothing else.
bool parse_count(const char* text, int* count) {
    if (std::strlen(text) > 5) return false;
    std::optional<int64_t> n = decimal_number(text, 0, 65535);
    if (!n) return false;
    *count = static_cast<int>(*n);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed standard output stays closed for writing: output into it fails.
    if (!guard_standard_descriptors(true)) return 1;
    ignore_file_size_signal();
    const char* dir = nullptr;
    int count = sample::user_count;
    bool count_given = false, force = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            print_usage(stdout);
            return finish_standard_output("talvorin-sample", 0);
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("talvorin-sample %s\n", TALVORIN_VERSION);
            return finish_standard_output("talvorin-sample", 0);
        }
        if (std::strcmp(argv[i], "--force") == 0) {
            force = true;
        } else if (std::strcmp(argv[i], "--count") == 0) {
            // As in talvorin-users: of an option given twice, no value wins.
            if (count_given) {
                std::fprintf(stderr, "talvorin-sample: --count is given twice\n");
                return usage();
            }
            count_given = true;
            if (i + 1 >= argc || !parse_count(argv[i + 1], &count)) {
                std::fprintf(stderr, "talvorin-sample: --count needs a number from 0 to 65535\n");
                return usage();
            }
            ++i;
        } else if (argv[i][0] == '-' || dir != nullptr) {
            std::fprintf(stderr, "talvorin-sample: unexpected argument \"%s\"\n", argv[i]);
            return usage();
        } else {
            dir = argv[i];
        }
    }
    if (dir == nullptr || *dir == '\0') return usage();

    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "talvorin-sample: cannot create %s: %s\n", dir, ec.message().c_str());
        return 1;
    }
    const bool folder = std::filesystem::is_directory(dir, ec);
    if (ec) {
        std::fprintf(stderr, "talvorin-sample: cannot look at %s: %s\n", dir, ec.message().c_str());
        return 1;
    }
    if (!folder) {
        std::fprintf(stderr, "talvorin-sample: %s is not a folder\n", dir);
        return 1;
    }

    // Dates count back from today's local date, so the ages stay as planned.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        std::fprintf(stderr, "talvorin-sample: cannot read the date\n");
        return 1;
    }
    sample::date today{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};

    // Both files are looked at and opened before either is written: a refusal
    // writes neither. A name there (a link, a folder) is there, whatever it names.
    std::string base(dir);
    const std::string user_path = base + "/user.bbs", last_path = base + "/lastuser.bbs";
    struct stat st {};
    for (const std::string* path : {&user_path, &last_path})
        if (!force && lstat(path->c_str(), &st) == 0) {
            say_already_there(*path);
            return 1;
        }
    if (force) {
        if (!replace_with_sample(user_path, sample::make_file(count, today),
                                 user_path + " and " + last_path + " are as they were"))
            return 1;
        if (!replace_with_sample(last_path, sample::make_last_user(today),
                                 user_path + " holds the new sample, " + last_path + " is as it was"))
            return 1;
    } else {
        int user_fd = open_for_sample(user_path);
        if (user_fd < 0) return 1;
        int last_fd = open_for_sample(last_path);
        if (last_fd < 0) {
            // The user file made a moment ago is still empty, and removing it
            // lets the next run start.
            close(user_fd);
            unlink(user_path.c_str());
            return 1;
        }
        // A file this run made and could not fill is taken back, so that the
        // next run is not refused for it.
        auto take_back = [&] {
            unlink(user_path.c_str());
            unlink(last_path.c_str());
        };
        if (!write_file(user_fd, user_path, sample::make_file(count, today))) {
            close(last_fd);
            take_back();
            return 1;
        }
        if (!write_file(last_fd, last_path, sample::make_last_user(today))) {
            take_back();
            return 1;
        }
    }
    std::printf("%s/user.bbs: %d records; %s/lastuser.bbs: %s\n", dir, count, dir,
                sample::users[sample::caller].name);
    return finish_standard_output("talvorin-sample", 0, 0, dir);
}
