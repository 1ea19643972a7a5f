// The local console on line: a console that takes nothing never holds up the
// caller, a console that missed output is painted again, and Alt-N turning the
// display on shows the screen the caller has.
#include <gtest/gtest.h>

#include <chrono>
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
    // A few screens more than any buffer between the program and the pipe.
    for (int i = 0; i < 12; ++i) {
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

TEST(StalledConsole, IsPaintedAgainOnceItTakesOutput) {
    scratch_dir dir;
    set_up(dir);
    run_options o;
    o.args = {"/o", "/si"};
    o.online = true;
    o.stdout_stalled = true;
    program p(dir, o);
    ASSERT_TRUE(p.wait_caller("Command > "));
    for (const char* keys : {"+", "+", "^", "+", "^", "^", "-"}) {
        size_t before = count_of(p.caller().raw(), "Command > ");
        p.send_caller(keys);
        ASSERT_TRUE(p.wait_until([&] { return count_of(p.caller().raw(), "Command > ") > before; }, keys));
    }
    ASSERT_TRUE(p.wait_caller_at(1, 1, "Name[    2]: Carl Penn"));
    size_t caller_bytes = p.caller().raw().size();

    // Whatever went missing in between, the console ends up as the caller's screen.
    p.release_stdout();
    ASSERT_TRUE(p.wait_console_at(1, 1, "Name[    2]: Carl Penn"));
    ASSERT_TRUE(p.wait_console_at(20, 1, "Alt-S = Simult On"));
    p.settle();
    expect_same_editor_screen(p);
    EXPECT_EQ(p.console().cursor(), p.caller().cursor());
    EXPECT_EQ(p.caller().raw().size(), caller_bytes) << "the painting reached the caller";
    p.send_caller("q");
    ASSERT_TRUE(p.wait_console("(y/n)? > "));
    p.send_caller("y");
    EXPECT_TRUE(p.exits_with(0));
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
    if (!p.console().shows("Press Alt-N to enable display")) {
        p.settle();
        p.key(alt('n'));
        ASSERT_TRUE(p.wait_console_at(24, 1, "Press Alt-N to enable display"));
    }
    // Two records on while the display is off; the console stays as it was.
    for (const char* keys : {"+", "+"}) {
        size_t before = count_of(p.caller().raw(), "Command > ");
        p.send_caller(keys);
        ASSERT_TRUE(p.wait_until([&] { return count_of(p.caller().raw(), "Command > ") > before; }, keys));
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
