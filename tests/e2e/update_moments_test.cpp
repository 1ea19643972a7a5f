// The moments that break into an update, each met by a run that sends every
// update whole and one that sends only what changed, given the same keys: the
// caller's Ctrl-S holding an update until the next byte, a hang-up while
// updates go out, the console's display off from the start and turned on by
// Alt-N, a chat before the next update, and a chat begun while an update
// waits for a full line. Afterwards the screens must be right and the same in
// both runs (in the last, each caller's the same as its console).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "twin_runs.h"

namespace update_moments {
namespace {

using harness::alt;
using harness::millis;
using harness::program;
using harness::screen;
using twin::answer;

// The sample's first two users and its caller.
const std::string first_user = "Name[    0]: Walter Pennington";
const std::string second_user = "Name[    1]: Ruth Castellano";

// Keys from the caller, then both runs back at waiting and their screens equal.
::testing::AssertionResult step(twin::pair& runs, const std::string& keys, answer expected = answer::output) {
    runs.send(keys);
    if (auto r = runs.settle(expected); !r) return r << "after «" << harness::escaped(harness::to_bytes(keys)) << "»";
    return runs.same_screens("after «" + harness::escaped(harness::to_bytes(keys)) + "»");
}

// The same for keys typed at the console.
::testing::AssertionResult console_step(twin::pair& runs, const std::string& keys) {
    runs.key(keys);
    if (auto r = runs.settle(answer::output); !r) return r << "after the console's keys";
    return runs.same_screens("after the console's keys «" + harness::escaped(harness::to_bytes(keys)) + "»");
}

// Two cells that look the same: a blank shows its background alone.
bool looks_same(const harness::cell& a, const harness::cell& b) {
    if (a.ch == " " && b.ch == " ") return a.bg == b.bg && a.reverse == b.reverse;
    return twin::same_cell(a, b);
}

// The console shows the editor as the caller has it: every cell but those of
// the sysop's own notes (the minutes left and Simult's note on row 23, the
// reminders on rows 20 to 22, columns 1 to 39), and the cursor.
::testing::AssertionResult console_as_caller(screen& console, screen& caller) {
    for (int r = 1; r <= 24; ++r)
        for (int c = (r >= 20 && r <= 22) ? 40 : 1; c <= 80; ++c) {
            harness::cell a = console.at(r, c), b = caller.at(r, c);
            if (r != 23 && !looks_same(a, b))
                return ::testing::AssertionFailure() << "row " << r << ", col " << c << ": the console has "
                                                     << twin::describe(a) << ", the caller " << twin::describe(b)
                                                     << "\n" << console.dump() << caller.dump();
        }
    if (!(console.cursor() == caller.cursor()))
        return ::testing::AssertionFailure() << "the cursors differ\n" << console.dump() << caller.dump();
    return ::testing::AssertionSuccess();
}

// ---- Ctrl-S holds an update, the next byte lets it go on ---------------------------

struct pause_case {
    const char* name;
    std::string keys;     // sent right after the Ctrl-S
    std::string resume;   // the byte that ends the pause: taken, never a key
    std::string row1;     // what row 1 shows at the end
    std::string row24;    // the start of row 24 at the end, the cursor right behind it
};

void PrintTo(const pause_case& c, std::ostream* os) { *os << c.name; }

class PausedUpdate : public ::testing::TestWithParam<pause_case> {};

TEST_P(PausedUpdate, GoesOnAtTheNextByteAndEndsRight) {
    const pause_case& c = GetParam();
    twin::pair runs;
    ASSERT_TRUE(runs.started());
    std::vector<int> bells;
    for (auto& r : runs.both()) bells.push_back(r->p->caller().bells());
    size_t mark = runs.whole().p->caller().raw().size();

    // The echo of the key goes out, then the update waits for the caller.
    runs.send(harness::ctrl_s + c.keys);
    ASSERT_TRUE(runs.settle(answer::output));
    std::string held = since(runs.whole().p->caller(), mark);
    EXPECT_EQ(held, c.keys.substr(0, 1)) << "whole updates: only the echo before the pause";
    EXPECT_EQ(runs.whole().p->caller().row(1).substr(0, first_user.size()), first_user);

    ASSERT_TRUE(step(runs, c.resume));
    for (size_t i = 0; i < runs.both().size(); ++i) {
        auto& r = runs.both()[i];
        SCOPED_TRACE(twin::name_of(r->how));
        for (screen* s : {&r->p->caller(), &r->p->console()}) {
            EXPECT_EQ(s->row(1).substr(0, c.row1.size()), c.row1) << s->label() << "\n" << s->dump();
            EXPECT_EQ(s->text(24, 1, static_cast<int>(c.row24.size())), c.row24) << s->label();
            EXPECT_EQ(s->cursor(), (harness::position{24, static_cast<int>(c.row24.size()) + 1})) << s->label();
        }
        EXPECT_EQ(r->p->caller().bells(), bells[i]) << "the byte that resumed was taken as a key";
        EXPECT_TRUE(console_as_caller(r->p->console(), r->p->caller()));
    }
    // And the next update after the pause is right too.
    ASSERT_TRUE(step(runs, c.row24 == "Command > " ? "-" : "Zed\r"));
}

INSTANTIATE_TEST_SUITE_P(
    Caller, PausedUpdate,
    ::testing::Values(pause_case{"next_record_resumed_by_xon", "+", harness::ctrl_q, second_user, "Command > "},
                      pause_case{"next_record_resumed_by_a_letter", "+", "x", second_user, "Command > "},
                      pause_case{"redraw_resumed_by_xon", "^", harness::ctrl_q, first_user, "Command > "},
                      // The field's prompt: the letter that resumes is not typed into it.
                      pause_case{"field_prompt_resumed_by_a_letter", "n", "x", first_user, "Enter new name. > "}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A hang-up while updates go out ---------------------------------------------------

struct hang_up_case {
    const char* name;
    std::string keys;  // the line is dropped once the program has read them
    size_t commands;   // how many prompts they would bring
};

void PrintTo(const hang_up_case& c, std::ostream* os) { *os << c.name; }

class HangUpInAnUpdate : public ::testing::TestWithParam<hang_up_case> {};

TEST_P(HangUpInAnUpdate, EndsWith190AndLeavesTheConsolePlain) {
    const hang_up_case& c = GetParam();
    twin::pair runs;
    ASSERT_TRUE(runs.started());
    const harness::bytes before = runs.whole().dir.read_bytes("user.bbs");
    const size_t prompts = harness::count_of(runs.whole().p->caller().raw(), "Command > ");
    runs.send(c.keys);
    for (auto& r : runs.both()) r->p->hang_up();
    // Sending whole updates, the program has mostly answered only some of the
    // commands when the line goes; on a quiet machine it may have answered all.
    size_t answered = harness::count_of(runs.whole().p->caller().raw(), "Command > ") - prompts;
    if (answered >= c.commands)
        std::printf("note: all %zu commands were answered before the hang-up\n", answered);
    // The last the console gets: cleared in the terminal's own colours, the
    // caller named as gone, the pen and the cursor given back to the shell.
    const std::string message =
        harness::as_console("\033[0m\033[2J\033[HRuth Castellano Lost Carrier\n\r\n\r") + "\033[0m\033[?25h";
    for (auto& r : runs.both()) {
        SCOPED_TRACE(twin::name_of(r->how));
        program& p = *r->p;
        ASSERT_TRUE(p.exits_with(190, harness::scaled(millis(5000))));
        std::string console = harness::to_string(p.console().raw());
        ASSERT_GE(console.size(), message.size());
        // A console that fell behind gets the screen as it ends painted in place
        // of its backlog: then the pen and the cursor come last all the same.
        if (console.substr(console.size() - message.size()) != message) {
            const std::string plain = "\033[0m\033[?25h";
            EXPECT_EQ(console.substr(console.size() - plain.size()), plain) << harness::escaped(p.console().raw(), 300);
            EXPECT_NE(console.rfind('\x18'), std::string::npos) << "neither the closing lines nor a paint came last";
        }
        EXPECT_EQ(p.console().find("Ruth Castellano Lost Carrier"), (harness::position{1, 1})) << p.console().dump();
        for (int row = 2; row <= 24; ++row) EXPECT_EQ(p.console().row(row), "") << "row " << row;
        harness::cell first = p.console().at(1, 1);
        EXPECT_EQ(first.fg, -1);
        EXPECT_EQ(first.bg, -1);
        EXPECT_FALSE(first.bold || first.blink);
        EXPECT_FALSE(harness::contains(p.caller().raw(), "Lost Carrier"));
        EXPECT_EQ(r->dir.read_bytes("user.bbs"), before) << "nothing was saved";
    }
    EXPECT_EQ(twin::difference(runs.whole().p->console(), runs.changes().p->console()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Caller, HangUpInAnUpdate,
    ::testing::Values(
        // Held by the caller's Ctrl-S: the line goes in the middle of the update.
        hang_up_case{"in_a_held_move", harness::ctrl_s + "+", 1},
        hang_up_case{"in_a_held_field_change", harness::ctrl_s + "a", 1},
        // More redraws than the receive ring holds: the program is still
        // sending when it has read the last of them.
        hang_up_case{"among_redraws", std::string(600, '^'), 600}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The display off from the start, then Alt-N ------------------------------------------

TEST(DisplayOffThenAltN, TheConsoleIsPaintedAsTheCallerHasIt) {
    twin::pair runs({"/o", "/si", "/nd"});
    ASSERT_TRUE(runs.started());
    for (const char* keys : {"+", "nZed Example\r", "a", "d", "$250\r", "k"}) ASSERT_TRUE(step(runs, keys));
    for (auto& r : runs.both()) {
        EXPECT_EQ(r->p->console().row(1), "") << twin::name_of(r->how);
        EXPECT_TRUE(r->p->console().shows("Press Alt-N to enable display"));
    }
    for (auto& r : runs.both()) r->p->settle(millis(50));
    std::vector<size_t> caller_bytes;
    for (auto& r : runs.both()) caller_bytes.push_back(r->p->caller().raw().size());

    ASSERT_TRUE(console_step(runs, alt('n')));
    for (size_t i = 0; i < runs.both().size(); ++i) {
        auto& r = runs.both()[i];
        SCOPED_TRACE(twin::name_of(r->how));
        EXPECT_TRUE(r->p->console().shows("Name[    1]: Zed Example"));
        EXPECT_FALSE(r->p->console().shows("Press Alt-N"));
        EXPECT_TRUE(r->p->console().shows("Alt-C = Chat"));
        EXPECT_TRUE(console_as_caller(r->p->console(), r->p->caller()));
        EXPECT_EQ(r->p->caller().raw().size(), caller_bytes[i]) << "Alt-N reached the caller";
    }
    // The updates after it reach both screens alike.
    for (const char* keys : {"-", "u", "cSomewhere\r", "^", "+"}) {
        ASSERT_TRUE(step(runs, keys));
        for (auto& r : runs.both()) EXPECT_TRUE(console_as_caller(r->p->console(), r->p->caller())) << keys;
    }
}

// ---- A chat, then the next update ------------------------------------------------------------

TEST(ChatThenUpdate, BothScreensShowTheEditorAgainAndTheNextUpdateRight) {
    twin::pair runs;
    ASSERT_TRUE(runs.started());
    ASSERT_TRUE(step(runs, "a"));
    ASSERT_TRUE(console_step(runs, alt('c')));
    for (auto& r : runs.both()) ASSERT_TRUE(r->p->wait_console("Alt-C to exit"));
    ASSERT_TRUE(step(runs, "hello there\r"));
    // The sysop types as a person does, one key at a time.
    for (const char* key : {"h", "i", "\r", "!"}) ASSERT_TRUE(console_step(runs, key));
    ASSERT_TRUE(step(runs, "bye"));
    ASSERT_TRUE(console_step(runs, alt('c')));
    for (auto& r : runs.both()) {
        SCOPED_TRACE(twin::name_of(r->how));
        EXPECT_TRUE(r->p->caller().shows(first_user));
        EXPECT_FALSE(r->p->caller().shows("hello there"));
        EXPECT_TRUE(console_as_caller(r->p->console(), r->p->caller()));
    }
    for (const char* keys : {"+", "a", "nAfter Chat\r", "-"}) {
        ASSERT_TRUE(step(runs, keys));
        for (auto& r : runs.both()) EXPECT_TRUE(console_as_caller(r->p->console(), r->p->caller())) << keys;
    }
    for (auto& r : runs.both()) {
        SCOPED_TRACE(twin::name_of(r->how));
        for (screen* s : {&r->p->caller(), &r->p->console()}) {
            EXPECT_EQ(s->row(1).substr(0, first_user.size()), first_user) << s->dump();
            // Read again from the file: neither A was saved.
            EXPECT_EQ(s->text(7, 14, 3), "ON ") << s->label();
        }
    }
}

// ---- A chat begun while an update is still going out ----------------------------------------

// On a slow line an update waits for the line for seconds, and the sysop may
// break in then: the chat and the editor drawn again after it go out before the
// rest of that update. Afterwards the caller must see what the console shows.
TEST(ChatInASlowUpdate, TheCallerSeesWhatTheConsoleShows) {
    twin::pair runs;
    ASSERT_TRUE(runs.started());
    // Not read by the caller's side: far more than the line holds, so the
    // program is left waiting for the line in the middle of an update.
    std::string moves;
    for (int i = 0; i < 300; ++i) moves += "+-";
    runs.send(moves);
    std::this_thread::sleep_for(harness::scaled(millis(500)));
    // Still unread: the program meets the Alt-C while it waits for the line.
    runs.key(alt('c'));
    std::this_thread::sleep_for(harness::scaled(millis(500)));
    for (auto& r : runs.both()) ASSERT_TRUE(r->p->wait_console("Alt-C to exit", harness::scaled(millis(8000))));
    // The moves still unread come into the chat as text.
    ASSERT_TRUE(runs.settle(answer::output));
    runs.key(alt('c'));
    ASSERT_TRUE(runs.settle(answer::output));
    // The chat took a different count of moves in each run: the twins may stand
    // on different records, so each is held to its own console.
    for (const char* keys : {"", "a", "+", "a"}) {
        if (*keys != '\0') {
            runs.send(keys);
            ASSERT_TRUE(runs.settle(answer::output)) << keys;
        }
        for (auto& r : runs.both()) {
            SCOPED_TRACE(twin::name_of(r->how));
            ASSERT_TRUE(r->p->wait_caller_at(24, 1, "Command > "));
            EXPECT_TRUE(console_as_caller(r->p->console(), r->p->caller())) << "after «" << keys << "»";
        }
    }
}

}  // namespace
}  // namespace update_moments
