// Where the door's pieces meet: chat, the console display, a stalled console and
// the open prompt, as a sysop uses them together.
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "editor_support.h"

namespace {

using namespace editor_e2e;
using harness::run_options;

// Compares the two emulated screens in three passes: the text of a row, then the colours of its 80
// cells, then the cursor. It looks at what has been fed so far and reads nothing itself, so call
// settle() first. The checks are EXPECT, so one run reports each cell that differs.
void same_screens(program& p) {
    for (int row = 1; row <= 24; ++row) {
        if (row >= 19 && row <= 22) continue;  // the sysop's own notes and the caller's name
        EXPECT_EQ(p.console().text(row, 1, 80), p.caller().text(row, 1, 80)) << "row " << row << "\n" << p.report();
        for (int col = 1; col <= 80; ++col) {
            harness::cell a = p.console().at(row, col), b = p.caller().at(row, col);
            // A blank's foreground shows nowhere.
            bool blank = a.ch == " " && b.ch == " " && !a.reverse && !b.reverse && !a.underline && !b.underline;
            // The background counts even for a blank. A red space and a white space on blue are
            // equal, but once either cell is reversed or underlined the foreground, bold and blink
            // must match too.
            EXPECT_TRUE(a.bg == b.bg && (blank || (a.fg == b.fg && a.bold == b.bold && a.blink == b.blink)))
                << "row " << row << " col " << col << ": " << a.fg << "/" << a.bg << " vs " << b.fg << "/" << b.bg;
        }
    }
    EXPECT_EQ(p.console().cursor(), p.caller().cursor()) << p.report();
}

// dir is declared before p and so destroyed after it: the program is stopped before its working
// directory is removed.
struct on_line {
    scratch_dir dir;
    std::unique_ptr<program> p;
    explicit on_line(bool stalled = false, std::vector<std::pair<std::string, std::string>> env = {}) {
        dir.write_user_bbs({user_record().name("Ann Smith").city("Springfield, IL").calls(7),
                            user_record().name("Bob Jones").city("Leeds")});
        dir.write_lastuser(user_record().name("Ruth Example").time_online(30).baud(2400));
        run_options o;
        o.args = {"/o", "/si"};
        o.online = true;
        // With stderr on a pipe of its own, error output stays off the emulated console and turns
        // up in report() instead.
        o.stderr_pipe = true;
        o.stdout_stalled = stalled;
        o.env = env;
        p = std::make_unique<program>(dir, o);
        // ASSERT_TRUE returns from the function it stands in, which a constructor does not allow,
        // so this is an EXPECT and the test body runs on after a failure.
        EXPECT_TRUE(p->wait_caller("Command > "));
        p->settle();
    }
};

TEST(DoorPieces, AQuestionAfterAChatOnAStalledConsoleIsOnBothScreens) {
    on_line e(true);
    program& p = *e.p;
    // Stdout is a one-page pipe that is not read before release_stdout(), so what these thirty
    // commands print there must fit in 4096 bytes or wait on the program's side.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(command(p, "^", true));
    ASSERT_TRUE(type_until(p, "q", "(y/n)? > ", true));
    p.key(harness::alt('c'));
    ASSERT_TRUE(p.wait_caller("Breakin"));
    p.send_caller("hello there");
    ASSERT_TRUE(p.wait_caller("there"));
    p.key(harness::alt('c'));
    // Searched in the raw bytes, which keep everything received. On the screen the message could
    // be overwritten before a look finds it.
    ASSERT_TRUE(p.wait_until([&] { return harness::contains(p.caller().raw(), "Exiting Chat"); }, "chat end"));
    ASSERT_TRUE(p.wait_caller_at(24, 1, "Quit, Are you sure (y/n)? > "));
    p.settle();
    p.release_stdout();
    ASSERT_TRUE(p.wait_console_at(24, 1, "Quit, Are you sure (y/n)? > "));
    p.settle();
    same_screens(p);
    // The answer shows that the question is still live after the chat, not merely drawn again.
    p.send_caller("y");
    EXPECT_TRUE(p.exits_with(0));
}

TEST(DoorPieces, AChatWithTheDisplayOffLeavesTheCallersScreenOnAltN) {
    on_line e;
    program& p = *e.p;
    ASSERT_TRUE(type_until(p, "g1", "1", true));
    p.key(harness::alt('n'));
    ASSERT_TRUE(p.wait_console("Press Alt-N"));
    p.key(harness::alt('c'));
    ASSERT_TRUE(p.wait_caller("Breakin"));
    p.send_caller("hello there");
    ASSERT_TRUE(p.wait_caller("there"));
    p.key(harness::alt('c'));
    ASSERT_TRUE(p.wait_until([&] { return harness::contains(p.caller().raw(), "Exiting Chat"); }, "chat end"));
    // The 1 typed before the chat must come back with the prompt.
    ASSERT_TRUE(p.wait_caller_at(24, 1, "Goto what record #? > 1"));
    p.settle();
    p.key(harness::alt('n'));
    ASSERT_TRUE(p.wait_console_at(24, 1, "Goto what record #? > 1"));
    p.settle();
    same_screens(p);
    // Enter takes the 1 typed before the chat. Bob Jones is the second record on_line wrote, which
    // is number 1 counted from zero.
    ASSERT_TRUE(type_until(p, harness::enter, "Bob Jones", true));
    ASSERT_TRUE(quit(p, true));
}

// With the display off the console keeps the screen it froze at through a
// chat: only row 24 tells of the chat, and then of Alt-N again.
TEST(DoorPieces, AChatWithTheDisplayOffLeavesTheFrozenScreenAsItWas) {
    on_line e;
    program& p = *e.p;
    p.key(harness::alt('n'));
    ASSERT_TRUE(p.wait_console("Press Alt-N"));
    // The snapshot below is compared row by row at the end, so output still on its way has to
    // arrive first.
    p.settle();
    std::vector<std::string> frozen;
    for (int row = 1; row <= 23; ++row) frozen.push_back(p.console().text(row, 1, 80));
    p.key(harness::alt('c'));
    ASSERT_TRUE(p.wait_caller("Breakin"));
    ASSERT_TRUE(p.wait_console_at(24, 1, "Alt-C to exit "));
    p.send_caller("hello there");
    ASSERT_TRUE(p.wait_caller("there"));
    p.key(harness::alt('c'));
    ASSERT_TRUE(p.wait_until([&] { return harness::contains(p.caller().raw(), "Exiting Chat"); }, "the chat's end"));
    ASSERT_TRUE(p.wait_console_at(24, 1, "Press Alt-N to enable display "));
    p.settle();
    for (int row = 1; row <= 23; ++row)
        EXPECT_EQ(p.console().text(row, 1, 80), frozen[static_cast<size_t>(row - 1)]) << "row " << row << "\n"
                                                                                        << p.console().dump();
    ASSERT_TRUE(quit(p, true));
}

TEST(DoorPieces, AnExitWithTheDisplayOffLeavesTheConsolePlain) {
    on_line e;
    program& p = *e.p;
    p.key(harness::alt('n'));
    ASSERT_TRUE(p.wait_console("Press Alt-N"));
    p.send_caller("qy");
    EXPECT_TRUE(p.exits_with(0));

    EXPECT_EQ(p.console().cursor().col, 1) << p.report();
    harness::cell c = p.console().at(p.console().cursor().row, 1);
    // at() stores a number only for an indexed colour that is not the default, so -1 means the
    // terminal's default colour is back in force.
    EXPECT_EQ(c.fg, -1);
    EXPECT_EQ(c.bg, -1);
}

// Why the program ends is for the sysop as well: the closing lines of a failure
// reach the console with its display off (/nd, or Alt-N) too.
TEST(DoorPieces, AFailuresClosingLinesReachAConsoleWithItsDisplayOff) {
    // No user.bbs is written here, so opening it fails with ENOENT, whose text is the reason
    // expected below.
    scratch_dir dir;
    dir.write_lastuser(user_record().name("Ruth Example").time_online(30).baud(2400));
    run_options o;
    o.args = {"/o", "/nd", "/si"};
    o.online = true;
    o.stderr_pipe = true;
    program p(dir, o);
    EXPECT_TRUE(p.exits_with(10));
    for (harness::screen* s : {&p.console(), &p.caller()}) {
        EXPECT_TRUE(s->shows("ERROR: Can't open the user file.")) << s->label() << "\n" << p.report();
        EXPECT_TRUE(s->shows("Reason: No such file or directory")) << s->label();
    }
}

TEST(DoorPieces, AFailedPurgeIsToldOnAConsoleWithItsDisplayOff) {
    on_line e;
    program& p = *e.p;
    std::vector<user_record> records;
    for (int i = 0; i < 200; ++i) records.push_back(user_record().name("User " + std::to_string(i)));
    // One deleted record gives the purge something to drop. The 199 that remain are more than the
    // 100 the limit lets through.
    records[3] = records[3].deleted();
    e.dir.write_user_bbs(records);
    const bytes before = e.dir.read_bytes("user.bbs");
    p.key(harness::alt('n'));
    ASSERT_TRUE(p.wait_console("Press Alt-N"));
    // The copy may grow to 100 records only.
    struct rlimit limit = {100 * record_size, 100 * record_size};
    // Set on the running program alone, so the harness can still write files of any size. Passing
    // the limit raises SIGXFSZ, which kills by default, so exit code 30 also requires that the
    // signal is not fatal.
    ASSERT_EQ(prlimit(p.pid(), RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
    ASSERT_TRUE(type_until(p, "!", "(y/n)? > ", true));
    p.send_caller("y");
    EXPECT_TRUE(p.exits_with(30));
    for (harness::screen* s : {&p.console(), &p.caller()}) {
        EXPECT_TRUE(s->shows("ERROR during Purge!  Aborting with no purge!")) << s->label() << "\n" << p.report();
        EXPECT_TRUE(s->shows("Reason: File too large")) << s->label();
    }
    // The failed purge must leave the user file as it was, byte for byte.
    EXPECT_EQ(e.dir.read_bytes("user.bbs"), before);
}

// On a console of single bytes (locale C) 128 to 159 are its 8-bit controls:
// a caller's at a field prompt and a stored name's reach it as dots, as in chat.
// The caller and the file get the bytes as they are.
TEST(SingleByteConsole, EightBitControlsOutsideChatAreDots) {
    scratch_dir dir;
    // The literal is split because a hex escape takes every hex digit that follows: "\x9b2J" would
    // read the 2 as part of the number. Byte 0x9B is the 8-bit form of ESC [, so with 2J behind it
    // a terminal that obeys it clears its screen.
    dir.write_user_bbs({user_record().name("Ann\x9b" "2JSmith").city("Leeds")});
    dir.write_lastuser(user_record().name("Ruth Example").time_online(30).baud(2400));
    run_options o;
    o.args = {"/o", "/si"};
    o.online = true;
    o.stderr_pipe = true;
    // The harness applies a test's env after its own settings, so this replaces its LANG of
    // C.UTF-8.
    o.env = {{"LANG", "C"}, {"LC_ALL", "C"}};
    program p(dir, o);
    ASSERT_TRUE(p.wait_caller("Command > "));
    ASSERT_TRUE(type_until(p, "c", "> ", true));
    // Marks where the caller's output stands now, so the check further down sees only what the
    // typed bytes produce.
    size_t caller_mark = p.caller().raw().size();
    p.send_caller("ab\x9b" "2J\x90q\x9c" "cd\r");
    // The city is stored with its words capitalised.
    ASSERT_TRUE(p.wait_console_at(2, 14, "Ab.2j.q.cd"));
    ASSERT_TRUE(command(p, "s", true));
    p.settle();
    EXPECT_EQ(p.console().text(1, 14, 11), "Ann.2JSmith") << p.console().dump();
    EXPECT_TRUE(harness::contains(p.console().raw(), "ab.2J.q.cd")) << "the echo";
    for (unsigned char c : p.console().raw())
        EXPECT_FALSE(c >= 0x80 && c < 0xA0) << "byte " << int(c) << " reached the console";
    EXPECT_NE(since(p.caller(), caller_mark).find("ab\x9b" "2J\x90q\x9c" "cd"), std::string::npos);
    ASSERT_TRUE(quit(p, true));
    // In the file the control bytes are intact and only the case of the letters has changed.
    EXPECT_EQ(dir.read_user_bbs().at(0).text(at::city, 36), "Ab\x9b" "2j\x90q\x9c" "cd");
}

}  // namespace
