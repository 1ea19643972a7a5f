// The remote session end to end: the minute clock at speed under libfaketime, the
// caller's time limit and the inactivity watch, the sysop's Alt keys at the
// console, chat, and the ways a session ends with 190.
//
// The clock tests start at a whole minute (10:30:00) so that every minute change
// comes a known time after start-up. A minute of the hour other than 0 makes the
// first look at the clock a new minute: start-up itself costs a time-limited
// caller one minute. With the smallest inactivity limit, 3, every quiet minute
// after the first key gives a visible mark ("Do Something!"), which the tests
// use to act right after a minute change.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"

using namespace harness;

// A namespace of its own: every end-to-end file links into one binary.
namespace remote_session {
namespace {

const std::string at_half_past = "@2026-01-01 10:30:00";
const std::string on_the_hour = "@2026-01-01 10:00:00";

// The exact bytes the watchdog sends.
const std::string idle_warning = "\033[s\033[23;1H\aDo Something!\033[u";
const std::string idle_logoff_text = "\033[24;1H\033[5;31;40m\aLogging off due to inactivity  \033[0;36;40m";
const std::string time_up_text = "\033[23;1H\033[0;5;31m\aYour time limit is up!       \033[0;36;40m";
const std::string warning_colour = "\033[5;31;40m";

// The caller has 20 minutes by LASTUSER.BBS.
user_record caller_record() { return user_record().name("John Caller").time_online(20).baud(2400); }

user_record file_user() { return user_record().name("Ann Smith").city("Springfield, IL").calls(12); }

struct session {
    scratch_dir dir;
    std::unique_ptr<program> p;
    bytes file_before;
    bool whole_updates = false;  // run_options: the caller gets every update as drawn
};

// Starts the program on a user file of two records, on line unless "/t" is among
// the words ("/si" is added).
void launch(session& s, std::vector<std::string> words, std::string faketime = "", double speed = 1.0) {
    s.dir.write_user_bbs({file_user(), user_record().name("Bob Jones").calls(3)});
    s.dir.write_lastuser(caller_record());
    s.file_before = s.dir.read_bytes("user.bbs");
    run_options o;
    o.online = std::find(words.begin(), words.end(), "/t") == words.end();
    words.push_back("/si");
    o.args = std::move(words);
    o.faketime = std::move(faketime);
    o.speed = speed;
    o.stderr_pipe = true;
    o.whole_updates = s.whole_updates;
    s.p = std::make_unique<program>(s.dir, o);
}

// As launch, then waits for the first prompt on the side that types.
void start(session& s, std::vector<std::string> words, std::string faketime = "", double speed = 1.0) {
    launch(s, std::move(words), std::move(faketime), speed);
    if (!s.p->line_path().empty())
        ASSERT_TRUE(s.p->wait_caller_at(24, 1, "Command > ", scaled(millis(8000))));
    else
        ASSERT_TRUE(s.p->wait_console_at(24, 1, "Command > ", scaled(millis(8000))));
}

// The caller quits with Q and y: exit code 0.
::testing::AssertionResult caller_quits(program& p) {
    size_t before = count_of(p.caller().raw(), "(y/n)? > ");
    p.send_caller("q");
    if (auto r = p.wait_until([&] { return count_of(p.caller().raw(), "(y/n)? > ") > before; }, "the quit question");
        !r)
        return r;
    p.send_caller("y");
    return p.exits_with(0);
}

// Waits until the caller has received count idle warnings in all.
::testing::AssertionResult idle_warnings(program& p, size_t count, millis timeout) {
    return p.wait_until([&] { return count_of(p.caller().raw(), idle_warning) >= count; },
                        "idle warning number " + std::to_string(count), scaled(timeout));
}

// The answer of the command itself, at the start of row 24; the main loop shows
// it once more behind the next prompt.
const std::string bad_command_answer = "\033[24;1H\033[0;31;40mBad Command";

// The caller types a key that is no command; the program answers it and comes
// back to its prompt, redrawing the minutes-left line on the way. Waited for on
// both streams, each read in its own time.
::testing::AssertionResult bad_command(session& s) {
    program& p = *s.p;
    size_t before = count_of(p.console().raw(), "Command > ");
    size_t mark = p.caller().raw().size();
    auto shown = [&] {
        return p.caller().text(24, 1, 22) == "Command >  Bad Command" && p.caller().cursor() == position{24, 11};
    };
    // Sending only what changed, an answer the caller's screen shows already is
    // not sent again.
    const bool may_send_nothing = !s.whole_updates && shown();
    p.send_caller("*");
    return p.wait_until(
        [&] {
            bool caller = p.line_path().empty() || since(p.caller(), mark).find("Bad Command") != std::string::npos ||
                          (may_send_nothing && shown());
            return caller && count_of(p.console().raw(), "Command > ") > before;
        },
        "the answer to a bad command on the caller's line and the prompt after it on the console");
}

bool caller_sees_minutes(program& p) { return contains(p.caller().raw(), "Min. Left"); }

}  // namespace

// ---- The minute tick at start-up ------------------------------------------------------

struct startup_case {
    std::string start;  // the clock at start
    std::vector<std::string> words;
    std::string row23;  // the minutes-left line shown first (when the program lives)
    int exit_code;      // -1: goes on to its prompt
};

void PrintTo(const startup_case& c, std::ostream* os) {
    *os << c.start << " {";
    for (const auto& w : c.words) *os << " " << w;
    *os << " }";
}

class StartupTick : public ::testing::TestWithParam<startup_case> {};

TEST_P(StartupTick, CostsATimeLimitedCallerAMinuteUnlessTheMinuteIsZero) {
    const startup_case& c = GetParam();
    session s;
    launch(s, c.words, c.start);  // at its own pace: nothing here waits for a minute
    program& p = *s.p;
    if (c.exit_code >= 0) {
        ASSERT_TRUE(p.exits_with(c.exit_code));
        EXPECT_TRUE(contains(p.caller().raw(), time_up_text)) << escaped(p.caller().raw(), 300);
        return;
    }
    ASSERT_TRUE(p.wait_caller_at(24, 1, "Command > "));
    ASSERT_TRUE(p.wait_console_at(23, 1, c.row23));
    EXPECT_TRUE(caller_quits(p));
}

INSTANTIATE_TEST_SUITE_P(
    Remote, StartupTick,
    ::testing::Values(startup_case{at_half_past, {"/o", "20/l"}, "19 Min. Left  ", -1},
                      startup_case{on_the_hour, {"/o", "20/l"}, "20 Min. Left  ", -1},
                      // Not time-limited: the minutes from LASTUSER.BBS stand.
                      startup_case{at_half_past, {"/o"}, "20 Min. Left  ", -1},
                      // One minute left: the time is up right at start-up.
                      startup_case{at_half_past, {"/o", "1/l"}, "", 8},
                      startup_case{on_the_hour, {"/o", "1/l"}, "1 Min. Left  ", -1}));

// ---- The time limit, minute by minute ---------------------------------------------------

// Five minutes: start-up leaves 4. The caller answers every idle warning with a
// key, so that each minute's value is drawn; the line reaches the caller only from
// the minute that leaves exactly 2, and then in blinking red.
TEST(RemoteTimeLimit, TwoMinuteWarningThenTimeUpAt8) {
    session s;
    // Whole updates: the test reads the bytes as drawn (the twin tests check the shortened ones).
    s.whole_updates = true;
    start(s, {"/o", "5/l", "3/i"}, at_half_past, 60);
    program& p = *s.p;
    // The console is written after the caller's line: it may trail it a little.
    EXPECT_TRUE(p.wait_console_at(23, 1, "4 Min. Left  "));

    ASSERT_TRUE(idle_warnings(p, 1, millis(3000)));
    // The warning stands on row 23 and the cursor is back after the prompt.
    p.settle(millis(100));
    EXPECT_EQ(p.caller().text(23, 1, 13), "Do Something!");
    EXPECT_EQ(p.caller().cursor(), (position{24, 11}));
    EXPECT_EQ(p.console().cursor(), (position{24, 11}));
    ASSERT_TRUE(bad_command(s));
    EXPECT_EQ(p.console().text(23, 1, 13), "3 Min. Left  ");
    EXPECT_FALSE(caller_sees_minutes(p)) << escaped(p.caller().raw(), 400);

    for (int left : {2, 1}) {
        SCOPED_TRACE("minutes left " + std::to_string(left));
        ASSERT_TRUE(idle_warnings(p, static_cast<size_t>(4 - left), millis(3000)));
        ASSERT_TRUE(bad_command(s));
        const std::string line = std::to_string(left) + " Min. Left  ";
        ASSERT_TRUE(p.wait_caller_at(23, 1, line));
        ASSERT_TRUE(p.wait_console_at(23, 1, line));
        EXPECT_TRUE(contains(p.caller().raw(), warning_colour + "\033[23;1H" + line));
        for (screen* side : {&p.caller(), &p.console()}) {
            cell c = side->at(23, 1);
            EXPECT_TRUE(c.blink) << side->label();
            EXPECT_EQ(c.fg, 1) << side->label();
            EXPECT_EQ(c.bg, 0) << side->label();
            EXPECT_EQ(side->text(23, 1, 13), line) << side->label();
        }
    }

    // The next minute leaves none: the message, a second, and the line goes.
    ASSERT_TRUE(p.exits_with(8, scaled(millis(3000))));
    const bytes& raw = p.caller().raw();
    ASSERT_GE(raw.size(), time_up_text.size());
    EXPECT_EQ(to_string(bytes(raw.end() - static_cast<long>(time_up_text.size()), raw.end())), time_up_text)
        << "the time-up message is the last the caller receives: " << escaped(raw, 300);
    EXPECT_EQ(p.caller().text(23, 1, 22), "Your time limit is up!");
    EXPECT_TRUE(p.console().shows("Your time limit is up!"));
    EXPECT_EQ(count_of(p.console().raw(), "\a"), 0u);
    EXPECT_EQ(s.dir.read_bytes("user.bbs"), s.file_before);
}

// Alt-L right after a minute change takes 3 to 2 between ticks; the next tick
// leaves 1, so the warning never comes and the line stays the sysop's.
TEST(RemoteTimeLimit, AltLPastTwoGivesNoWarning) {
    session s;
    start(s, {"/o", "5/l", "3/i"}, at_half_past, 60);
    program& p = *s.p;
    ASSERT_TRUE(idle_warnings(p, 1, millis(3000)));
    p.key(alt('l'));
    ASSERT_TRUE(bad_command(s));
    EXPECT_EQ(p.console().text(23, 1, 13), "2 Min. Left  ");

    ASSERT_TRUE(idle_warnings(p, 2, millis(3000)));
    ASSERT_TRUE(bad_command(s));
    EXPECT_EQ(p.console().text(23, 1, 13), "1 Min. Left  ");
    EXPECT_FALSE(p.console().at(23, 1).blink);

    ASSERT_TRUE(p.exits_with(8, scaled(millis(3000))));
    EXPECT_FALSE(caller_sees_minutes(p)) << escaped(p.caller().raw(), 600);
    EXPECT_FALSE(contains(p.caller().raw(), warning_colour));
    EXPECT_FALSE(contains(p.console().raw(), warning_colour));
}

// Three minutes: start-up leaves 2 and gives the warning at once. Alt-R puts the
// 3 back but not the colours; the reset minutes run out one tick later than the
// first ones would have.
TEST(RemoteTimeLimit, AltRAfterTheWarningKeepsTheWarningColours) {
    session s;
    // Whole updates: the test reads the bytes as drawn (the twin tests check the shortened ones).
    s.whole_updates = true;
    start(s, {"/o", "3/l", "3/i"}, at_half_past, 60);
    program& p = *s.p;
    ASSERT_TRUE(p.wait_caller_at(23, 1, "2 Min. Left  "));
    EXPECT_TRUE(p.caller().at(23, 1).blink);

    ASSERT_TRUE(idle_warnings(p, 1, millis(3000)));  // 1 left
    p.key(alt('r'));
    ASSERT_TRUE(bad_command(s));
    ASSERT_TRUE(p.wait_caller_at(23, 1, "3 Min. Left  "));
    EXPECT_TRUE(contains(p.caller().raw(), warning_colour + "\033[23;1H3 Min. Left  "));
    cell c = p.caller().at(23, 1);
    EXPECT_TRUE(c.blink);
    EXPECT_EQ(c.fg, 1);

    // 2, 1, then none: three more minute changes. The caller stays quiet, so only
    // the first of them brings an idle warning; it would not come at all had the
    // time run out there.
    ASSERT_TRUE(idle_warnings(p, 2, millis(3000)));
    EXPECT_TRUE(p.running());
    ASSERT_TRUE(p.exits_with(8, scaled(millis(4000))));
    EXPECT_EQ(count_of(p.caller().raw(), idle_warning), 2u);
}

// ---- Inactivity -------------------------------------------------------------------------

// The idle minutes are counted against the time limit as a ruler: start-up takes
// one minute of "#/l" before any idle minute, and at a minute change the time
// limit is judged before the idle count. So with limit L and inactivity N, the
// time runs out at idle minute L - 1, and the idle warning and log-off show up
// only if they come before it: the warning at N - 2 and the log-off at N are
// pinned by the pairs of limits around them.
struct idle_case {
    std::vector<std::string> words;
    bool warned;
    int exit_code;
};

void PrintTo(const idle_case& c, std::ostream* os) {
    *os << "{";
    for (const auto& w : c.words) *os << " " << w;
    *os << " } warned " << c.warned << ", exit " << c.exit_code;
}

class Inactivity : public ::testing::TestWithParam<idle_case> {};

std::string without_bel(std::string text) {
    std::erase(text, '\a');
    return text;
}

TEST_P(Inactivity, WarnsTwoMinutesBeforeAndLogsOffAtTheLimit) {
    const idle_case& c = GetParam();
    session s;
    start(s, c.words, at_half_past, 120);
    program& p = *s.p;
    bool online = !p.line_path().empty();
    ASSERT_TRUE(p.exits_with(c.exit_code, scaled(millis(9000))));

    // The user's side gets every byte; the console the same without the bells.
    screen& user = online ? p.caller() : p.console();
    auto as_seen = [&](const std::string& text) { return online ? text : without_bel(text); };
    EXPECT_EQ(count_of(user.raw(), as_seen(idle_warning)), c.warned ? 1u : 0u) << escaped(user.raw(), 400);
    EXPECT_EQ(contains(user.raw(), as_seen(idle_logoff_text)), c.exit_code == 100);
    EXPECT_EQ(contains(user.raw(), as_seen(time_up_text)), c.exit_code == 8);
    if (c.exit_code == 100) {
        // On the console the line end that leaves the shell a line of its own
        // lifts the message by one row.
        int row = online ? 24 : 23;
        EXPECT_EQ(user.text(row, 1, 29), "Logging off due to inactivity");
        cell at = user.at(row, 1);
        EXPECT_TRUE(at.blink);
        EXPECT_EQ(at.fg, 1);
    }
    if (online) {
        EXPECT_EQ(p.caller().bells(), (c.warned ? 1 : 0) + 1);
        EXPECT_TRUE(p.console().shows(c.exit_code == 100 ? "Logging off due to inactivity" : "Your time limit is up!"));
    }
    EXPECT_EQ(count_of(p.console().raw(), "\a"), 0u);
    EXPECT_EQ(s.dir.read_bytes("user.bbs"), s.file_before);
}

INSTANTIATE_TEST_SUITE_P(
    Remote, Inactivity,
    ::testing::Values(
        // The smallest limit, 3: warning at the 1st idle minute, log-off at the 3rd.
        idle_case{{"/o", "2/l", "3/i"}, false, 8}, idle_case{{"/o", "3/l", "3/i"}, true, 8},
        idle_case{{"/o", "4/l", "3/i"}, true, 8}, idle_case{{"/o", "5/l", "3/i"}, true, 100},
        // The default, 10: at the 8th and the 10th.
        idle_case{{"/o", "9/l"}, false, 8}, idle_case{{"/o", "10/l"}, true, 8},
        idle_case{{"/o", "11/l"}, true, 8}, idle_case{{"/o", "12/l"}, true, 100},
        // The same rules for the local user in test mode ("1/i" is raised to 3).
        idle_case{{"/t", "3/l"}, false, 8}, idle_case{{"/t", "4/l", "1/i"}, true, 8},
        idle_case{{"/t", "5/l", "1/i"}, true, 100}));

// ---- A caller's pause ---------------------------------------------------------------------

// A pause is no input: a caller who sends Ctrl-S and goes quiet is logged off
// at the limit, from inside the pause. Right after the first warning the caller
// sends + and Ctrl-S: the echo goes out and holds, and four minute changes
// later comes the third idle minute. The time limit is the ruler: with 6
// minutes the log-off comes first, with 5 the time runs out on that same tick.
// A second Ctrl-S in the pause would hold the next output again: the last
// words are not held, and the time-up still ends the run with 8.
struct pause_case {
    std::vector<std::string> words;
    int exit_code;
    bool second_ctrl_s = false;
};

void PrintTo(const pause_case& c, std::ostream* os) {
    *os << "{";
    for (const auto& w : c.words) *os << " " << w;
    *os << " } exit " << c.exit_code << (c.second_ctrl_s ? ", Ctrl-S twice" : "");
}

class PausedCaller : public ::testing::TestWithParam<pause_case> {};

TEST_P(PausedCaller, GoneQuietIsLoggedOffAtTheLimit) {
    const pause_case& c = GetParam();
    session s;
    start(s, c.words, at_half_past, 60);
    program& p = *s.p;
    ASSERT_TRUE(idle_warnings(p, 1, millis(3000)));
    p.settle(millis(100));
    size_t mark = p.caller().raw().size();
    p.send_caller("+" + ctrl_s);
    if (c.second_ctrl_s) {
        ASSERT_TRUE(p.wait_until([&] { return since(p.caller(), mark) == "+"; }, "the echo, then the pause"));
        p.send_caller(ctrl_s);
        ASSERT_TRUE(p.caller_input_consumed());
    }
    ASSERT_TRUE(p.exits_with(c.exit_code, scaled(millis(8000))));

    // The echo, then nothing until the end: the warning drawn in the pause goes
    // out with the last words, each whole and in its place.
    const std::string last = c.exit_code == 100 ? idle_logoff_text : time_up_text;
    EXPECT_EQ(since(p.caller(), mark), "+" + idle_warning + last) << escaped(p.caller().raw(), 400);
    EXPECT_EQ(p.caller().text(23, 1, 13), c.exit_code == 100 ? "Do Something!" : "Your time lim");
    if (c.exit_code == 100) {
        EXPECT_EQ(p.caller().text(24, 1, 29), "Logging off due to inactivity");
    }
    EXPECT_TRUE(p.console().shows(c.exit_code == 100 ? "Logging off due to inactivity" : "Your time limit is up!"));
    EXPECT_EQ(s.dir.read_bytes("user.bbs"), s.file_before);
}

INSTANTIATE_TEST_SUITE_P(Remote, PausedCaller,
                         ::testing::Values(pause_case{{"/o", "6/l", "3/i"}, 100},
                                           pause_case{{"/o", "5/l", "3/i"}, 8},
                                           // Not time-limited: only the inactivity watch ends it.
                                           pause_case{{"/o", "3/i"}, 100},
                                           pause_case{{"/o", "6/l", "3/i"}, 100, true},
                                           pause_case{{"/o", "5/l", "3/i"}, 8, true}));

// The byte that ends a pause is the caller's key: Ctrl-Q after one idle minute
// of the pause lets the held output go on, the warning drawn in the pause
// behind it, and starts a new quiet spell, whose first minute brings a warning
// of its own (counted on from the pause, the next minute would be silent and
// the one after it the log-off).
TEST(PausedCaller, CtrlQBeforeTheLimitKeepsTheSession) {
    session s;
    start(s, {"/o", "3/i"}, at_half_past, 60);
    program& p = *s.p;
    ASSERT_TRUE(idle_warnings(p, 1, millis(3000)));
    p.settle(millis(100));
    size_t mark = p.caller().raw().size();
    p.send_caller("+" + ctrl_s);
    // A minute and a half at the fake clock's speed: past the pause's first
    // idle minute, well before its third.
    auto until = std::chrono::steady_clock::now() + millis(1500);
    while (std::chrono::steady_clock::now() < until) p.pump(millis(50));
    ASSERT_TRUE(p.running()) << p.report();
    ASSERT_EQ(since(p.caller(), mark), "+") << "held after the echo";

    p.send_caller(ctrl_q);
    ASSERT_TRUE(idle_warnings(p, 2, millis(3000)));
    ASSERT_TRUE(p.wait_caller("Bob Jones"));
    ASSERT_TRUE(idle_warnings(p, 3, millis(3000)));
    EXPECT_TRUE(p.running());
    p.settle(millis(100));
    EXPECT_EQ(p.caller().text(23, 1, 13), "Do Something!");
    EXPECT_EQ(p.caller().cursor(), (position{24, 11}));
    EXPECT_TRUE(caller_quits(p));
    EXPECT_EQ(s.dir.read_bytes("user.bbs"), s.file_before);
}

// The pause may come in the middle of an update: the caller's line is held
// (its flow control) while the redraw goes out, so that the Ctrl-S finds the
// rest of it still to send. The warning of the idle minute that passes in the
// pause waits behind that rest whatever the sysop presses meanwhile: drawn
// into the middle of it, it would land inside a cursor placing or a colour
// whose remaining bytes then show as text.
TEST(PausedCaller, AWarningWaitsBehindTheHeldOutputWhateverTheSysopPresses) {
    struct {
        const char* keys;  // at the console in the pause
        bool display_off;  // Alt-N once: the console's display stays off
    } cases[] = {{"l", false}, {"r", false}, {"z", false}, {"n", true}, {"nn", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("Alt-") + c.keys);
        session s;
        start(s, {"/o", "3/i"}, at_half_past, 60);
        program& p = *s.p;
        ASSERT_TRUE(idle_warnings(p, 1, millis(3000)));
        p.settle(millis(100));
        const size_t mark = p.caller().raw().size(), console_mark = p.console().raw().size();
        p.stop_line();
        p.send_caller("^");
        ASSERT_TRUE(p.caller_input_consumed());
        p.send_caller(ctrl_s);
        ASSERT_TRUE(p.caller_input_consumed());
        p.resume_line();
        // A minute and a half at the fake clock's speed: the pause's first idle
        // minute has drawn its warning, the third is far.
        auto until = std::chrono::steady_clock::now() + millis(1500);
        while (std::chrono::steady_clock::now() < until) p.pump(millis(50));
        const std::string held = since(p.caller(), mark);
        ASSERT_FALSE(contains(to_bytes(held), "Sysop's Editor")) << "paused before the redraw's end";
        for (const char* k = c.keys; *k != '\0'; ++k) p.key(alt(*k));
        until = std::chrono::steady_clock::now() + millis(300);
        while (std::chrono::steady_clock::now() < until) p.pump(millis(50));
        ASSERT_TRUE(p.running()) << p.report();
        EXPECT_EQ(since(p.caller(), mark), held) << "nothing more in the pause";
        EXPECT_FALSE(contains(to_bytes(since(p.console(), console_mark)), "Do Something!"));

        p.send_caller(ctrl_q);
        ASSERT_TRUE(idle_warnings(p, 2, millis(3000)));
        p.settle(millis(100));
        const std::string rest = since(p.caller(), mark);
        ASSERT_GE(rest.size(), idle_warning.size());
        EXPECT_EQ(rest.substr(rest.size() - idle_warning.size()), idle_warning)
            << "the warning last: " << escaped(to_bytes(rest.substr(rest.size() > 300 ? rest.size() - 300 : 0)));
        EXPECT_EQ(p.caller().text(23, 1, 13), "Do Something!");
        EXPECT_EQ(p.caller().text(24, 1, 10), "Command > ");
        EXPECT_EQ(p.caller().cursor(), (position{24, 11}));
        EXPECT_EQ(p.caller().text(1, 1, 22), "Name[    0]: Ann Smith") << p.caller().dump();
        if (!c.display_off) {
            EXPECT_TRUE(p.wait_console_at(23, 1, "Do Something!"));
        }
        EXPECT_TRUE(caller_quits(p));
        EXPECT_EQ(s.dir.read_bytes("user.bbs"), s.file_before);
    }
}

// ---- The sysop's keys ---------------------------------------------------------------------

// A key typed at the console while the program sends is looked at by the
// sending (an Alt key acts; with Simult off any other is lost, with it on it
// waits for the input), so the tests type at the console only while the program
// waits, and wait for each key's effect before the next.

// The Simult note as the console receives it: at row 23, column 15, the cursor
// put back where it was.
std::string note_bytes(const std::string& note) { return "\033[s\033[23;15H" + note + "\033[u"; }

size_t notes_shown(program& p) {
    return count_of(p.console().raw(), note_bytes("Simult ON ")) + count_of(p.console().raw(), note_bytes("Simult OFF"));
}

// Waits until the console has shown note count times in all.
::testing::AssertionResult simult_notes(program& p, const std::string& note, size_t count) {
    return p.wait_until([&] { return count_of(p.console().raw(), note_bytes(note)) >= count; },
                        "the note \"" + note + "\" " + std::to_string(count) + " times");
}

// The sysop's keys act on the minutes at once; the line shows them at the next
// pass of the main loop, which a bad command from the caller brings about. Alt-S
// after the keys marks that they have all been taken (the console's keys are
// taken in order); the 0 it gives the prompt is answered with BEL.
struct minutes_case {
    std::vector<std::string> words;
    std::string keys;
    std::string row23;
};

void PrintTo(const minutes_case& c, std::ostream* os) {
    *os << "{";
    for (const auto& w : c.words) *os << " " << w;
    *os << " } keys " << escaped(to_bytes(c.keys));
}

class SysopMinutes : public ::testing::TestWithParam<minutes_case> {};

TEST_P(SysopMinutes, ChangeTheMinutesLeftAtOnce) {
    const minutes_case& c = GetParam();
    session s;
    start(s, c.words, at_half_past);
    program& p = *s.p;
    p.key(c.keys + alt('s'));
    ASSERT_TRUE(simult_notes(p, "Simult ON ", 1));
    ASSERT_TRUE(p.wait_until([&] { return p.caller().bells() == 1; }, "BEL for the Alt key"));
    ASSERT_TRUE(bad_command(s));
    EXPECT_EQ(p.console().text(23, 1, static_cast<int>(c.row23.size())), c.row23);
    EXPECT_FALSE(caller_sees_minutes(p));
}

std::string times(int n, const std::string& keys) {
    std::string out;
    for (int i = 0; i < n; ++i) out += keys;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Remote, SysopMinutes,
    ::testing::Values(
        // Not time-limited: the 20 minutes of LASTUSER.BBS.
        minutes_case{{"/o"}, alt('l'), "19 Min. Left  "},
        minutes_case{{"/o"}, times(3, alt('l')), "17 Min. Left  "},
        // Alt-R gives the time limit, 60 when no "#/l" set it.
        minutes_case{{"/o"}, times(3, alt('l')) + alt('r'), "60 Min. Left  "},
        // Below 0 the line shows the number unsigned.
        minutes_case{{"/o"}, times(21, alt('l')), "65535 Min. Left  "},
        // Time-limited: start-up has already taken one minute of the 30.
        minutes_case{{"/o", "30/l"}, alt('l'), "28 Min. Left  "},
        minutes_case{{"/o", "30/l"}, alt('l') + alt('r'), "30 Min. Left  "}));

// A key typed at the console becomes input only while Simult is on. After the
// Alt keys of the row, the console types "*" (a bad command when it arrives) and
// Alt-Z, whose note marks that the "*" has been taken one way or the other.
struct simult_case {
    std::string name;
    std::string keys;
    std::vector<std::string> notes;  // of the keys, in order
    bool arrives;
    int bells;  // the caller's: the 0 that Alt-S gives the prompt
};

void PrintTo(const simult_case& c, std::ostream* os) { *os << c.name; }

class Simultaneous : public ::testing::TestWithParam<simult_case> {};

TEST_P(Simultaneous, ConsoleKeysArriveOnlyWhileOn) {
    const simult_case& c = GetParam();
    session s;
    // Whole updates: the test reads the bytes as drawn (the twin tests check the shortened ones).
    s.whole_updates = true;
    start(s, {"/o"});
    program& p = *s.p;
    p.settle();
    if (!c.keys.empty()) {
        p.key(c.keys);
        ASSERT_TRUE(p.wait_until([&] { return notes_shown(p) == c.notes.size(); }, "the notes of the keys"));
        p.settle(millis(200));
    }
    size_t off_notes = count_of(p.console().raw(), note_bytes("Simult OFF"));
    size_t prompts = count_of(p.caller().raw(), "Command > ");
    p.key("*" + alt('z'));
    ASSERT_TRUE(simult_notes(p, "Simult OFF", off_notes + 1));
    if (c.arrives) {
        ASSERT_TRUE(p.wait_until([&] { return count_of(p.caller().raw(), "Command > ") > prompts; },
                                 "the prompt after the bad command"));
    }
    p.settle(millis(300));
    EXPECT_EQ(count_of(p.caller().raw(), bad_command_answer), c.arrives ? 1u : 0u) << escaped(p.caller().raw(), 600);
    EXPECT_EQ(p.caller().bells(), c.bells);
    EXPECT_EQ(p.console().bells(), 0);
    if (!c.arrives) {
        EXPECT_EQ(p.console().cursor(), (position{24, 11})) << "the note puts the cursor back";
    }

    // The notes, in order, on the console alone.
    std::vector<std::string> notes = c.notes;
    notes.push_back("Simult OFF");
    std::string console = to_string(p.console().raw());
    size_t at = 0;
    for (const auto& note : notes) {
        at = console.find(note_bytes(note), at);
        ASSERT_NE(at, std::string::npos) << "no note \"" << note << "\": " << escaped(p.console().raw(), 600);
        ++at;
    }
    EXPECT_EQ(notes_shown(p), notes.size());
    EXPECT_EQ(p.console().text(23, 15, 10), "Simult OFF");
    EXPECT_FALSE(contains(p.caller().raw(), "Simult"));
    EXPECT_EQ(p.caller().text(23, 15, 10), std::string(10, ' '));

    // The caller's keys arrive all along.
    ASSERT_TRUE(bad_command(s));
    EXPECT_EQ(count_of(p.caller().raw(), bad_command_answer), c.arrives ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Remote, Simultaneous,
    ::testing::Values(simult_case{"off_at_start", "", {}, false, 0},
                      simult_case{"on", alt('s'), {"Simult ON "}, true, 1},
                      simult_case{"on_then_off", alt('s') + alt('z'), {"Simult ON ", "Simult OFF"}, false, 1}),
    [](const auto& info) { return info.param.name; });

// ---- Chat -----------------------------------------------------------------------------

const std::string chat_opening = "\033[24;1H\r\n\n\r----Breakin' in to chat.----\r\n\r\n\r";
const std::string chat_closing = "\r\n\r----Exiting Chat----\r\n\r\n\r\033[2J";

// The sysop types keys at the console one at a time, each once the echo of the
// last has reached the caller (a CR comes back as LF CR, an Alt key as 0).
::testing::AssertionResult console_types(program& p, const std::string& keys) {
    for (size_t i = 0; i < keys.size(); ++i) {
        size_t mark = p.caller().raw().size();
        std::string key(1, keys[i]);
        std::string echo = key;
        if (keys[i] == '\r') echo = "\n\r";
        if (keys[i] == '\033' && i + 1 < keys.size()) {
            key += keys[++i];
            echo = std::string(1, '\0');
        }
        p.key(key);
        auto r = p.wait_until([&] { return since(p.caller(), mark).find(echo) != std::string::npos; },
                              "the echo of " + escaped(to_bytes(echo)));
        if (!r) return r;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult enter_chat(program& p) {
    p.key(alt('c'));
    if (auto r = p.wait_until([&] { return contains(p.caller().raw(), chat_opening); }, "the chat opening"); !r)
        return r;
    return p.wait_console("Alt-C to exit");
}

TEST(RemoteChat, BothSidesTypeIntoOneStreamAndAltCRebuildsTheEditor) {
    session s;
    // Whole updates: the test reads the bytes as drawn (the twin tests check the shortened ones).
    s.whole_updates = true;
    start(s, {"/o"});
    program& p = *s.p;
    p.settle();
    ASSERT_TRUE(enter_chat(p));
    EXPECT_TRUE(contains(p.console().raw(), as_console(chat_opening)));
    EXPECT_TRUE(contains(p.console().raw(), as_console("Alt-C to exit\n\r\n\r")));
    EXPECT_FALSE(contains(p.caller().raw(), "Alt-C to exit"));

    // The caller may type ahead; the sysop types as a person does.
    size_t mark = p.caller().raw().size();
    p.send_caller("Hi, is that you?\r");
    ASSERT_TRUE(p.wait_until([&] { return since(p.caller(), mark).find("?\n\r") != std::string::npos; },
                             "the caller's line echoed"));
    ASSERT_TRUE(console_types(p, "Yes\r"));
    // Alt-Z does nothing in a chat but give its 0, which is echoed like any
    // character; the console's keys still arrive.
    ASSERT_TRUE(console_types(p, alt('z')));
    ASSERT_TRUE(console_types(p, "ok"));
    EXPECT_EQ(since(p.caller(), mark), std::string("Hi, is that you?\n\rYes\n\r") + '\0' + "ok");
    EXPECT_EQ(notes_shown(p), 0u);

    // The console gets its copy just after the caller.
    p.settle();
    for (screen* side : {&p.caller(), &p.console()}) {
        auto at = side->find("Hi, is that you?");
        ASSERT_TRUE(at.has_value()) << side->dump();
        EXPECT_EQ(at->col, 1) << side->label();
        EXPECT_EQ(side->row(at->row + 1), "Yes") << side->label();
        EXPECT_EQ(side->row(at->row + 2), "ok") << side->label();
    }

    // Alt-C, seen by the waiting input, is echoed as its 0 before the chat ends.
    p.key(alt('c'));
    ASSERT_TRUE(p.wait_caller("Name[    0]: Ann Smith"));
    ASSERT_TRUE(p.wait_console("Name[    0]: Ann Smith"));
    p.settle();
    EXPECT_TRUE(contains(p.caller().raw(), std::string("ok") + '\0' + chat_closing))
        << escaped(p.caller().raw(), 2500);
    EXPECT_TRUE(p.caller().shows("Online: John Caller"));
    EXPECT_FALSE(p.caller().shows("Hi, is that you?"));
    EXPECT_FALSE(p.console().shows("Hi, is that you?"));
    EXPECT_TRUE(p.console().shows("Alt-C = Chat"));

    // Simult is off after the chat: a key at the console is dropped again (Alt-Z
    // after it marks that it was taken), while the caller's keys are commands.
    p.key("*" + alt('z'));
    ASSERT_TRUE(simult_notes(p, "Simult OFF", 1));
    ASSERT_TRUE(bad_command(s));
    p.settle();
    EXPECT_EQ(count_of(p.caller().raw(), bad_command_answer), 1u);
    EXPECT_EQ(p.caller().bells(), 0);
    EXPECT_TRUE(caller_quits(p));
    EXPECT_EQ(s.dir.read_bytes("user.bbs"), s.file_before);
}

// Alt-C while output is held by the caller's Ctrl-S: no chat runs inside that
// output. The sysop's key ends the pause, the held rest of the update goes out
// (the redrawn screen and its prompt), and then the chat begins.
TEST(RemoteChat, AChatAskedInAPauseBeginsWhenTheHeldUpdateHasGone) {
    session s;
    start(s, {"/o"});
    program& p = *s.p;
    p.settle();
    size_t mark = p.caller().raw().size();
    p.send_caller(ctrl_s + "^");
    ASSERT_TRUE(p.wait_until([&] { return p.caller().raw().size() > mark; }, "the echo of ^"));
    p.settle(millis(300));
    ASSERT_EQ(since(p.caller(), mark), "^");

    ASSERT_TRUE(enter_chat(p));
    std::string out = since(p.caller(), mark);
    size_t opening = out.find(chat_opening);
    // The pause came right after the echo of "^", so all of the ReDraw comes
    // before the chat, its prompt last.
    EXPECT_EQ(out.find("\033[2J"), 1u) << escaped(to_bytes(out), 200);
    size_t prompt = out.rfind("Command > ", opening);
    ASSERT_NE(prompt, std::string::npos) << escaped(to_bytes(out), 600);
    EXPECT_LT(out.find("Ann Smith"), prompt);
    EXPECT_EQ(out.find("Breakin'"), opening + chat_opening.find("Breakin'")) << "one chat";

    p.send_caller("hello");
    ASSERT_TRUE(p.wait_caller("hello"));
    p.key(alt('c'));
    ASSERT_TRUE(p.wait_until([&] { return contains(p.caller().raw(), chat_closing); }, "the chat's end"));
    ASSERT_TRUE(p.wait_caller_at(24, 1, "Command > "));
    ASSERT_TRUE(p.wait_console_at(24, 1, "Command > "));
    p.settle();
    EXPECT_TRUE(p.caller().shows("Name[    0]: Ann Smith"));
    EXPECT_FALSE(p.caller().shows("hello"));
    EXPECT_EQ(p.caller().cursor(), (position{24, 11}));
    EXPECT_TRUE(caller_quits(p));
}

// ---- The sysop's keys and a hang-up in the middle of a long send ----------------------

// The caller's line held (a slow caller: its modem's flow control) while a
// redrawn screen goes out, so that the program is in the middle of sending it.
// Returns the caller's mark before the redraw.
size_t held_in_a_redraw(program& p) {
    p.settle();
    size_t mark = p.caller().raw().size();
    p.stop_line();
    p.send_caller("^");
    EXPECT_TRUE(p.caller_input_consumed());
    // Long enough for the program to fill the line and wait for it.
    std::this_thread::sleep_for(scaled(millis(300)));
    return mark;
}

// Alt-C mid-send: the chat begins only when the update has gone, so the
// caller gets the whole redrawn screen and its prompt, then the chat.
TEST(SysopInASend, AChatBeginsOnlyWhenTheUpdateHasGone) {
    session s;
    start(s, {"/o"});
    program& p = *s.p;
    size_t mark = held_in_a_redraw(p);
    p.key(alt('c'));
    std::this_thread::sleep_for(scaled(millis(300)));
    p.pump(millis(100));
    EXPECT_FALSE(p.console().shows("Alt-C to exit")) << "no chat while the update waits for the line";
    p.resume_line();
    ASSERT_TRUE(p.wait_until([&] { return contains(p.caller().raw(), chat_opening); }, "the chat opening"));
    ASSERT_TRUE(p.wait_console("Alt-C to exit"));
    p.settle();
    std::string out = since(p.caller(), mark);
    size_t opening = out.find(chat_opening);
    size_t redraw = out.find("\033[2J");
    ASSERT_NE(redraw, std::string::npos);
    EXPECT_LT(redraw, opening);
    // The whole redraw went first: its last rows and its prompt.
    std::string before_chat = out.substr(0, opening);
    for (const char* text : {"Ann Smith", "Sysop's Editor", "Command > "})
        EXPECT_NE(before_chat.find(text), std::string::npos) << text << "\n" << escaped(to_bytes(before_chat), 400);
    EXPECT_GT(before_chat.rfind("Command > "), before_chat.rfind("Ann Smith")) << "the prompt last";
    // The chat goes on and ends as any other.
    p.send_caller("hi");
    ASSERT_TRUE(p.wait_console("hi"));
    p.key(alt('c'));
    ASSERT_TRUE(p.wait_until([&] { return contains(p.caller().raw(), chat_closing); }, "the chat's end"));
    ASSERT_TRUE(p.wait_caller_at(24, 1, "Command > "));
    EXPECT_TRUE(caller_quits(p));
    EXPECT_EQ(s.dir.read_bytes("user.bbs"), s.file_before);
}

// Alt-X and a hang-up mid-send, on a line that stays held: the way out does
// not wait for the update that can never finish, and it is the one way out of
// a lost carrier (190, its line on the console), with no chat and the file
// unchanged.
TEST(SysopInASend, AWayOutStopsTheSendAndEndsWith190) {
    for (const char* how : {"Alt-X", "hang-up", "Alt-C then Alt-X"}) {
        SCOPED_TRACE(how);
        session s;
        start(s, {"/o"});
        program& p = *s.p;
        held_in_a_redraw(p);
        const std::string h = how;
        if (h == "hang-up") {
            p.hang_up();
        } else {
            if (h != "Alt-X") p.key(alt('c'));
            p.key(alt('x'));
        }
        EXPECT_TRUE(p.exits_with(190));
        EXPECT_TRUE(p.console().shows("John Caller Lost Carrier")) << p.console().dump();
        EXPECT_FALSE(contains(p.console().raw(), "Alt-C to exit"));
        EXPECT_FALSE(contains(p.caller().raw(), "Breakin'"));
        EXPECT_EQ(s.dir.read_bytes("user.bbs"), s.file_before);
    }
}

// ---- The console's display ------------------------------------------------------------

const std::string display_off_note = "\033[24;1HPress Alt-N to enable display";

// The caller asks for a redrawn screen; returns once it has come.
::testing::AssertionResult redraw(program& p) {
    size_t before = count_of(p.caller().raw(), "Command > ");
    p.send_caller("^");
    return p.wait_until([&] { return count_of(p.caller().raw(), "Command > ") > before; }, "the redrawn screen");
}

TEST(RemoteDisplay, AltNTurnsTheConsolesCopyOffAndOnWhileTheCallerGetsEverything) {
    session s;
    // Whole updates: the test reads the bytes as drawn (the twin tests check the shortened ones).
    s.whole_updates = true;
    start(s, {"/o"});
    program& p = *s.p;
    p.settle();
    p.key(alt('n'));
    ASSERT_TRUE(p.wait_console_at(24, 1, "Press Alt-N to enable display"));

    size_t console_mark = p.console().raw().size();
    size_t caller_mark = p.caller().raw().size();
    ASSERT_TRUE(redraw(p));
    p.settle();
    std::string to_caller = since(p.caller(), caller_mark);
    std::string to_console = since(p.console(), console_mark);
    EXPECT_NE(to_caller.find("\033[2J"), std::string::npos);
    EXPECT_NE(to_caller.find("Ann Smith"), std::string::npos);
    EXPECT_NE(to_caller.find("Command > "), std::string::npos);
    // The console gets only the sysop's own notes: the reminders, the caller's
    // name, the minutes left and the display-off notice.
    EXPECT_EQ(to_console.find("Ann Smith"), std::string::npos) << escaped(to_bytes(to_console));
    EXPECT_EQ(to_console.find("Command > "), std::string::npos);
    EXPECT_EQ(to_console.find("\033[2J"), std::string::npos);
    EXPECT_NE(to_console.find("Alt-C = Chat"), std::string::npos);
    EXPECT_NE(to_console.find("Online: John Caller"), std::string::npos);
    EXPECT_NE(to_console.find("20 Min. Left  "), std::string::npos);
    EXPECT_NE(to_console.find(display_off_note), std::string::npos);
    EXPECT_FALSE(contains(p.caller().raw(), "Press Alt-N"));

    // A chat goes on with the display off, and Alt-N in it turns it back on.
    ASSERT_TRUE(enter_chat(p));
    console_mark = p.console().raw().size();
    caller_mark = p.caller().raw().size();
    p.send_caller("dark\r");
    ASSERT_TRUE(p.wait_until([&] { return since(p.caller(), caller_mark).find("dark\n\r") != std::string::npos; },
                             "the caller's line echoed"));
    p.settle();
    EXPECT_EQ(since(p.console(), console_mark), "");
    // Turned on, the console is painted as the caller has it, the chat's line
    // included, and the notice is gone; the caller gets nothing of that.
    caller_mark = p.caller().raw().size();
    ASSERT_TRUE(console_types(p, alt('n')));
    ASSERT_TRUE(p.wait_console("dark"));
    EXPECT_EQ(p.console().find("dark"), p.caller().find("dark"));
    EXPECT_FALSE(p.console().shows("Press Alt-N"));
    p.send_caller("lit");
    // Each screen waited for: the console is written after the line.
    ASSERT_TRUE(p.wait_console("lit"));
    ASSERT_TRUE(p.wait_caller("lit"));
    EXPECT_EQ(p.console().cursor(), p.caller().cursor());
    // The 0 that the Alt key yields is echoed in a chat like any character.
    EXPECT_EQ(since(p.caller(), caller_mark), std::string("\0lit", 4));

    p.key(alt('c'));
    ASSERT_TRUE(p.wait_console("Name[    0]: Ann Smith"));
    EXPECT_TRUE(p.wait_caller("Name[    0]: Ann Smith"));
    EXPECT_TRUE(caller_quits(p));
}

// ---- Ending with 190 --------------------------------------------------------------------

// Each way ends the program with 190 after an unsaved change (the deletion mark
// in the working copy), which must not reach the file; the console names the
// caller as gone, and the caller's line gets nothing of it.
struct carrier_case {
    std::string name;
    std::function<void(program&)> end;
};

void PrintTo(const carrier_case& c, std::ostream* os) { *os << c.name; }

class EndsWith190 : public ::testing::TestWithParam<carrier_case> {};

TEST_P(EndsWith190, LostCarrierOnTheConsoleAndTheFileUnchanged) {
    session s;
    start(s, {"/o"});
    program& p = *s.p;
    p.send_caller("d");
    ASSERT_TRUE(p.wait_caller("DELETED ENTRY"));
    ASSERT_TRUE(p.wait_caller_at(24, 1, "Command > "));
    GetParam().end(p);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(p.exits_with(190, scaled(millis(5000))));
    // The console ends on a screen cleared in the terminal's own colours, the
    // message from the top left, and the pen reset for the shell. A console that
    // fell behind gets that screen painted in place of its backlog, so its
    // screen is what is checked, not the bytes.
    std::string console = to_string(p.console().raw());
    const std::string reset = "\033[0m\033[?25h";
    ASSERT_GE(console.size(), reset.size());
    EXPECT_EQ(console.substr(console.size() - reset.size()), reset) << escaped(p.console().raw(), 300);
    std::string cells;
    bool plain = true;
    for (int row = 1; row <= 24; ++row) {
        cells += p.console().text(row, 1, 80);
        for (int col = 1; col <= 80; ++col) {
            cell c = p.console().at(row, col);
            plain = plain && c.fg == -1 && c.bg == -1 && !c.bold && !c.blink && !c.reverse && !c.underline;
        }
    }
    EXPECT_TRUE(plain) << "every cell in the terminal's own colours\n" << p.console().dump();
    size_t first = cells.find_first_not_of(' ');
    ASSERT_NE(first, std::string::npos) << "a blank console";
    EXPECT_EQ(cells.substr(first, cells.find_last_not_of(' ') + 1 - first), "John Caller Lost Carrier")
        << p.console().dump();
    EXPECT_EQ(p.console().find("John Caller Lost Carrier"), (position{1, 1}));
    EXPECT_EQ(p.console().cursor(), (position{3, 1}));
    EXPECT_FALSE(contains(p.caller().raw(), "Lost Carrier"));
    EXPECT_EQ(s.dir.read_bytes("user.bbs"), s.file_before);
    EXPECT_EQ(s.dir.list(), (std::vector<std::string>{"lastuser.bbs", "user.bbs"}));
}

INSTANTIATE_TEST_SUITE_P(
    Remote, EndsWith190,
    ::testing::Values(
        carrier_case{"hang_up_during_output",
                     [](program& p) {
                         // The line goes once the program has read the last of
                         // 600 ReDraw commands into its receive ring, with a ring
                         // of them still to answer: it is sending then.
                         size_t before = count_of(p.caller().raw(), "Command > ");
                         p.send_caller(std::string(600, '^'));
                         // Held at once, so that a busy machine cannot let the
                         // program answer them all before the hang-up.
                         p.stop_line();
                         p.hang_up();
                         // Not all of them came: the program was still sending.
                         EXPECT_LT(count_of(p.caller().raw(), "Command > ") - before, 600u);
                     }},
        carrier_case{"hang_up_during_a_pause",
                     [](program& p) {
                         size_t mark = p.caller().raw().size();
                         p.send_caller(ctrl_s + "^");
                         ASSERT_TRUE(p.wait_until([&] { return p.caller().raw().size() > mark; }, "the echo"));
                         p.settle(millis(300));
                         EXPECT_EQ(since(p.caller(), mark), "^") << "output stops after the echo";
                         p.hang_up();
                     }},
        carrier_case{"hang_up_during_a_chat",
                     [](program& p) {
                         ASSERT_TRUE(enter_chat(p));
                         size_t mark = p.caller().raw().size();
                         p.send_caller("bye");
                         ASSERT_TRUE(p.wait_until([&] { return since(p.caller(), mark) == "bye"; }, "the echo"));
                         p.hang_up();
                     }},
        carrier_case{"alt_x", [](program& p) { p.key(alt('x')); }},
        carrier_case{"alt_x_during_a_chat",
                     [](program& p) {
                         ASSERT_TRUE(enter_chat(p));
                         p.key(alt('x'));
                     }}),
    [](const auto& info) { return info.param.name; });

}  // namespace remote_session
