// The local console on line: a console that takes nothing never holds up the
// caller, a console that missed output is painted again, and Alt-N turning the
// display on shows the screen the caller has.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "harness/harness.h"

using namespace harness;

namespace {

std::vector<user_record> six_users() {
    std::vector<user_record> users;
    for (const char* name : {"Ann Smith", "Bob Jones", "Carl Penn", "Dora Lane", "Ed Marsh", "Fay Wong"})
        users.push_back(user_record().name(name).city("Springfield, IL").calls(7));
    return users;
}

void set_up(scratch_dir& dir) {
    dir.write_user_bbs(six_users());
    dir.write_lastuser(user_record().name("John Caller").time_online(20).baud(2400));
}

// The rows that both screens share: the record, the menu and the prompt line.
void expect_same_editor_screen(program& p) {
    for (int row : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 24})
        EXPECT_EQ(p.console().row(row), p.caller().row(row)) << "row " << row << "\n" << p.report();
}

}  // namespace

// ---- A console that takes nothing -------------------------------------------------------

TEST(StalledConsole, TheCallerIsAnsweredAndAHangUpEndsTheRun) {
    scratch_dir dir;
    set_up(dir);
    run_options o;
    o.args = {"/o", "/si"};
    o.online = true;
    o.stdout_stalled = true;
    program p(dir, o);
    ASSERT_TRUE(p.wait_caller("Command > "));
    // Far more screens than any buffer between the program and the pipe holds.
    for (int i = 0; i < 40; ++i) {
        size_t before = count_of(p.caller().raw(), "Command > ");
        p.send_caller("^");
        ASSERT_TRUE(p.wait_until([&] { return count_of(p.caller().raw(), "Command > ") > before; },
                                 "redraw " + std::to_string(i + 1)));
    }
    p.send_caller("g");
    ASSERT_TRUE(p.wait_caller("Goto what record #? > "));
    p.send_caller("5" + enter);
    ASSERT_TRUE(p.wait_caller_at(1, 1, "Name[    5]: Fay Wong"));

    ASSERT_TRUE(p.wait_caller_at(24, 1, "Command > "));
    p.hang_up();
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(p.exits_with(190, scaled(millis(2000))));
    EXPECT_LE(std::chrono::steady_clock::now() - start, scaled(millis(2000)));
}

// Without a caller the signals still end the run.
TEST(StalledConsole, ASignalEndsTheRunInTestMode) {
    scratch_dir dir;
    set_up(dir);
    run_options o;
    o.args = {"/si"};
    o.stdout_stalled = true;
    program p(dir, o);
    ASSERT_TRUE(p.wait_until([&] { return p.console_raw(); }, "the keyboard taken"));
    for (int i = 0; i < 40; ++i) {
        p.key("^");
        p.pump(millis(10));
    }
    p.settle();
    ASSERT_TRUE(p.running());
    kill(p.pid(), SIGTERM);
    EXPECT_TRUE(p.exits_with(100, scaled(millis(2000))));
}

TEST(StalledConsole, IsPaintedAgainOnceItTakesOutput) {
    scratch_dir dir;
    set_up(dir);
    run_options o;
    o.args = {"/o", "/si"};
    o.online = true;
    o.stdout_stalled = true;
    program p(dir, o);
    ASSERT_TRUE(p.wait_caller("Command > "));
    // Far more than the console's buffer holds, so that some of it is dropped.
    std::string keys = "++-+" + std::string(40, '^') + "+-";
    for (char key : keys) {
        p.send_caller(std::string(1, key));
        ASSERT_TRUE(p.caller_answered_at(24, 1, "Command > ")) << key;
    }
    ASSERT_TRUE(p.wait_caller_at(1, 1, "Name[    2]: Carl Penn"));
    size_t caller_bytes = p.caller().raw().size();

    // Whatever went missing in between, the console ends up as the caller's screen.
    p.release_stdout();
    ASSERT_TRUE(p.wait_until(
        [&] {
            return p.console().row(24) == p.caller().row(24) && p.console().cursor() == p.caller().cursor() &&
                   p.console().row(1) == p.caller().row(1);
        },
        "the console painted as the caller's screen"));
    p.settle();
    // The painting begins with CAN: output was dropped, as the test means it to be.
    EXPECT_TRUE(contains(p.console().raw(), "\x18"));
    EXPECT_EQ(p.console().text(20, 1, 17), "Alt-S = Simult On");
    expect_same_editor_screen(p);
    EXPECT_EQ(p.console().cursor(), p.caller().cursor());
    EXPECT_EQ(p.caller().raw().size(), caller_bytes) << "the painting reached the caller";
    p.send_caller("q");
    ASSERT_TRUE(p.wait_console("(y/n)? > "));
    p.send_caller("y");
    EXPECT_TRUE(p.exits_with(0));
}

// The shell's prompt as the console shows it after the program's last bytes:
// at a line's start and in the terminal's own colours.
void expect_left_plain(program& p) {
    const bytes& raw = p.console().raw();
    std::string tail = to_string(bytes(raw.end() - static_cast<long>(std::min<size_t>(raw.size(), 40)), raw.end()));
    EXPECT_TRUE(tail.find("\033[0m\033[?25h") != std::string::npos) << escaped(to_bytes(tail));
    EXPECT_EQ(p.console().cursor().col, 1) << escaped(to_bytes(tail));
    position at = p.console().cursor();
    p.console().feed(reinterpret_cast<const unsigned char*>("$"), 1);
    cell prompt = p.console().at(at.row, at.col);
    EXPECT_EQ(prompt.fg, -1) << escaped(to_bytes(tail));
    EXPECT_EQ(prompt.bg, -1) << escaped(to_bytes(tail));
    EXPECT_FALSE(prompt.bold || prompt.blink || prompt.reverse || prompt.underline) << escaped(to_bytes(tail));
}

// A console that takes output slowly (a thin ssh link) after it fell behind: the
// way out does not wait for all that it missed, yet its last bytes reach it, so
// the shell starts plain at a line's start.
TEST(SlowConsole, IsLeftPlainAtTheWayOut) {
    scratch_dir dir;
    set_up(dir);
    run_options o;
    o.args = {"/o", "/si"};
    o.online = true;
    o.stdout_stalled = true;
    program p(dir, o);
    ASSERT_TRUE(p.wait_caller("Command > "));
    for (int i = 0; i < 40; ++i) {
        size_t before = count_of(p.caller().raw(), "Command > ");
        p.send_caller("^");
        ASSERT_TRUE(p.wait_until([&] { return count_of(p.caller().raw(), "Command > ") > before; }, "redraw"));
    }
    // 51 KB a second: the console's buffer alone would take more than a second,
    // twice the way out's wait, and what its second half sends fits twice over.
    p.release_stdout(512);
    p.send_caller("q");
    ASSERT_TRUE(p.wait_caller("(y/n)? > "));
    p.send_caller("y");
    ASSERT_TRUE(p.exits_with(0, scaled(millis(3000))));
    expect_left_plain(p);
}

// A console whose output stops (its terminal's flow control, a link that holds
// still) while the caller quits, and goes on two seconds later, well past the
// wait for the backlog: the backlog is given up, its few closing bytes are not.
TEST(StoppedConsole, IsLeftPlainOnceItGoesOn) {
    scratch_dir dir;
    set_up(dir);
    run_options o;
    o.args = {"/o", "/si"};
    o.online = true;
    program p(dir, o);
    ASSERT_TRUE(p.wait_caller("Command > "));
    p.settle();
    p.stop_console();
    size_t before = count_of(p.caller().raw(), "Command > ");
    p.send_caller("^");
    ASSERT_TRUE(p.wait_until([&] { return count_of(p.caller().raw(), "Command > ") > before; }, "redraw"));
    p.send_caller("q");
    ASSERT_TRUE(p.wait_caller("(y/n)? > "));
    p.send_caller("y");
    const size_t stopped_at = p.console().raw().size();
    auto resume_at = std::chrono::steady_clock::now() + millis(2000);
    while (std::chrono::steady_clock::now() < resume_at) p.pump(millis(20));
    EXPECT_EQ(p.console().raw().size(), stopped_at) << "the console took output while stopped";
    p.resume_console();
    ASSERT_TRUE(p.exits_with(0, scaled(millis(5000))));
    p.settle();
    expect_left_plain(p);
}

// One that never goes on holds the way out for a few seconds, not for ever,
// and its keyboard is given back as it was.
TEST(StoppedConsole, HoldsTheWayOutOnlyAWhile) {
    scratch_dir dir;
    set_up(dir);
    run_options o;
    o.args = {"/o", "/si"};
    o.online = true;
    program p(dir, o);
    ASSERT_TRUE(p.wait_caller("Command > "));
    p.settle();
    ASSERT_TRUE(p.console_raw());
    p.stop_console();
    p.send_caller("q");
    ASSERT_TRUE(p.wait_caller("(y/n)? > "));
    p.send_caller("y");
    EXPECT_TRUE(p.exits_with(0, scaled(millis(8000))));
    EXPECT_FALSE(p.console_raw());
    p.resume_console();
}

// ---- Alt-N turning the display on -------------------------------------------------------

struct display_case {
    std::string what;
    std::vector<std::string> args;
};

void PrintTo(const display_case& c, std::ostream* os) { *os << c.what; }

class DisplayOn : public ::testing::TestWithParam<display_case> {};

TEST_P(DisplayOn, ShowsTheScreenAsItIsNow) {
    scratch_dir dir;
    set_up(dir);
    run_options o;
    o.args = GetParam().args;
    o.online = true;
    program p(dir, o);
    ASSERT_TRUE(p.wait_caller("Command > "));
    const auto& args = GetParam().args;
    if (std::find(args.begin(), args.end(), "/nd") == args.end()) {
        p.settle();
        p.key(alt('n'));
    }
    ASSERT_TRUE(p.wait_console_at(24, 1, "Press Alt-N to enable display"));
    // Two records on while the display is off; the console stays as it was.
    for (const char* keys : {"+", "+"}) {
        p.send_caller(keys);
        ASSERT_TRUE(p.caller_answered_at(24, 1, "Command > ")) << keys;
    }
    ASSERT_TRUE(p.wait_caller_at(1, 1, "Name[    2]: Carl Penn"));
    p.settle();
    EXPECT_FALSE(p.console().shows("Carl Penn"));
    size_t caller_bytes = p.caller().raw().size();

    p.key(alt('n'));
    ASSERT_TRUE(p.wait_console_at(1, 1, "Name[    2]: Carl Penn"));
    p.settle();
    expect_same_editor_screen(p);
    EXPECT_TRUE(p.console().shows("Alt-C = Chat"));
    EXPECT_FALSE(p.console().shows("Press Alt-N"));
    EXPECT_EQ(p.console().cursor(), p.caller().cursor());
    EXPECT_EQ(p.caller().raw().size(), caller_bytes) << "Alt-N reached the caller";

    // And the display stays on: the next command shows on both.
    p.send_caller("-");
    ASSERT_TRUE(p.wait_console_at(1, 1, "Name[    1]: Bob Jones"));
    p.send_caller("q");
    ASSERT_TRUE(p.wait_caller("(y/n)? > "));
    p.send_caller("y");
    EXPECT_TRUE(p.exits_with(0));
}

INSTANTIATE_TEST_SUITE_P(Console, DisplayOn,
                         ::testing::Values(display_case{"Alt_N_off_then_on", {"/o", "/si"}},
                                           display_case{"started_with_nd", {"/o", "/si", "/nd"}}),
                         [](const auto& info) { return info.param.what; });

// ---- The console after every way out ------------------------------------------------------

namespace {

struct way_out {
    std::string what;
    std::vector<std::string> args;  // "/o" among them: on line
    std::function<void(program&)> act;
    int code;
    double speed = 1.0;  // the clock's speed under faketime
    bool user_file = true;
    std::string faketime = "";  // the start under faketime
};

void PrintTo(const way_out& c, std::ostream* os) { *os << c.what; }

class WayOut : public ::testing::TestWithParam<way_out> {};

// The side that types: the caller on line, else the console.
void type(program& p, bool online, const std::string& keys) {
    if (online) p.send_caller(keys);
    else p.key(keys);
}

::testing::AssertionResult question(program& p, bool online) {
    return online ? p.wait_caller("(y/n)? > ") : p.wait_console("(y/n)? > ");
}

}  // namespace

TEST_P(WayOut, LeavesTheConsolePlainAtALineStart) {
    const way_out& c = GetParam();
    scratch_dir dir;
    if (c.user_file) {
        std::vector<user_record> users = six_users();
        for (int i = 0; i < 300; ++i) users.push_back(user_record().name("User " + std::to_string(i)));
        users[3].deleted();
        dir.write_user_bbs(users);
    }
    dir.write_lastuser(user_record().name("John Caller").time_online(20).baud(2400));
    bool online = std::find(c.args.begin(), c.args.end(), "/o") != c.args.end();
    run_options o;
    o.args = c.args;
    o.online = online;
    o.stderr_pipe = true;
    o.speed = c.speed;
    o.faketime = c.faketime;
    program p(dir, o);
    if (c.user_file) {
        ASSERT_TRUE(online ? p.wait_caller_at(24, 1, "Command > ") : p.wait_console_at(24, 1, "Command > "));
        p.settle();
    }
    c.act(p);
    ASSERT_TRUE(p.exits_with(c.code, scaled(millis(8000))));

    const bytes& raw = p.console().raw();
    std::string tail = to_string(bytes(raw.end() - static_cast<long>(std::min<size_t>(raw.size(), 40)), raw.end()));
    EXPECT_EQ(p.console().cursor().col, 1) << escaped(to_bytes(tail)) << "\n" << p.console().dump();
    // The cursor is shown, and the shell's text comes in the terminal's own colours.
    std::string all = to_string(raw);
    size_t shown = all.rfind("\033[?25h"), hidden = all.rfind("\033[?25l");
    EXPECT_NE(shown, std::string::npos) << escaped(to_bytes(tail));
    EXPECT_TRUE(hidden == std::string::npos || hidden < shown);
    position at = p.console().cursor();
    p.console().feed(reinterpret_cast<const unsigned char*>("$"), 1);
    cell prompt = p.console().at(at.row, at.col);
    EXPECT_EQ(prompt.ch, "$");
    EXPECT_EQ(prompt.fg, -1) << escaped(to_bytes(tail));
    EXPECT_EQ(prompt.bg, -1) << escaped(to_bytes(tail));
    EXPECT_FALSE(prompt.bold || prompt.blink || prompt.reverse || prompt.underline) << escaped(to_bytes(tail));
    if (online) {
        EXPECT_FALSE(contains(p.caller().raw(), "\033[?25h")) << "the caller got the console's reset";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Console, WayOut,
    ::testing::Values(
        way_out{"quit", {"/si"}, [](program& p) { p.key("q"); ASSERT_TRUE(question(p, false)); p.key("y"); }, 0},
        way_out{"quit_on_line", {"/o", "/si"},
                [](program& p) { p.send_caller("q"); ASSERT_TRUE(question(p, true)); p.send_caller("y"); }, 0},
        // At minute 0 of the hour the first look at the clock takes no minute.
        way_out{"time_limit", {"/o", "2/l", "/si"}, [](program&) {}, 8, 60.0, true, "@2026-03-02 10:00:05"},
        way_out{"hang_up_at_the_city_prompt", {"/o", "/si"},
                [](program& p) {
                    type(p, true, "c");
                    ASSERT_TRUE(p.wait_caller("Enter City, State. > "));
                    p.hang_up();
                },
                190},
        way_out{"alt_x", {"/o", "/si"}, [](program& p) { p.key(alt('x')); }, 190},
        way_out{"inactivity", {"/si", "3/i"}, [](program&) {}, 100, 120.0},
        way_out{"sigterm", {"/o", "/si"}, [](program& p) { kill(p.pid(), SIGTERM); }, 100},
        way_out{"no_user_file", {"/si"}, [](program&) {}, 10, 1.0, false},
        way_out{"failed_purge", {"/si"},
                [](program& p) {
                    // The copy may grow to 100 records only.
                    struct rlimit limit = {100 * record_size, 100 * record_size};
                    ASSERT_EQ(prlimit(p.pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
                    p.key("!");
                    ASSERT_TRUE(question(p, false));
                    p.key("y");
                },
                30}),
    [](const auto& info) { return info.param.what; });

// A fatal signal gives the shell a plain console too: the terminal's own colours,
// a visible cursor, the start of a line. (The sanitizers take these signals
// over, so there the program's handler is not in place.)
class FatalSignal : public ::testing::TestWithParam<int> {};

TEST_P(FatalSignal, LeavesTheConsolePlainAtALineStart) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
    GTEST_SKIP() << "the sanitizers handle fatal signals";
#endif
    scratch_dir dir;
    set_up(dir);
    run_options o;
    o.args = {"/si"};
    program p(dir, o);
    ASSERT_TRUE(p.wait_console_at(24, 1, "Command > "));
    p.settle();
    struct rlimit no_core = {0, 0};
    ASSERT_EQ(prlimit(p.pid(), RLIMIT_CORE, &no_core, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(kill(p.pid(), GetParam()), 0);
    exit_status st = p.wait_exit();
    ASSERT_TRUE(st.ended);
    EXPECT_EQ(st.signal, GetParam()) << st.describe();
    EXPECT_FALSE(p.console_raw()) << "the keyboard was left raw";
    EXPECT_EQ(p.console().cursor().col, 1) << escaped(p.console().raw());
    position at = p.console().cursor();
    p.console().feed(reinterpret_cast<const unsigned char*>("$"), 1);
    cell prompt = p.console().at(at.row, at.col);
    EXPECT_EQ(prompt.fg, -1) << escaped(p.console().raw());
    EXPECT_EQ(prompt.bg, -1);
    EXPECT_FALSE(prompt.bold || prompt.blink || prompt.reverse || prompt.underline);
}

INSTANTIATE_TEST_SUITE_P(Console, FatalSignal, ::testing::Values(SIGSEGV, SIGABRT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// ---- Notes for a log never scroll the screen ------------------------------------------------

namespace {

struct note_case {
    std::string what;
    bool stderr_pipe;          // false: standard error is the console's terminal
    bool stdout_pipe = false;  // the console through a pipe shown on that terminal (| tee log)
};

void PrintTo(const note_case& c, std::ostream* os) { *os << c.what; }

class FailedWriteNote : public ::testing::TestWithParam<note_case> {};

}  // namespace

TEST_P(FailedWriteNote, LeavesTheLabelsInPlace) {
    scratch_dir dir;
    std::vector<user_record> users = six_users();
    for (int i = 0; i < 6; ++i) users.push_back(user_record().name("User " + std::to_string(i)));
    dir.write_user_bbs(users);  // 12 records: 2160 bytes
    run_options o;
    o.args = {"/si"};
    o.stderr_pipe = GetParam().stderr_pipe;
    o.stdout_stalled = GetParam().stdout_pipe;
    program p(dir, o);
    if (GetParam().stdout_pipe) p.release_stdout();
    ASSERT_TRUE(p.wait_console_at(24, 1, "Command > "));
    // Room for 40 bytes more: each & fails part way.
    struct rlimit limit = {2200, 2200};
    ASSERT_EQ(prlimit(p.pid(), RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
    for (const char* key : {"&", "&", "+"}) {
        size_t before = count_of(p.console().raw(), "Command > ");
        p.key(key);
        ASSERT_TRUE(p.wait_until([&] { return count_of(p.console().raw(), "Command > ") > before; }, key));
    }
    p.settle();
    EXPECT_EQ(dir.read_bytes("user.bbs").size(), 12 * record_size) << "a partial record was left";
    const std::vector<std::pair<position, std::string>> labels = {
        {{1, 1}, "Name["},          {{2, 1}, "City,State :"},  {{3, 1}, "Password   :"},
        {{1, 51}, "Privilege  :"},  {{3, 51}, "Credit     :"}, {{5, 23}, "Message Area  :"},
        {{8, 51}, "D/L Limit  :"},  {{10, 1}, "-----"},        {{11, 1}, "+)Next"},
    };
    for (const auto& [at, text] : labels)
        EXPECT_EQ(p.console().text(at.row, at.col, static_cast<int>(text.size())), text) << p.console().dump();
    EXPECT_FALSE(p.console().shows("Error writing record to file")) << p.console().dump();
    if (GetParam().stderr_pipe) {
        EXPECT_EQ(count_of(p.stderr_bytes(), "Error writing record to file\n"), 2u) << escaped(p.stderr_bytes());
    }
    p.key("q");
    ASSERT_TRUE(p.wait_console("(y/n)? > "));
    p.key("y");
    EXPECT_TRUE(p.exits_with(0));
}

INSTANTIATE_TEST_SUITE_P(Console, FailedWriteNote,
                         ::testing::Values(note_case{"stderr_on_the_console", false},
                                           note_case{"stderr_to_a_log", true},
                                           note_case{"stdout_through_a_pipe_to_the_terminal", false, true}),
                         [](const auto& info) { return info.param.what; });

// ---- Exit 10 names the system's reason -------------------------------------------------------

struct unopened_case {
    std::string what;
    std::string kind;  // what user.bbs is: "none", "folder", "fifo" or "device" (a link to /dev/zero)
    std::string reason;
};

void PrintTo(const unopened_case& c, std::ostream* os) { *os << c.what; }

class UserFileUnopened : public ::testing::TestWithParam<unopened_case> {};

TEST_P(UserFileUnopened, SaysWhy) {
    scratch_dir dir;
    const std::string& kind = GetParam().kind;
    std::string name = dir.file("user.bbs");
    if (kind == "folder") {
        ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
    }
    if (kind == "fifo") {
        ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
    }
    if (kind == "device") {
        ASSERT_EQ(symlink("/dev/zero", name.c_str()), 0);
    }
    run_options o;
    o.args = {"/si"};
    program p(dir, o);
    ASSERT_TRUE(p.exits_with(10));
    EXPECT_TRUE(contains(p.console().raw(), "ERROR: Can't open the user file.\r\nReason: " + GetParam().reason + "\r\n"))
        << escaped(p.console().raw());
}

INSTANTIATE_TEST_SUITE_P(Console, UserFileUnopened,
                         ::testing::Values(unopened_case{"missing", "none", "No such file or directory"},
                                           unopened_case{"a_folder", "folder", "Is a directory"},
                                           // Neither held up by the open nor read forever.
                                           unopened_case{"a_fifo", "fifo", "Not a regular file"},
                                           unopened_case{"a_device", "device", "Not a regular file"}),
                         [](const auto& info) { return info.param.what; });
