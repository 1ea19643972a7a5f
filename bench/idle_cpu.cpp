// How much CPU talvorin takes while it sits at its prompt waiting for a key: in
// test mode and on line (a caller holding the line, saying nothing). Prints the
// share of one core, (user + system) / wall time, for each.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/harness.h"

using namespace harness;

namespace {

// CPU time (user + system) of a process in seconds, from /proc: the scheduler's
// nanosecond count where the kernel keeps it, else utime + stime in clock
// ticks; -1 when unreadable.
double cpu_seconds(pid_t pid) {
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    long long on_cpu_ns = 0;
    if (sched >> on_cpu_ns) return static_cast<double>(on_cpu_ns) / 1e9;

    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(f, stat)) return -1;
    // The command name may hold blanks: the fields after it start past its ')'.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) stime = std::atol(field.c_str());
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool measure(const char* label, bool online, double seconds) {
    scratch_dir dir;
    dir.write_user_bbs({user_record().name("Ann Smith").city("Springfield, IL").calls(12)});
    dir.write_lastuser(user_record().name("John Caller").time_online(60).baud(2400));
    run_options o;
    o.args = online ? std::vector<std::string>{"/o", "/si"} : std::vector<std::string>{"/si"};
    o.online = online;
    program p(dir, o);
    auto ready = online ? p.wait_caller("Command > ") : p.wait_console("Command > ");
    if (!ready) {
        std::fprintf(stderr, "%s: the program did not reach its prompt\n%s\n", label, ready.message());
        return false;
    }
    p.settle();

    double cpu_before = cpu_seconds(p.pid());
    auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) p.pump(millis(50));
    double cpu_after = cpu_seconds(p.pid());
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (cpu_before < 0 || cpu_after < 0 || !p.running()) {
        std::fprintf(stderr, "%s: the program ended while idle (%s)\n", label, p.wait_exit(millis(0)).describe().c_str());
        return false;
    }
    double cpu = cpu_after - cpu_before;
    std::printf("%-10s cpu %.4f s over %.1f s wall: %.3f%% of one core\n", label, cpu, wall, 100.0 * cpu / wall);

    if (online) {
        p.send_caller("q");
        p.wait_caller("(y/n)? > ");
        p.send_caller("y");
    } else {
        p.key("q");
        p.wait_console("(y/n)? > ");
        p.key("y");
    }
    p.wait_exit();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    if (seconds <= 0) seconds = 20.0;
    std::printf("idle CPU of %s at its prompt, %.0f s each\n", talvorin_binary().c_str(), seconds);
    bool ok = measure("test mode", false, seconds);
    ok = measure("on line", true, seconds) && ok;
    return ok ? 0 : 1;
}
