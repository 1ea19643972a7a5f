// Alt typed by hand at the local console: ESC, a person's pause, then the letter.
// A lone ESC is still the Escape key once nothing follows it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "harness/harness.h"

using namespace harness;

namespace {

struct on_line_editor {
    scratch_dir dir;
    std::unique_ptr<program> p;
    on_line_editor() {
        dir.write_user_bbs({user_record().name("Ann Smith"), user_record().name("Bob Jones")});
        dir.write_lastuser(user_record().name("John Caller").time_online(20).baud(2400));
        run_options o;
        o.args = {"/o", "/si"};
        o.online = true;
        p = std::make_unique<program>(dir, o);
    }
};

// A person's pause between ESC and the letter: not scaled, it is the sysop's.
void pause_as_a_person() { std::this_thread::sleep_for(millis(400)); }

}  // namespace

TEST(AltByHand, EscThenTheLetterIsTheAltKey) {
    on_line_editor e;
    program& p = *e.p;
    ASSERT_TRUE(p.wait_caller_at(24, 1, "Command > "));
    p.settle();
    size_t caller_bytes = p.caller().raw().size();
    p.key("\x1b");
    pause_as_a_person();
    p.key("n");
    ASSERT_TRUE(p.wait_console_at(24, 1, "Press Alt-N to enable display"));
    p.settle();
    EXPECT_EQ(p.caller().raw().size(), caller_bytes) << escaped(p.caller().raw(), 200);

    p.key("\x1b");
    pause_as_a_person();
    p.key("N");  // with shift, as Alt-Shift-N
    ASSERT_TRUE(p.wait_until([&] { return !p.console().shows("Press Alt-N"); }, "the display on again"));
    EXPECT_EQ(p.console().row(24), p.caller().row(24));
}

TEST(AltByHand, ALoneEscIsStillEscape) {
    on_line_editor e;
    program& p = *e.p;
    ASSERT_TRUE(p.wait_caller_at(24, 1, "Command > "));
    p.settle();
    // Simult on, so that the console's keys become input: ESC at the prompt is
    // answered with a bell to the caller, as any control key is.
    p.key(alt('s'));
    // Alt-S rings the caller's bell too: all of its answer in before counting.
    ASSERT_TRUE(p.wait_answered([&] { return p.console().shows("Simult ON "); }, "Simult on"));
    int bells = p.caller().bells();
    p.key("\x1b");
    ASSERT_TRUE(p.wait_until([&] { return p.caller().bells() > bells; }, "the bell for ESC"));
    p.key("q");
    ASSERT_TRUE(p.wait_caller("(y/n)? > "));
    p.key("y");
    EXPECT_TRUE(p.exits_with(0));
}
