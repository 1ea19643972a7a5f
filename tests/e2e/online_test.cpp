// The real program on line: LASTUSER.BBS and its messages, the time-limit rule,
// the caller's view of the editor, Ctrl-S and Ctrl-C from the caller, and the
// caller hanging up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "harness/harness.h"

using namespace harness;

namespace {

const std::string skip_message = "Okay.., I'll skip the intro.  Ya bum! <grin>\n";

user_record caller_record() { return user_record().name("John Caller").time_online(20).baud(2400); }

user_record file_user() {
    return user_record().name("Ann Smith").city("Springfield, IL").calls(12).privilege(2).help_level(4);
}

bytes first_bytes(const user_record& r, size_t n) {
    bytes all = r.to_bytes();
    all.resize(n);
    return all;
}

// What a screen received after byte mark.
bytes bytes_since(const screen& s, size_t mark) {
    return bytes(s.raw().begin() + static_cast<long>(std::min(mark, s.raw().size())), s.raw().end());
}

run_options on_line(std::vector<std::string> words) {
    run_options o;
    o.args = std::move(words);
    o.online = true;
    return o;
}

// Q and y from the caller (or at the console in test mode), then exit code 0.
::testing::AssertionResult quit(program& p, bool as_caller) {
    screen& s = as_caller ? p.caller() : p.console();
    if (as_caller)
        p.send_caller("q");
    else
        p.key("q");
    if (auto r = p.wait_until([&] { return s.shows("(y/n)? > "); }, "the quit question"); !r) return r;
    if (as_caller)
        p.send_caller("y");
    else
        p.key("y");
    return p.exits_with(0);
}

}  // namespace

// ---- LASTUSER.BBS and the messages of "/o" --------------------------------------------

struct lastuser_case {
    std::string what;
    std::optional<bytes> lastuser;  // none: no file
    std::vector<std::string> words;  // "/si" is added at the end
    std::string messages;
    bool stays_on_line = true;
};

void PrintTo(const lastuser_case& c, std::ostream* os) { *os << c.what; }

class LastUser : public ::testing::TestWithParam<lastuser_case> {};

TEST_P(LastUser, MessagesThenTheEditor) {
    const lastuser_case& c = GetParam();
    scratch_dir dir;
    dir.write_user_bbs({file_user()});
    if (c.lastuser) dir.write_lastuser(*c.lastuser);
    std::vector<std::string> words = c.words;
    words.push_back("/si");
    program p(dir, on_line(words));
    ASSERT_TRUE(p.wait_console("Command > "));

    std::string out = to_string(p.console().raw());
    std::string expected = as_console(c.messages + skip_message) + as_console("\n\r");
    EXPECT_EQ(escaped(to_bytes(out.substr(0, expected.size()))), escaped(to_bytes(expected)));
    if (c.stays_on_line) {
        EXPECT_TRUE(p.wait_caller("Command > "));
    } else {
        // Test mode after all: the line is never used.
        p.settle();
        EXPECT_EQ(p.caller().raw().size(), 0u) << escaped(p.caller().raw(), 300);
    }
    EXPECT_TRUE(quit(p, c.stays_on_line));
}

INSTANTIATE_TEST_SUITE_P(
    OnLine, LastUser,
    ::testing::Values(
        lastuser_case{"a full record", caller_record().to_bytes(), {"/o"},
                      "Online\nJohn Caller Online at 2400 baud with 20 minute time limit.\n"},
        lastuser_case{"no file", std::nullopt, {"/o"},
                      "Online\nERROR: Can't open user record LASTUSER.BBS\n"
                      "Error Reading LASTUSER.BBS Online at 1200 baud with 60 minute time limit.\n"},
        lastuser_case{"no file after a baud word", std::nullopt, {"9600/b", "/o"},
                      "Setting baud to 9600\nOnline\nERROR: Can't open user record LASTUSER.BBS\n"
                      "Error Reading LASTUSER.BBS Online at 9600 baud with 60 minute time limit.\n"},
        lastuser_case{"an empty file", bytes{}, {"/o"},
                      "Online\nERROR: Error reading lastuser.bbs\n"
                      "Error Reading LASTUSER.BBS Online at 1200 baud with 60 minute time limit.\n"},
        // 40 bytes: the name only; minutes and speed come from the zeros behind it.
        lastuser_case{"a short file",
                      first_bytes(caller_record(), 40),
                      {"/o"},
                      "Online\nJohn Caller Online at 0 baud with 0 minute time limit.\n"},
        lastuser_case{"a speed above 32767", user_record().name("Fast Caller").time_online(30).baud(38400).to_bytes(),
                      {"/o"}, "Online\nFast Caller Online at 38400 baud with 30 minute time limit.\n"},
        lastuser_case{"baud word after /o", caller_record().to_bytes(), {"/o", "1200/b"},
                      "Online\nJohn Caller Online at 2400 baud with 20 minute time limit.\nSetting baud to 1200\n"},
        lastuser_case{"baud word before /o", caller_record().to_bytes(), {"1200/b", "/O"},
                      "Setting baud to 1200\nOnline\nJohn Caller Online at 2400 baud with 20 minute time limit.\n"},
        lastuser_case{"/t after /o", caller_record().to_bytes(), {"/o", "/t"},
                      "Online\nJohn Caller Online at 2400 baud with 20 minute time limit.\nTest Mode\n", false}));

// ---- The time-limit rule, seen in the minutes-left line -------------------------------------

struct limit_case {
    uint16_t lastuser_minutes;
    std::vector<std::string> words;
    std::string row23;
    // At minute 0 of the hour, the minute taken as last seen at start, the first
    // look at the clock takes no minute away; at any other minute it takes one.
    std::string start = "@2026-03-02 10:00:05";
};

void PrintTo(const limit_case& c, std::ostream* os) {
    *os << "LASTUSER " << c.lastuser_minutes << " min, words {";
    for (const auto& w : c.words) *os << " " << w;
    *os << " }";
}

class TimeLimit : public ::testing::TestWithParam<limit_case> {};

TEST_P(TimeLimit, SetsTheMinutesLeft) {
    const limit_case& c = GetParam();
    scratch_dir dir;
    dir.write_user_bbs({file_user()});
    dir.write_lastuser(user_record().name("John Caller").time_online(c.lastuser_minutes).baud(2400));
    std::vector<std::string> words = c.words;
    words.push_back("/si");
    run_options o = on_line(words);
    o.faketime = c.start;
    program p(dir, o);
    ASSERT_TRUE(p.wait_console_at(23, 1, c.row23));
    EXPECT_TRUE(quit(p, true));
}

INSTANTIATE_TEST_SUITE_P(OnLine, TimeLimit,
                         ::testing::Values(limit_case{20, {"/o"}, "20 Min. Left  "},
                                           limit_case{20, {"/o", "45/l"}, "45 Min. Left  "},
                                           limit_case{20, {"45/l", "/o"}, "45 Min. Left  "},
                                           limit_case{20, {"/o", "/l"}, "20 Min. Left  "},
                                           limit_case{0, {"/o", "/l"}, "60 Min. Left  "},
                                           limit_case{20, {"/o", "-5/l"}, "60 Min. Left  "},
                                           // Unlimited, the minutes are shown as they came.
                                           limit_case{0, {"/o"}, "0 Min. Left  "},
                                           limit_case{20, {"/o", "45/l"}, "44 Min. Left  ", "@2026-03-02 10:30:05"},
                                           limit_case{20, {"/o"}, "20 Min. Left  ", "@2026-03-02 10:30:05"}));

// ---- What the caller sees -----------------------------------------------------------------------

TEST(OnLine, CallerSeesTheSameEditorFrameAsTheConsole) {
    scratch_dir dir;
    dir.write_user_bbs({file_user()});
    dir.write_lastuser(caller_record());
    program p(dir, on_line({"/o", "/si"}));
    ASSERT_TRUE(p.wait_caller_at(24, 1, "Command > "));
    ASSERT_TRUE(p.wait_console_at(24, 1, "Command > "));
    p.settle();
    screen& con = p.console();
    screen& cal = p.caller();

    ASSERT_TRUE(cal.shows("Ann Smith")) << p.report();
    auto same = [&](int row, int from, int to) {
        for (int col = from; col <= to; ++col) {
            cell a = con.at(row, col), b = cal.at(row, col);
            if (a.ch != b.ch || a.fg != b.fg || a.bg != b.bg || a.bold != b.bold || a.blink != b.blink)
                return ::testing::AssertionFailure()
                       << "row " << row << " col " << col << ": console \"" << a.ch << "\" fg " << a.fg << " bg "
                       << a.bg << " bold " << a.bold << ", caller \"" << b.ch << "\" fg " << b.fg << " bg " << b.bg
                       << " bold " << b.bold << "\n" << p.report();
        }
        return ::testing::AssertionSuccess();
    };
    for (int row = 1; row <= 19; ++row) EXPECT_TRUE(same(row, 1, 80));
    for (int row = 20; row <= 22; ++row) EXPECT_TRUE(same(row, 53, 80));
    EXPECT_TRUE(same(24, 1, 80));
    EXPECT_EQ(cal.text(19, 1, 19), "Online: John Caller");
    // The Alt-key reminders are the sysop's alone.
    EXPECT_EQ(cal.text(20, 1, 40), std::string(40, ' '));
    EXPECT_NE(con.text(20, 1, 40), std::string(40, ' '));
    EXPECT_EQ(cal.cursor(), (position{24, 11}));

    EXPECT_TRUE(quit(p, true));
}

struct minutes_case {
    std::vector<std::string> words;
    bool caller_sees;
};

void PrintTo(const minutes_case& c, std::ostream* os) { *os << (c.caller_sees ? "with /dl" : "without /dl"); }

class MinutesLine : public ::testing::TestWithParam<minutes_case> {};

TEST_P(MinutesLine, ReachesTheCallerOnlyWithDl) {
    const minutes_case& c = GetParam();
    scratch_dir dir;
    dir.write_user_bbs({file_user()});
    dir.write_lastuser(caller_record());
    program p(dir, on_line(c.words));
    ASSERT_TRUE(p.wait_caller_at(24, 1, "Command > "));
    ASSERT_TRUE(p.wait_console_at(23, 1, "20 Min. Left  "));
    p.settle();
    if (c.caller_sees) {
        EXPECT_EQ(p.caller().text(23, 1, 14), "20 Min. Left  ") << p.report();
        cell first = p.caller().at(23, 1);
        EXPECT_EQ(first.fg, 3);  // the plain 0;33;40 of the minutes-left colour
        EXPECT_EQ(first.bg, 0);
        EXPECT_FALSE(first.bold);
    } else {
        EXPECT_EQ(p.caller().row(23), "") << p.report();
    }
    EXPECT_TRUE(quit(p, true));
}

INSTANTIATE_TEST_SUITE_P(OnLine, MinutesLine,
                         ::testing::Values(minutes_case{{"/o", "/si"}, false},
                                           minutes_case{{"/o", "/si", "/dl"}, true}));

TEST(OnLine, MissingUserFileIsToldToTheCallerToo) {
    scratch_dir dir;
    dir.write_lastuser(caller_record());
    program p(dir, on_line({"/o", "/si"}));
    ASSERT_TRUE(p.exits_with(10));
    EXPECT_TRUE(p.caller().shows("ERROR: Can't open the user file.")) << p.report();
    EXPECT_TRUE(p.console().shows("ERROR: Can't open the user file.")) << p.report();
    EXPECT_FALSE(dir.exists("user.bbs"));
}

// ---- Keys from the caller ---------------------------------------------------------------------

// The BBS may hand over its line canonical, with echo, at a speed of its own:
// the program runs it raw 8N1 all the same, at the caller's speed where the
// table has it and at the line's own speed where it does not.
TEST(OnLine, TheLineRunsRaw8N1WhateverTheBbsLeftIt) {
    struct {
        uint16_t baud;
        speed_t before, after;
    } cases[] = {{14400, B19200, B19200}, {2400, B19200, B2400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        scratch_dir dir;
        dir.write_user_bbs({file_user()});
        dir.write_lastuser(caller_record().baud(c.baud));
        run_options o = on_line({"/o", "/si"});
        o.line_cooked = true;
        o.line_speed = c.before;
        // Whole updates: the test reads the bytes as drawn (the twin tests check the shortened ones).
        o.whole_updates = true;
        program p(dir, o);
        ASSERT_TRUE(p.wait_caller_at(24, 1, "Command > "));
        p.settle();
        int fd = ::open(p.line_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        ::close(fd);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
        EXPECT_EQ(cfgetospeed(&t), c.after);
        // A key arrives alone, without Enter, and the line does not echo it.
        size_t mark = p.caller().raw().size();
        EXPECT_TRUE(quit(p, true));
        bytes answer = bytes_since(p.caller(), mark);
        EXPECT_EQ(count_of(answer, "q"), 1u) << escaped(answer, 200);
    }
}

// The line's speed as the program set it, read back from the line itself: the
// speed of "#/b" or of LASTUSER.BBS where the table has it, the line's own
// (2400 here) where it does not, and the message with the number given.
struct speed_case {
    std::vector<std::string> words;  // "/si" is added
    uint16_t lastuser_baud;
    speed_t line;
    std::string message;
};

void PrintTo(const speed_case& c, std::ostream* os) {
    for (const auto& w : c.words) *os << w << " ";
    *os << "LASTUSER " << c.lastuser_baud;
}

class LineSpeed : public ::testing::TestWithParam<speed_case> {};

TEST_P(LineSpeed, IsSetOnTheLine) {
    const speed_case& c = GetParam();
    scratch_dir dir;
    dir.write_user_bbs({file_user()});
    dir.write_lastuser(caller_record().baud(c.lastuser_baud));
    std::vector<std::string> words = c.words;
    words.push_back("/si");
    run_options o = on_line(words);
    o.line_speed = B2400;
    program p(dir, o);
    ASSERT_TRUE(p.wait_caller_at(24, 1, "Command > "));
    // The console may get its copy a moment after the caller.
    EXPECT_TRUE(p.wait_until([&] { return contains(p.console().raw(), as_console(c.message)); }, c.message));
    int fd = ::open(p.line_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    ::close(fd);
    EXPECT_EQ(cfgetospeed(&t), c.line);
    EXPECT_EQ(cfgetispeed(&t), c.line);
    EXPECT_TRUE(quit(p, true));
}

INSTANTIATE_TEST_SUITE_P(
    OnLine, LineSpeed,
    ::testing::Values(speed_case{{"/o", "38400/b"}, 2400, B38400, "Setting baud to 38400\n"},
                      speed_case{{"/o", "19200/b"}, 2400, B19200, "Setting baud to 19200\n"},
                      speed_case{{"/o", "57600/b"}, 2400, B57600, "Setting baud to 57600\n"},
                      speed_case{{"/o", "115200/b"}, 2400, B115200, "Setting baud to 115200\n"},
                      speed_case{{"/o", "9600/b"}, 2400, B9600, "Setting baud to 9600\n"},
                      speed_case{{"/o", "100/b"}, 2400, B300, "Setting baud to 300\n"},
                      speed_case{{"/o", "14400/b"}, 2400, B2400, "Setting baud to 14400\n"},
                      // LASTUSER.BBS holds the speed as an unsigned word.
                      speed_case{{"/o"}, 57600, B57600, "John Caller Online at 57600 baud"},
                      speed_case{{"/o"}, 38400, B38400, "John Caller Online at 38400 baud"}));

TEST(OnLine, CtrlSPausesAfterTheNextCharacterAndAnyByteResumes) {
    scratch_dir dir;
    dir.write_user_bbs({file_user()});
    dir.write_lastuser(caller_record());
    program p(dir, on_line({"/o", "/si"}));
    ASSERT_TRUE(p.wait_caller_at(24, 1, "Command > "));
    p.settle();

    // Ctrl-S while nothing is sent; then the ReDraw command, whose echo is the
    // next character out: output stops right after it.
    size_t mark = p.caller().raw().size();
    p.send_caller(ctrl_s + "^");
    ASSERT_TRUE(p.wait_until([&] { return p.caller().raw().size() > mark; }, "the echo of ^"));
    p.settle(millis(400));
    size_t paused_at = p.caller().raw().size();
    EXPECT_EQ(paused_at, mark + 1) << escaped(p.caller().raw(), 200);
    EXPECT_EQ(p.caller().raw().back(), '^');
    p.settle(millis(300));
    EXPECT_EQ(p.caller().raw().size(), paused_at);
    EXPECT_TRUE(p.running());

    // Any byte resumes and is not taken as input: "j" is no command, and would
    // be answered with "Bad Command".
    p.send_caller("j");
    ASSERT_TRUE(p.wait_until([&] { return contains(bytes_since(p.caller(), paused_at), "Command > "); },
                             "the redrawn screen and prompt"));
    p.settle();
    bytes after = bytes_since(p.caller(), paused_at);
    EXPECT_TRUE(contains(after, "\033[2J"));
    EXPECT_FALSE(contains(after, "Bad Command")) << escaped(after, 300);
    EXPECT_TRUE(p.caller().shows("Ann Smith"));
    EXPECT_TRUE(quit(p, true));
}

TEST(OnLine, CtrlCFromTheCallerNeverReachesThePrompt) {
    scratch_dir dir;
    dir.write_user_bbs({file_user()});
    dir.write_lastuser(caller_record());
    program p(dir, on_line({"/o", "/si"}));
    ASSERT_TRUE(p.wait_caller_at(24, 1, "Command > "));
    p.settle();

    // A control character that reached the prompt would be answered with BEL.
    // "j" is no command: its "Bad Command" (overwritten at once by the footer)
    // marks the moment both bytes have been read.
    size_t mark = p.caller().raw().size();
    p.send_caller(ctrl_c + "j");
    ASSERT_TRUE(p.wait_until([&] { return contains(bytes_since(p.caller(), mark), "Bad Command"); }, "Bad Command"));
    p.settle();
    EXPECT_EQ(p.caller().bells(), 0) << escaped(p.caller().raw(), 300);

    // The same check is able to see a control character that does arrive.
    ASSERT_TRUE(p.wait_caller_at(24, 1, "Command > "));
    p.send_caller("\t");
    ASSERT_TRUE(p.wait_until([&] { return p.caller().bells() == 1; }, "BEL for a TAB"));
    p.settle();
    EXPECT_EQ(p.caller().bells(), 1);
    // BEL is for the caller: the console stays silent.
    EXPECT_EQ(p.console().bells(), 0);
    EXPECT_EQ(count_of(p.console().raw(), "\a"), 0u);
    EXPECT_TRUE(quit(p, true));
}

TEST(OnLine, CallerHangingUpEndsWith190AndLeavesTheFileAlone) {
    scratch_dir dir;
    dir.write_user_bbs({file_user(), user_record().name("Bob Jones").calls(3)});
    dir.write_lastuser(caller_record());
    const bytes before = dir.read_bytes("user.bbs");
    program p(dir, on_line({"/o", "/si"}));
    ASSERT_TRUE(p.wait_caller_at(24, 1, "Command > "));

    // An unsaved change: the deletion mark in the working copy only.
    p.send_caller("d");
    ASSERT_TRUE(p.wait_caller("DELETED ENTRY"));
    p.hang_up();
    ASSERT_TRUE(p.exits_with(190));
    EXPECT_TRUE(p.console().shows("John Caller Lost Carrier")) << p.report();
    EXPECT_EQ(dir.read_bytes("user.bbs"), before);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"lastuser.bbs", "user.bbs"}));
}
