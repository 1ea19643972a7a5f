// talvorin-sample DIR [--count N] | --help | --version: writes DIR/user.bbs with a dozen invented
// users (or N records: the dozen repeated with varied names and numbers) and a
// matching DIR/lastuser.bbs for on-line trials. Creates DIR when missing.
#include <fcntl.h>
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
#include "serial/serial.h"
#include "serial/signals.h"

namespace {

// Reads the whole command line first, then creates the folder, builds each file's bytes in memory
// with the sample functions and hands them to write_file. A bad argument therefore ends the run
// before anything is made on disk. The two files share one date and are written in turn, so a
// failure on user.bbs leaves lastuser.bbs untouched. Usage errors exit with 2, failures of the
// system with 1.
void print_usage(FILE* to) {
    std::fprintf(to,
                 "usage: talvorin-sample DIR [--count N]   (N from 0 to 65535, default %d)\n"
                 "       talvorin-sample --help | --version\n",
                 sample::user_count);
}

int usage() {
    print_usage(stderr);
    return 2;
}

// An existing file is emptied at the open, so false can mean a missing, empty or shortened file.
// The reason is already printed; callers only need to stop.
bool write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "talvorin-sample: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    size_t done = 0;
    // One write may take fewer bytes than asked: if 600 of 1000 go out, the next call starts at
    // byte 600 with 400 left. An empty vector skips the loop and leaves an empty file.
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 sets no errno, hence the fixed text; going round again on it could loop
        // forever.
        if (n <= 0) {
            std::fprintf(stderr, "talvorin-sample: cannot write %s: %s\n", path.c_str(),
                         n < 0 ? std::strerror(errno) : "nothing written");
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a delayed write error only at the close.
    if (close(fd) != 0) {
        std::fprintf(stderr, "talvorin-sample: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// A whole decimal number in 0..65535, nothing else.
bool parse_count(const char* text, int* count) {
    // Five characters at most keep strtol far from overflow; "00005" gives 5, while "000005" is
    // refused.
    if (*text == '\0' || std::strlen(text) > 5) return false;
    // strtol alone would also accept leading blanks, a sign or trailing text.
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    long n = std::strtol(text, nullptr, 10);
    // Five digits still reach 99999, so 70000 is stopped here, with *count left unchanged.
    if (n > 65535) return false;
    *count = static_cast<int>(n);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed standard output stays closed for writing: output into it fails.
    if (!guard_standard_descriptors(true)) return 1;
    ignore_file_size_signal();
    const char* dir = nullptr;
    int count = sample::user_count;
    for (int i = 1; i < argc; ++i) {
        // Arguments take effect from left to right: "--count x --help" ends as a usage error
        // before the help is seen.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            print_usage(stdout);
            return finish_standard_output("talvorin-sample", 0);
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("talvorin-sample %s\n", TALVORIN_VERSION);
            return finish_standard_output("talvorin-sample", 0);
        }
        if (std::strcmp(argv[i], "--count") == 0) {
            if (i + 1 >= argc || !parse_count(argv[i + 1], &count)) {
                std::fprintf(stderr, "talvorin-sample: --count needs a number from 0 to 65535\n");
                return usage();
            }
            // Steps over the number, which would otherwise be taken as DIR.
            ++i;
        } else if (argv[i][0] == '-' || dir != nullptr) {
            std::fprintf(stderr, "talvorin-sample: unexpected argument \"%s\"\n", argv[i]);
            return usage();
        } else {
            dir = argv[i];
        }
    }
    // An empty DIR would turn the paths below into "/user.bbs" and "/lastuser.bbs", in the root
    // folder.
    if (dir == nullptr || *dir == '\0') return usage();

    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "talvorin-sample: cannot create %s: %s\n", dir, ec.message().c_str());
        return 1;
    }
    if (!std::filesystem::is_directory(dir, ec)) {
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
    // tm_year counts from 1900 and tm_mon from 0: 124, 2, 5 becomes 2024, 3, 5.
    sample::date today{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};

    std::string base(dir);
    if (!write_file(base + "/user.bbs", sample::make_file(count, today))) return 1;
    if (!write_file(base + "/lastuser.bbs", sample::make_last_user(today))) return 1;
    std::printf("%s/user.bbs: %d records; %s/lastuser.bbs: %s\n", dir, count, dir,
                sample::users[sample::caller].name);
    // The exit code depends on the summary line reaching standard output too; both files are
    // complete by now.
    return finish_standard_output("talvorin-sample", 0);
}
