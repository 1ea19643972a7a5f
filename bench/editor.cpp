// Figures of the editor on a large user file, each beside a reference measured in
// the same run:
//   - a key sent over a pseudo-terminal to the end of its screen update ("+" and
//     "-" in turn), beside a byte echoed back by a tiny child on the same kind of
//     pseudo-terminal;
//   - bytes and write calls per "+" update on the modem and the console, counted
//     by strace; system calls per "+" update on line (strace -c);
//   - bytes to the caller per update through the sample file, beside the same
//     updates sent whole;
//   - start-up with /si to the first prompt, beside starting /bin/true;
//   - F of the last record's name to the record shown, beside grep -c of the name;
//   - peak resident memory (VmHWM) with a 1-record and the large file, beside
//     this program idle at the start of main (C++, linked as talvorin is) and cat.
//
//   editor --talvorin BIN --big DIR --small DIR [--keys N] [--runs N] [--strace PATH] [--sample DIR]
//
// With --sample (talvorin-sample's dozen users) it also gives the bytes to the
// caller per "+", "-", "G" and a number, "N" and a name, beside the same
// updates sent whole (TALVORIN_WHOLE_UPDATES=1). DIR holds user.bbs and lastuser.bbs (from talvorin-sample). Prints one line per
// figure, tab-separated: "row", figure, measured, reference, ratio, target,
// verdict; and "note" lines. bench/run turns them into a table.
//
// The measuring side talks to the pseudo-terminals itself, without a terminal
// emulator, so that nothing but reading bytes lies between a key and its answer.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "userfile/record.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

constexpr const char* prompt = "Command > ";  // the last bytes the main loop sends before it reads a key
constexpr const char* yes_no = "(y/n)? > ";
constexpr const char* find_prompt = "Display who's record? > ";
constexpr int wait_limit_ms = 10000;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench/editor: %s\n", what.c_str());
    std::exit(1);
}

double ms_between(clock_type::time_point a, clock_type::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double wall_seconds() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double percentile_90(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t rank = static_cast<size_t>(std::ceil(0.9 * static_cast<double>(v.size())));
    return v[std::max<size_t>(rank, 1) - 1];
}

std::string fmt(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

void row(const std::string& figure, const std::string& measured, const std::string& reference,
         const std::string& ratio, const std::string& target, const std::string& verdict) {
    std::printf("row\t%s\t%s\t%s\t%s\t%s\t%s\n", figure.c_str(), measured.c_str(), reference.c_str(), ratio.c_str(),
                target.c_str(), verdict.c_str());
    std::fflush(stdout);
}

void note(const std::string& text) {
    std::printf("note\t%s\n", text.c_str());
    std::fflush(stdout);
}

// "met", or by how much the ratio misses its limit.
std::string verdict_ratio(double ratio, double limit) {
    if (ratio <= limit) return "met";
    return "MISSED by " + fmt("%.2f", ratio / limit) + "x (" + fmt("%.1fx", ratio) + " > " + fmt("%gx", limit) + ")";
}

void make_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) fail(std::string("tcgetattr: ") + std::strerror(errno));
    cfmakeraw(&t);
    if (tcsetattr(fd, TCSANOW, &t) != 0) fail(std::string("tcsetattr: ") + std::strerror(errno));
}

void set_nonblocking(int fd) {
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// A raw pseudo-terminal pair's master; path gets the slave's name. Made raw from
// this side before anyone opens the slave, as a fresh one echoes.
int open_raw_pty(std::string* path) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        fail(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
    *path = ptsname(master);
    int slave = open(path->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) fail("cannot open " + *path + ": " + std::strerror(errno));
    make_raw(slave);
    close(slave);
    return master;
}

// ---- A program on its pseudo-terminals ------------------------------------------------

struct child {
    pid_t pid = -1;
    int console = -1;  // master of the program's controlling terminal (its keyboard and stdout)
    int line = -1;     // master of the caller's line, on line
    std::string line_path;
    std::string console_out, line_out;  // every byte each side received
    int status = 0;
    bool ended = false;
};

// The environment the e2e tests give the program: ours, with the terminal,
// locale and ports set. Off line both ports name a file that does not exist.
std::vector<std::string> program_env(const std::string& dir, const std::string& line_path) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        size_t eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANGUAGE"}) env.erase(name);
    env["TERM"] = "xterm";
    env["LANG"] = "C.UTF-8";
    std::string no_port = dir + "/no-such-port";
    env["TALVORIN_COM1"] = line_path.empty() ? no_port : line_path;
    env["TALVORIN_COM2"] = no_port;
    std::vector<std::string> out;
    for (auto& kv : env) out.push_back(kv.first + "=" + kv.second);
    return out;
}

// Opens the caller's line when online; nothing is started yet, so that the time
// of a start-up counts only the program.
child prepare(bool online) {
    child c;
    if (online) {
        c.line = open_raw_pty(&c.line_path);
        set_nonblocking(c.line);
    }
    return c;
}

void launch(child& c, const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> env = program_env(dir, c.line_path);
    std::vector<std::string> arg_strings = args;
    std::vector<char*> argv, envp;
    for (auto& a : arg_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    c.pid = forkpty(&c.console, nullptr, nullptr, &ws);
    if (c.pid < 0) fail(std::string("forkpty: ") + std::strerror(errno));
    if (c.pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    fcntl(c.console, F_SETFD, FD_CLOEXEC);
    set_nonblocking(c.console);
}

// Reads what fd has into out; whether a byte came. EIO (the other side closed)
// and EAGAIN count as nothing.
bool drain(int fd, std::string& out) {
    if (fd < 0) return false;
    bool got = false;
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            got = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return got;
    }
}

void reap(child& c, bool block) {
    if (c.pid <= 0 || c.ended) return;
    if (waitpid(c.pid, &c.status, block ? 0 : WNOHANG) == c.pid) c.ended = true;
}

// Reads both sides for up to timeout_ms; whether a byte came. A master whose
// slave is closed polls as hung up at once: then it sleeps a little instead.
bool pump(child& c, int timeout_ms) {
    pollfd fds[2];
    int n = 0;
    for (int fd : {c.console, c.line})
        if (fd >= 0) fds[n++] = pollfd{fd, POLLIN, 0};
    int r = poll(fds, static_cast<nfds_t>(n), timeout_ms);
    bool data = false;
    for (int i = 0; i < n && r > 0; ++i)
        if (fds[i].revents & POLLIN) data = true;
    bool got = drain(c.console, c.console_out);
    got = drain(c.line, c.line_out) || got;
    if (!got && r > 0 && !data) usleep(1000);
    return got;
}

// Waits until text has come on one side after byte from; the time it was seen.
// Whether the bytes from `from` on hold text, or, for the prompt on the line,
// end where the prompt leaves the cursor: an update of the changes alone sends
// no unchanged prompt again, only the cursor's place and colour at its end.
bool arrived(const std::string& out, bool on_line, const std::string& text, size_t from) {
    if (out.size() >= from + text.size() && out.find(text, from) != std::string::npos) return true;
    if (!on_line || text != prompt) return false;
    const std::string at_prompt = "\033[24;11H";
    size_t at = out.rfind(at_prompt);
    if (at == std::string::npos || at < from) return false;
    std::string rest = out.substr(at + at_prompt.size());
    return rest.empty() || (rest.size() > 2 && rest.compare(0, 2, "\033[") == 0 && rest.back() == 'm' &&
                            rest.find('\033', 1) == std::string::npos);
}

clock_type::time_point wait_for(child& c, bool on_line, const std::string& text, size_t from,
                                const char* what) {
    auto deadline = clock_type::now() + std::chrono::milliseconds(wait_limit_ms);
    std::string& out = on_line ? c.line_out : c.console_out;
    for (;;) {
        if (arrived(out, on_line, text, from)) return clock_type::now();
        if (clock_type::now() > deadline) break;
        pump(c, 20);
        reap(c, false);
        if (c.ended) {
            pump(c, 0);
            if (arrived(out, on_line, text, from)) return clock_type::now();
            break;
        }
    }
    std::string tail = out.substr(out.size() > 300 ? out.size() - 300 : 0);
    for (char& ch : tail)
        if (static_cast<unsigned char>(ch) < 32) ch = '.';
    fail(std::string("no \"") + text + "\" " + what + (c.ended ? " (the program ended)" : "") + "; last bytes: " + tail);
}

void send(child& c, bool on_line, const std::string& keys) {
    int fd = on_line ? c.line : c.console;
    size_t done = 0;
    while (done < keys.size()) {
        ssize_t n = write(fd, keys.data() + done, keys.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && (errno == EAGAIN || errno == EINTR)) pump(c, 5);
        else fail(std::string("write to the program: ") + std::strerror(errno));
    }
}

// Q and y at the prompt; waits for the end. The program has shown its prompt.
void quit(child& c, bool on_line) {
    std::string& out = on_line ? c.line_out : c.console_out;
    size_t mark = out.size();
    send(c, on_line, "q");
    wait_for(c, on_line, yes_no, mark, "after Q");
    send(c, on_line, "y");
    auto deadline = clock_type::now() + std::chrono::milliseconds(wait_limit_ms);
    while (!c.ended && clock_type::now() < deadline) {
        pump(c, 20);
        reap(c, false);
    }
    if (!c.ended) {
        kill(c.pid, SIGKILL);
        reap(c, true);
        fail("the program did not end after Q, y");
    }
    if (!WIFEXITED(c.status) || WEXITSTATUS(c.status) != 0) fail("the program did not end with 0 after Q, y");
    if (c.console >= 0) close(c.console);
    if (c.line >= 0) close(c.line);
    c.console = c.line = -1;
}

std::vector<std::string> talvorin_args(const std::string& bin, bool online) {
    return online ? std::vector<std::string>{bin, "/o", "/si"} : std::vector<std::string>{bin, "/t", "/si"};
}

// The name of record index of a user file, up to its NUL.
std::string record_name(const std::string& dir, long index) {
    std::ifstream f(dir + "/user.bbs", std::ios::binary);
    if (index < 0) {
        f.seekg(0, std::ios::end);
        index = static_cast<long>(f.tellg()) / record_size - 1;
    }
    char name[field::name_size + 1] = {};
    f.seekg(index * record_size);
    f.read(name, field::name_size);
    if (!f) fail("cannot read record " + std::to_string(index) + " of " + dir + "/user.bbs");
    return std::string(name, strnlen(name, field::name_size));
}

// ---- Key to screen update ----------------------------------------------------------

struct key_figures {
    std::vector<double> ms;
};

// keys updates, "+" and "-" in turn from the first record; each must show the
// record it moved to.
key_figures key_updates(const std::string& bin, const std::string& dir, bool online, int keys) {
    std::string names[2] = {record_name(dir, 0), record_name(dir, 1)};
    child c = prepare(online);
    launch(c, dir, talvorin_args(bin, online));
    std::string& out = online ? c.line_out : c.console_out;
    wait_for(c, online, prompt, 0, "at start-up");
    // The start-up screen is out: anything late would count against the first key.
    while (pump(c, 100)) {
    }
    key_figures k;
    for (int i = 0; i < keys; ++i) {
        bool next = i % 2 == 0;
        size_t mark = out.size();
        auto sent = clock_type::now();
        send(c, online, next ? "+" : "-");
        auto done = wait_for(c, online, prompt, mark, next ? "after +" : "after -");
        if (out.find(names[next ? 1 : 0], mark) == std::string::npos)
            fail("the update after " + std::string(next ? "+" : "-") + " did not show " + names[next ? 1 : 0]);
        k.ms.push_back(ms_between(sent, done));
    }
    quit(c, online);
    return k;
}

// A byte written on a raw pseudo-terminal's master and read back there, echoed by
// a child that waits in poll on the slave as the program does.
std::vector<double> echo_round_trips(int count) {
    std::string path;
    int master = open_raw_pty(&path);
    int slave = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) fail("cannot open " + path);
    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        close(master);
        for (;;) {
            pollfd p{slave, POLLIN, 0};
            if (poll(&p, 1, -1) < 0 && errno != EINTR) _exit(1);
            char b[16];
            ssize_t n = read(slave, b, sizeof b);
            if (n <= 0) _exit(0);
            if (write(slave, b, static_cast<size_t>(n)) != n) _exit(1);
        }
    }
    close(slave);
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        auto sent = clock_type::now();
        if (write(master, i % 2 ? "-" : "+", 1) != 1) fail("echo: write");
        char b;
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, wait_limit_ms) <= 0) fail("echo: no answer");
            if (read(master, &b, 1) == 1) break;
        }
        ms.push_back(ms_between(sent, clock_type::now()));
    }
    close(master);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return ms;
}

// ---- Bytes and writes per update (strace) -----------------------------------------------

struct write_call {
    double when;
    int fd;
    std::string path;
    long bytes;
};

std::vector<write_call> read_strace_log(const std::string& path) {
    std::ifstream f(path);
    std::vector<write_call> out;
    // [pid] seconds.micros write(fd<path>, ""..., n) = result
    static const std::regex line(R"((\d+\.\d+) write\((\d+)(?:<([^>]*)>)?, .*\) = (-?\d+))");
    std::string text;
    while (std::getline(f, text)) {
        std::smatch m;
        if (!std::regex_search(text, m, line)) continue;
        out.push_back({std::stod(m[1]), std::stoi(m[2]), m[3], std::stol(m[4])});
    }
    return out;
}

// A new empty file under /tmp for strace's output, named after prefix.
std::string new_strace_log(const std::string& prefix) {
    std::string path = "/tmp/" + prefix + "-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) fail("mkstemp");
    close(fd);
    return path;
}

void write_figures(const std::string& bin, const std::string& dir, const std::string& strace, int keys) {
    if (strace.empty()) {
        row("modem bytes / writes per \"+\" update", "skipped", "", "", "writes <= bytes/254 + 1",
            "not measured (no strace)");
        return;
    }
    std::string log = new_strace_log("talvorin-bench-strace");

    child c = prepare(true);
    std::vector<std::string> args = {strace, "-f", "-ttt", "-y", "-s", "0", "-e", "trace=write", "-e", "signal=none",
                                     "-o", log, "--"};
    for (auto& a : talvorin_args(bin, true)) args.push_back(a);
    launch(c, dir, args);
    // The console is written through a descriptor of its own, not fd 1: it is
    // known by its terminal's name.
    const char* console_name = ptsname(c.console);
    std::string console_path = console_name != nullptr ? console_name : "";
    wait_for(c, true, prompt, 0, "at start-up under strace");
    while (pump(c, 200)) {
    }
    std::vector<double> sent;  // wall-clock time of each key, the clock strace stamps with
    for (int i = 0; i < keys; ++i) {
        size_t mark = c.line_out.size();
        sent.push_back(wall_seconds());
        send(c, true, i % 2 == 0 ? "+" : "-");
        wait_for(c, true, prompt, mark, "after a key under strace");
        // Whatever the console still gets belongs to this key too.
        while (pump(c, 30)) {
        }
    }
    sent.push_back(wall_seconds());
    quit(c, true);
    std::vector<write_call> calls = read_strace_log(log);
    unlink(log.c_str());

    // Of the "+" keys: the writes stamped between the key and the next one.
    long modem_bytes = 0, modem_writes = 0, console_bytes = 0, console_writes = 0, other = 0;
    int plus_keys = 0;
    for (int i = 0; i < keys; i += 2) {
        ++plus_keys;
        for (const write_call& w : calls) {
            if (w.when < sent[static_cast<size_t>(i)] || w.when >= sent[static_cast<size_t>(i) + 1]) continue;
            if (w.path == c.line_path) {
                ++modem_writes;
                modem_bytes += std::max(0L, w.bytes);
            } else if (w.path == console_path || (console_path.empty() && w.fd == 1)) {
                ++console_writes;
                console_bytes += std::max(0L, w.bytes);
            } else {
                ++other;
            }
        }
    }
    if (plus_keys == 0 || modem_writes == 0) fail("strace saw no writes to the modem (" + std::to_string(calls.size()) +
                                                  " write calls in its log)");
    double bytes = static_cast<double>(modem_bytes) / plus_keys;
    double writes = static_cast<double>(modem_writes) / plus_keys;
    double allowed = bytes / 254.0 + 1.0;
    row("modem: bytes per \"+\" update", fmt("%.0f B", bytes), "", "", "", "");
    row("modem: write calls per \"+\" update", fmt("%.2f", writes), fmt("%.2f allowed", allowed),
        fmt("%.2fx", writes / allowed), "<= bytes/254 + 1", writes <= allowed ? "met" : verdict_ratio(writes, allowed));
    row("console: bytes, writes per \"+\"", fmt("%.0f B", static_cast<double>(console_bytes) / plus_keys),
        fmt("%.2f writes", static_cast<double>(console_writes) / plus_keys), "", "", "");
    if (other != 0) note(std::to_string(other) + " writes to other descriptors during the \"+\" keys");
    note("writes counted by strace -f -e trace=write over " + std::to_string(plus_keys) +
         " \"+\" updates on line (the modem is the caller's pty, the console its controlling terminal)");
}

// ---- Bytes to the caller per update ---------------------------------------------------

// Reads until the caller's side has been quiet for a while after its first
// byte: the end of an update, told without knowing its last bytes (an update
// of the changes alone need not send the prompt again).
size_t update_bytes(child& c, const std::string& keys) {
    size_t mark = c.line_out.size();
    send(c, true, keys);
    // A key whose update changes nothing on the screen may rightly send nothing.
    auto deadline = clock_type::now() + std::chrono::milliseconds(1000);
    while (c.line_out.size() == mark) {
        if (clock_type::now() > deadline) {
            return 0;
        }
        pump(c, 20);
    }
    while (pump(c, 25)) {
    }
    return c.line_out.size() - mark;
}

// A command typed as a person types it, key by key, each key's update out
// before the next: the bytes of all of them.
size_t typed_bytes(child& c, const std::string& keys) {
    size_t total = 0;
    for (char k : keys) total += update_bytes(c, std::string(1, k));
    return total;
}

struct update_bytes_figures {
    std::vector<double> next, previous, go_to, name;
};

// Through the whole sample file: "+" from the first record to the last, "-"
// back, "G" and the number of every record from the one before it, and "N"
// with a new name on every record. whole: with TALVORIN_WHOLE_UPDATES=1, the
// update sent as drawn.
update_bytes_figures caller_bytes(const std::string& bin, const std::string& dir, bool whole) {
    if (whole) setenv("TALVORIN_WHOLE_UPDATES", "1", 1);
    else unsetenv("TALVORIN_WHOLE_UPDATES");
    child c = prepare(true);
    launch(c, dir, talvorin_args(bin, true));
    unsetenv("TALVORIN_WHOLE_UPDATES");
    wait_for(c, true, prompt, 0, "at start-up");
    while (pump(c, 100)) {
    }
    std::ifstream f(dir + "/user.bbs", std::ios::binary | std::ios::ate);
    long records = static_cast<long>(f.tellg()) / record_size;
    if (records < 2) fail("the sample file has fewer than two records");
    update_bytes_figures b;
    for (long i = 1; i < records; ++i) b.next.push_back(static_cast<double>(update_bytes(c, "+")));
    for (long i = 1; i < records; ++i) b.previous.push_back(static_cast<double>(update_bytes(c, "-")));
    for (long i = 0; i < records; ++i)
        b.go_to.push_back(static_cast<double>(typed_bytes(c, "g" + std::to_string(i) + "\r")));
    update_bytes(c, "b");
    for (long i = 0; i < records; ++i) {
        b.name.push_back(static_cast<double>(typed_bytes(c, "nSample Newname\r")));
        update_bytes(c, "+");
    }
    quit(c, true);
    return b;
}

// Bytes per update beside the same updates sent whole, in the same run.
void caller_bytes_figures(const std::string& bin, const std::string& sample_dir) {
    update_bytes_figures whole = caller_bytes(bin, sample_dir, true);
    update_bytes_figures changes = caller_bytes(bin, sample_dir, false);
    struct figure {
        const char* what;
        const std::vector<double>& measured;
        const std::vector<double>& reference;
        double limit;  // of the ratio
        const char* target;
    };
    const figure figures[] = {
        {"\"+\"", changes.next, whole.next, 0.5, "<= 0.5x whole"},
        {"\"-\"", changes.previous, whole.previous, 0.5, "<= 0.5x whole"},
        {"\"G\" and a number", changes.go_to, whole.go_to, 0.5, "<= 0.5x whole"},
        // The field, its prompt and the prompt's answer: what the whole update holds.
        {"\"N\" and a new name", changes.name, whole.name, 1.0, "<= whole"},
    };
    for (const figure& f : figures) {
        double m = median(f.measured), r = median(f.reference);
        row(std::string("caller: bytes per ") + f.what + ", median", fmt("%.0f B", m), fmt("whole %.0f B", r),
            fmt("%.2fx", m / r), f.target, verdict_ratio(m / r, f.limit));
    }
    note("caller bytes: the sample file of talvorin-sample, on line, keys typed one at a time, each update read to "
         "25 ms of quiet; \"+\" and \"-\" through the file, \"G\" to every record, \"N\" on every record; whole: the "
         "same run with TALVORIN_WHOLE_UPDATES=1 (today's " + fmt("%.0f", median(whole.next)) + " B for \"+\")");
}

// ---- System calls per update (strace -c) --------------------------------------------------

// Calls per system call of one run on line under strace -c -f: start-up, then
// updates "+" keys, each to its prompt, then Q and y.
std::map<std::string, long> syscall_counts(const std::string& bin, const std::string& dir, const std::string& strace,
                                           int updates) {
    std::string log = new_strace_log("talvorin-bench-strace-c");
    child c = prepare(true);
    std::vector<std::string> args = {strace, "-c", "-f", "-e", "signal=none", "-o", log, "--"};
    for (auto& a : talvorin_args(bin, true)) args.push_back(a);
    launch(c, dir, args);
    wait_for(c, true, prompt, 0, "at start-up under strace -c");
    while (pump(c, 200)) {
    }
    for (int i = 0; i < updates; ++i) {
        size_t mark = c.line_out.size();
        send(c, true, "+");
        wait_for(c, true, prompt, mark, "after + under strace -c");
    }
    while (pump(c, 200)) {
    }
    quit(c, true);
    // % time, seconds, usecs/call, calls, [errors,] syscall
    std::map<std::string, long> calls;
    std::ifstream f(log);
    std::string text;
    static const std::regex line(R"(^\s*[0-9.]+\s+[0-9.]+\s+[0-9]+\s+([0-9]+)\s+(?:[0-9]+\s+)?([a-z_0-9]+)\s*$)");
    while (std::getline(f, text)) {
        std::smatch m;
        if (std::regex_match(text, m, line) && m[2] != "total") calls[m[2]] = std::stol(m[1]);
    }
    unlink(log.c_str());
    if (calls.empty()) fail("strace -c gave no counts");
    return calls;
}

// System calls per "+" update on line: a run of updates keys less a run of none.
void syscall_figures(const std::string& bin, const std::string& dir, const std::string& strace, int updates) {
    if (strace.empty()) {
        row("system calls per \"+\" update, on line", "skipped", "", "", "<= 8", "not measured (no strace)");
        return;
    }
    std::map<std::string, long> base = syscall_counts(bin, dir, strace, 0);
    std::map<std::string, long> many = syscall_counts(bin, dir, strace, updates);
    // The calls of the terminal and the line, and the record's read; the
    // editor's look at the user file before a command (stat, fstat) is told
    // in the note.
    static const std::set<std::string> counted = {"poll", "ioctl", "write", "read", "lseek"};
    long total = 0, all = 0;
    std::string detail;
    for (const auto& [name, n] : many) {
        auto it = base.find(name);
        long extra = n - (it == base.end() ? 0 : it->second);
        if (extra <= 0) continue;
        all += extra;
        if (counted.count(name)) total += extra;
        detail += (detail.empty() ? "" : ", ") + fmt("%.2f ", static_cast<double>(extra) / updates) + name;
    }
    double per_update = static_cast<double>(total) / updates;
    row("system calls per \"+\" update, on line", fmt("%.2f", per_update), "", "", "<= 8",
        per_update <= 8 ? "met" : verdict_ratio(per_update, 8));
    note("system calls: strace -c -f over " + std::to_string(updates) +
         " \"+\" updates on line, less a run of none; poll, ioctl, write, read and lseek counted; per update: " +
         detail + fmt(" (%.2f in all)", static_cast<double>(all) / updates));
}

// ---- Start-up ---------------------------------------------------------------------------

double startup_ms(const std::string& bin, const std::string& dir, bool online) {
    child c = prepare(online);
    auto start = clock_type::now();
    launch(c, dir, talvorin_args(bin, online));
    auto ready = wait_for(c, online, prompt, 0, "at start-up");
    quit(c, online);
    return ms_between(start, ready);
}

// Start to exit of a program on its own pseudo-terminal, as the editor is started.
double run_ms(const std::vector<std::string>& args, const std::string& dir) {
    child c = prepare(false);
    auto start = clock_type::now();
    launch(c, dir, args);
    reap(c, true);
    auto end = clock_type::now();
    drain(c.console, c.console_out);
    close(c.console);
    if (!WIFEXITED(c.status) || WEXITSTATUS(c.status) != 0) fail(args[0] + " failed");
    return ms_between(start, end);
}

// ---- Find -------------------------------------------------------------------------------

// F and the last record's name, from the first record each time (B), so that
// every search runs through the whole file.
std::vector<double> find_times(const std::string& bin, const std::string& dir, int runs, const std::string& name) {
    child c = prepare(false);
    launch(c, dir, talvorin_args(bin, false));
    std::string& out = c.console_out;
    wait_for(c, false, prompt, 0, "at start-up");
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        size_t mark = out.size();
        send(c, false, "b");
        wait_for(c, false, prompt, mark, "after B");
        mark = out.size();
        send(c, false, "f");
        wait_for(c, false, find_prompt, mark, "after F");
        mark = out.size();
        send(c, false, name);
        wait_for(c, false, name, mark, "as the name is typed");
        while (pump(c, 20)) {
        }
        mark = out.size();
        auto start = clock_type::now();
        send(c, false, "\r");
        auto shown = wait_for(c, false, prompt, mark, "after the name");
        if (out.find("No such user", mark) != std::string::npos || out.find(name, mark) == std::string::npos)
            fail("F did not show " + name);
        ms.push_back(ms_between(start, shown));
    }
    quit(c, false);
    return ms;
}

// grep -c of the name in the file: a plain byte search through the same file.
double grep_ms(const std::string& dir, const std::string& name) {
    auto start = clock_type::now();
    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        setenv("LC_ALL", "C", 1);
        std::string file = dir + "/user.bbs";
        execlp("grep", "grep", "-c", "-F", "-e", name.c_str(), file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    auto end = clock_type::now();
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) fail("grep -c did not find " + name);
    return ms_between(start, end);
}

// ---- Peak memory ----------------------------------------------------------------------------

long vm_hwm_kib(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    fail("no VmHWM for process " + std::to_string(pid));
}

// The editor's peak after moving through the file and a find of the last record,
// read at its prompt; on line, where it keeps the port's rings as well.
long talvorin_peak_kib(const std::string& bin, const std::string& dir) {
    child c = prepare(true);
    launch(c, dir, talvorin_args(bin, true));
    std::string& out = c.line_out;
    wait_for(c, true, prompt, 0, "at start-up");
    // Each move's update read to its quiet end: a move that changes nothing on
    // the screen may send nothing at all.
    for (const char* key : {"e", "b", "+", "-", "e"}) update_bytes(c, key);
    std::string last = record_name(dir, -1);
    update_bytes(c, "b");
    size_t mark = out.size();
    send(c, true, "f");
    wait_for(c, true, find_prompt, mark, "after F");
    mark = out.size();
    send(c, true, last + "\r");
    wait_for(c, true, prompt, mark, "after the name");
    long kib = vm_hwm_kib(c.pid);
    quit(c, true);
    return kib;
}

// A program that copies its input to its output: its peak once it has copied one
// line, read while it waits for the next.
long idle_peak_kib(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) fail("pipe");
    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (write(in[1], "x\n", 2) != 2) fail("write to " + args[0]);
    char b[2];
    size_t got = 0;
    while (got < 2) {
        ssize_t n = read(out[0], b + got, 2 - got);
        if (n <= 0) fail(args[0] + " did not answer");
        got += static_cast<size_t>(n);
    }
    long kib = vm_hwm_kib(pid);
    close(in[1]);
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return kib;
}

// The reference program's body: this program, before it does anything, copies
// standard input to standard output.
int copy_input() {
    char buf[256];
    for (;;) {
        ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0) return 0;
        if (write(1, buf, static_cast<size_t>(n)) != n) return 1;
    }
}

std::string mib(long kib) { return fmt("%.2f MiB", static_cast<double>(kib) / 1024.0); }

std::string self_path() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) fail("readlink /proc/self/exe");
    return std::string(buf, static_cast<size_t>(n));
}

int usage() {
    std::fprintf(stderr,
                 "usage: editor --talvorin BIN --big DIR --small DIR [--keys N] [--runs N] [--strace PATH] "
                 "[--sample DIR]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--copy-input") == 0) return copy_input();

    std::string bin, big, small, strace, sample;
    int keys = 200, runs = 20;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        std::string v = argv[++i];
        if (a == "--talvorin") bin = v;
        else if (a == "--big") big = v;
        else if (a == "--small") small = v;
        else if (a == "--strace") strace = v;
        else if (a == "--sample") sample = v;
        else if (a == "--keys") keys = std::atoi(v.c_str());
        else if (a == "--runs") runs = std::atoi(v.c_str());
        else return usage();
    }
    if (bin.empty() || big.empty() || small.empty() || keys < 2 || runs < 1) return usage();
    signal(SIGPIPE, SIG_IGN);

    // 1. Key to the end of its screen update, on line (caller's side) and in test
    //    mode (console side), beside the echo.
    std::vector<double> echo = echo_round_trips(keys);
    double echo_median = median(echo), echo_p90 = percentile_90(echo);
    for (bool online : {true, false}) {
        key_figures k = key_updates(bin, big, online, keys);
        double med = median(k.ms), p90 = percentile_90(k.ms);
        std::string where = online ? "on line, caller side" : "test mode, console";
        double limit = online ? 2.5 : 3.0;
        row("key to update end, " + where + ", median", fmt("%.3f ms", med), fmt("echo %.3f ms", echo_median),
            fmt("%.1fx", med / echo_median), fmt("<= %gx echo", limit), verdict_ratio(med / echo_median, limit));
        row("key to update end, " + where + ", p90", fmt("%.3f ms", p90), fmt("echo %.3f ms", echo_p90),
            fmt("%.1fx", p90 / echo_p90), "", "");
    }
    note(std::to_string(keys) + " keys \"+\"/\"-\" in turn; an update ends with the prompt \"Command > \"; "
         "echo: a child echoing bytes on a raw pty");

    // 2. Bytes and writes per update on the modem.
    write_figures(bin, big, strace, std::min(keys, 40));
    syscall_figures(bin, big, strace, 100);

    // 2b. Bytes to the caller per update, on the sample file.
    if (!sample.empty()) caller_bytes_figures(bin, sample);

    // 3. Start-up to the first prompt.
    std::vector<double> true_ms, test_ms, line_ms;
    for (int r = 0; r < runs; ++r) {
        true_ms.push_back(run_ms({"/bin/true"}, big));
        test_ms.push_back(startup_ms(bin, big, false));
        line_ms.push_back(startup_ms(bin, big, true));
    }
    double t_true = median(true_ms);
    for (bool online : {false, true}) {
        double m = median(online ? line_ms : test_ms);
        row(std::string("start-up ") + (online ? "/o /si" : "/t /si") + " to first prompt", fmt("%.2f ms", m),
            fmt("/bin/true %.2f ms", t_true), fmt("%.1fx", m / t_true), "<= 10x", verdict_ratio(m / t_true, 10.0));
    }
    note("start-up: median of " + std::to_string(runs) + " runs, fork to the prompt; /bin/true fork to exit, "
         "both on a fresh pty");

    // 4. Find of the last record.
    std::string last = record_name(big, -1);
    int find_runs = std::max(3, std::min(runs, 9));
    std::vector<double> found = find_times(bin, big, find_runs, last);
    std::vector<double> grep;
    for (int r = 0; r < find_runs; ++r) grep.push_back(grep_ms(big, last));
    double f = median(found), g = median(grep);
    row("F \"" + last + "\" (last record) to shown", fmt("%.2f ms", f), fmt("grep -c %.2f ms", g),
        fmt("%.1fx", f / g), "<= 2x grep -c", verdict_ratio(f / g, 2.0));
    note("find: median of " + std::to_string(find_runs) + " runs from the first record, Enter to the prompt; "
         "grep -c -F with LC_ALL=C, fork to exit");

    // 5. Peak resident memory.
    long small_kib = talvorin_peak_kib(bin, small);
    long big_kib = talvorin_peak_kib(bin, big);
    long ref_kib = idle_peak_kib({self_path(), "--copy-input"});
    long cat_kib = idle_peak_kib({"cat"});
    // "The same" allows for a few pages of layout noise between two starts.
    constexpr long limit_kib = 4 * 1024, same_kib = 64;
    long diff = big_kib - small_kib;
    for (bool large : {false, true}) {
        long kib = large ? big_kib : small_kib;
        std::string verdict = kib < limit_kib ? "met" : "MISSED by " + mib(kib - limit_kib);
        if (large) verdict += (std::labs(diff) <= same_kib ? ", same " : ", NOT the same ") +
                              fmt("(%+.0f KiB)", static_cast<double>(diff));
        row(std::string("peak RSS (VmHWM), ") + (large ? "65535 records" : "1 record"), mib(kib),
            "C++ idle " + mib(ref_kib), fmt("%.2fx", static_cast<double>(kib) / static_cast<double>(ref_kib)),
            "same, < 4 MiB", verdict);
    }
    note("peak RSS: on line after E, B, +, -, E and F of the last name; reference: a C++ program linked as "
         "talvorin is (libstdc++, libm, libgcc_s, libc) idle in main: " + mib(ref_kib) + "; cat (libc only): " +
         mib(cat_kib));
    return 0;
}
