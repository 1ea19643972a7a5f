// Time of the purge and of the old-users scan on a user file of 65535 records,
// one in ten deleted, each beside `cp` + `sync` of the same file in the same run.
// The purge is timed from the answer to its count line, the scan from the typed
// number to its count line; the fixed waits come after those lines. Prints the
// median of several runs and the ratios.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/harness.h"

using namespace harness;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int record_total = 65535;

// Invented users: one in ten deleted, every fifth with a credit, calls dated
// over twenty years so that the scan marks some and passes others.
bytes user_file() {
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::vector<user_record> records;
    records.reserve(record_total);
    for (int i = 0; i < record_total; ++i) {
        char date[24];  // the 21-character stamp; last_on keeps its first 20
        std::snprintf(date, sizeof date, "%02d %s %02d  10:%02d:00am", 1 + i % 28, months[i % 12], (i / 12) % 20 + 6,
                      i % 60);
        user_record r = user_record()
                            .name("User " + std::to_string(i))
                            .city("Town " + std::to_string(i % 500))
                            .calls(static_cast<uint16_t>(i % 300))
                            .last_on(date)
                            .credit(static_cast<int16_t>(i % 5 == 0 ? 100 : 0));
        if (i % 10 == 9) r.deleted();
        records.push_back(r);
    }
    return file_of(records);
}

double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// `cp` of the file and `sync` of the copy, as a sysop would make a backup.
double cp_and_sync(const scratch_dir& dir) {
    std::string command = "cp '" + dir.file("user.bbs") + "' '" + dir.file("copy.bbs") + "' && sync '" +
                          dir.file("copy.bbs") + "'";
    auto start = clock_type::now();
    int rc = std::system(command.c_str());
    double ms = ms_since(start);
    if (rc != 0) std::fprintf(stderr, "maintenance: cp + sync failed (%d)\n", rc);
    unlink(dir.file("copy.bbs").c_str());
    return rc == 0 ? ms : -1;
}

bool raw_has(program& p, const char* text) { return contains(p.console().raw(), text); }

bool wait_raw(program& p, const char* text, millis limit) {
    return static_cast<bool>(p.wait_until([&] { return raw_has(p, text); }, text, limit));
}

void quit(program& p) {
    p.wait_console("Command > ");
    p.key("q");
    p.wait_console("(y/n)? > ");
    p.key("y");
    p.wait_exit();
}

run_options editor() {
    run_options o;
    o.args = {"/si"};
    return o;
}

double time_purge(const bytes& file) {
    scratch_dir dir;
    dir.write_bytes("user.bbs", file);
    program p(dir, editor());
    if (!p.wait_console("Command > ")) return -1;
    p.key("!");
    if (!p.wait_console("(y/n)? > ")) return -1;
    p.settle(millis(50), millis(500));
    p.key("y");
    auto start = clock_type::now();
    if (!wait_raw(p, "Records Purged", millis(60000))) return -1;
    double ms = ms_since(start);
    quit(p);
    return ms;
}

// days has at most 4 digits, so that Enter ends the answer.
double time_scan(const bytes& file, const char* days, unsigned* marked) {
    scratch_dir dir;
    dir.write_bytes("user.bbs", file);
    program p(dir, editor());
    if (!p.wait_console("Command > ")) return -1;
    p.key("o");
    if (!p.wait_console("(y/n)? > ")) return -1;
    p.key("y");
    if (!p.wait_console("how many days old > ")) return -1;
    p.key(days);
    p.settle(millis(50), millis(500));
    p.key(enter);
    auto start = clock_type::now();
    if (!wait_raw(p, "records marked as Deleted", millis(60000))) return -1;
    double ms = ms_since(start);
    if (marked != nullptr) {
        auto at = p.console().find("records marked as Deleted");
        *marked = at ? static_cast<unsigned>(std::atoi(p.console().text(at->row, 1, at->col - 1).c_str())) : 0;
    }
    quit(p);
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (runs < 1) runs = 5;
    const bytes file = user_file();

    // The scan once with a number of days that marks nobody (every call lies
    // within 9999 days) and once with ten years, which marks many.
    unsigned marked = 0;
    std::vector<double> copy_ms, purge_ms, scan_none_ms, scan_some_ms;
    for (int r = 0; r < runs; ++r) {
        scratch_dir dir;
        dir.write_bytes("user.bbs", file);
        double c = cp_and_sync(dir);
        double pu = time_purge(file);
        double c2 = cp_and_sync(dir);
        double none = time_scan(file, "9999", nullptr);
        double some = time_scan(file, "3650", &marked);
        if (c < 0 || pu < 0 || c2 < 0 || none < 0 || some < 0) {
            std::fprintf(stderr, "maintenance: run %d failed\n", r + 1);
            return 1;
        }
        copy_ms.push_back(c);
        copy_ms.push_back(c2);
        purge_ms.push_back(pu);
        scan_none_ms.push_back(none);
        scan_some_ms.push_back(some);
    }
    double copy = median(copy_ms), purge = median(purge_ms);
    double none = median(scan_none_ms), some = median(scan_some_ms);
    std::printf("user file: %d records, %zu bytes, one in ten deleted; median of %d runs\n", record_total, file.size(),
                runs);
    std::printf("cp + sync                     %8.1f ms\n", copy);
    std::printf("purge                         %8.1f ms   %.2f x cp + sync\n", purge, purge / copy);
    std::printf("old-users scan, none marked   %8.1f ms   %.2f x cp + sync\n", none, none / copy);
    std::printf("old-users scan, 3650 days     %8.1f ms   %.2f x cp + sync   (%u marked)\n", some, some / copy, marked);
    return 0;
}
