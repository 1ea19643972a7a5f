// The harness checked against small shell programs, so that a fault in it does not
// pass for a fault of talvorin (or hide one).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "harness/harness.h"

using namespace harness;

namespace {

// Passing the script as the single argument after -c lets the shell parse it whole, so each test
// sets its own output, reads and exit status.
run_options shell(const std::string& script) {
    run_options o;
    o.binary = "/bin/sh";
    o.args = {"-c", script};
    return o;
}

}  // namespace

TEST(HarnessSelftest, RendersTextColoursAndBell) {
    scratch_dir dir;
    // The doubled backslashes leave \033 for the shell's printf, which makes the ESC byte. Hello
    // is drawn with no background set, World with background 40 at row 5, column 10, and X with
    // blink (5) at row 5, column 1.
    program p(dir, shell("printf '\\033[0;33;1mHello\\033[0;36;40m\\033[5;10HWorld\\033[5;1H\\033[5;31;44mX\\a'"));
    ASSERT_TRUE(p.exits_with(0));
    EXPECT_EQ(p.console().row(1), "Hello");
    cell h = p.console().at(1, 1);
    EXPECT_EQ(h.fg, 3);
    // A cell whose background was never set reports -1, which differs from the black that 40 sets:
    // World below must give 0.
    EXPECT_EQ(h.bg, -1);
    EXPECT_TRUE(h.bold);
    EXPECT_FALSE(h.blink);

    EXPECT_EQ(p.console().text(5, 10, 5), "World");
    cell w = p.console().at(5, 10);
    EXPECT_EQ(w.fg, 6);
    EXPECT_EQ(w.bg, 0);
    EXPECT_FALSE(w.bold);

    cell x = p.console().at(5, 1);
    EXPECT_EQ(x.ch, "X");
    EXPECT_EQ(x.fg, 1);
    EXPECT_EQ(x.bg, 4);
    EXPECT_TRUE(x.blink);

    EXPECT_EQ(p.console().find("World"), (position{5, 10}));
    // X fills column 1 and moves the cursor to column 2; the bell after it moves nothing.
    EXPECT_EQ(p.console().cursor(), (position{5, 2}));
    EXPECT_EQ(p.console().bells(), 1);
    EXPECT_EQ(count_of(p.console().raw(), "\a"), 1u);
}

TEST(HarnessSelftest, KeepsTheSavedCursorForEscSAndEscU) {
    scratch_dir dir;
    // abc fills columns 4 to 6, so the saved position is row 3, column 7. The restore must bring
    // DEF back there after xyz was written on row 10.
    program p(dir, shell("printf '\\033[3;4Habc\\033[s\\033[10;1Hxyz\\033[uDEF'"));
    ASSERT_TRUE(p.exits_with(0));
    EXPECT_EQ(p.console().row(3), "   abcDEF");
    EXPECT_EQ(p.console().row(10), "xyz");
}

TEST(HarnessSelftest, SequencesSplitAcrossChunksAndCodePage437) {
    // The modem stream is code page 437; ESC[s may arrive in pieces.
    screen s("caller", true);
    // The save sequence is cut into three feeds: ESC ends this one, the bracket comes alone and
    // the s opens the last. The three shades fill columns 5 to 7, so column 8 is saved and Z must
    // land there.
    const unsigned char part1[] = {0x1B, '[', '2', ';', '5', 'H', 0xB1, 0xB1, 0xB0, 0x1B};
    const unsigned char part2[] = {'['};
    const unsigned char part3[] = {'s', 0x1B, '[', '9', ';', '9', 'H', 0x82, 0x1B, '[', 'u', 'Z'};
    s.feed(part1, sizeof part1);
    s.feed(part2, sizeof part2);
    s.feed(part3, sizeof part3);
    EXPECT_EQ(s.text(2, 5, 4), "\u2592\u2592\u2591Z");
    EXPECT_EQ(s.text(9, 9, 1), "\u00e9");
    // The raw record counts the bytes as fed, 10 + 1 + 12 = 23, and not the longer UTF-8 text they
    // are turned into.
    EXPECT_EQ(s.raw().size(), sizeof part1 + sizeof part2 + sizeof part3);

    // The console stream is UTF-8 already and is fed unchanged.
    screen c("console", false);
    const std::string shade = "\u2592";
    c.feed(reinterpret_cast<const unsigned char*>(shade.data()), shade.size());
    EXPECT_EQ(c.text(1, 1, 1), shade);
    // A character split between two reads is still one character (libvterm
    // alone shows the halves as two bad characters after a colour change).
    const std::string row = "\033[2;5H\033[0;32;40m  \u2592\u2592\u2591\033[3;5H\u00e9";
    // The cut runs from 1 to size - 1, so neither half is empty, and it falls inside escape
    // sequences as well as inside characters. Each cut gets a new screen, so no state carries
    // over.
    for (size_t cut = 1; cut < row.size(); ++cut) {
        screen d("console", false);
        auto* b = reinterpret_cast<const unsigned char*>(row.data());
        d.feed(b, cut);
        d.feed(b + cut, row.size() - cut);
        // Six columns are read for five characters: the blank at the end shows that no split
        // character took an extra cell.
        EXPECT_EQ(d.text(2, 5, 6), "  \u2592\u2592\u2591 ") << "cut after byte " << cut;
        EXPECT_EQ(d.text(3, 5, 1), "\u00e9") << "cut after byte " << cut;
    }
}

TEST(HarnessSelftest, TerminalSizeLocaleAndPorts) {
    scratch_dir dir;
    program p(dir, shell("echo \"$TERM $LANG ${LC_ALL-unset} ${TALVORIN_COM1##*/}\"; stty size"));
    ASSERT_TRUE(p.exits_with(0));
    EXPECT_EQ(p.console().row(1), "xterm C.UTF-8 unset no-such-port");
    EXPECT_EQ(p.console().row(2), "24 80");
}

TEST(HarnessSelftest, KeysReachTheProgramAndExitCodeIsSeen) {
    scratch_dir dir;
    // The empty IFS and -r keep the line exactly as typed. The key sent is CR while read ends at a
    // newline, so the terminal's own translation is tested too.
    program p(dir, shell("IFS= read -r line; printf 'got:%s\\n' \"$line\"; exit 3"));
    p.key("hello\r");
    ASSERT_TRUE(p.exits_with(3));
    EXPECT_TRUE(p.console().shows("got:hello"));
}

TEST(HarnessSelftest, CallerLineIsRawAndTwoWay) {
    scratch_dir dir;
    // Octal 263 is 0xB3, the vertical bar in code page 437. It takes column 6 after modem, so RED
    // starts at column 7. Reading exactly three bytes ends the script without a newline, which
    // works only on a raw line.
    run_options o = shell(
        "printf 'modem\\263\\033[1;31mRED' > \"$TALVORIN_COM1\"; head -c 3 < \"$TALVORIN_COM2\" > got.txt");
    o.online = true;
    program p(dir, o);
    ASSERT_TRUE(p.wait_caller("RED"));
    EXPECT_EQ(p.caller().row(1), "modem\u2502RED");
    EXPECT_EQ(p.caller().at(1, 7).fg, 1);
    p.send_caller("a\rc");
    ASSERT_TRUE(p.exits_with(0));
    // Raw: CR stays CR and nothing is echoed back to the caller.
    EXPECT_EQ(dir.read_bytes("got.txt"), to_bytes("a\rc"));
    EXPECT_EQ(p.caller().row(1), "modem\u2502RED");
    EXPECT_FALSE(p.console().shows("RED"));
}

TEST(HarnessSelftest, HangUpEndsTheProgramsReads) {
    scratch_dir dir;
    // Only the end of cat's read lets the script go on to print done, and exit code 5 shows that
    // the shell itself survived the hang-up.
    run_options o = shell("cat \"$TALVORIN_COM1\" > seen.txt; echo done; exit 5");
    o.online = true;
    program p(dir, o);
    // The shell creates seen.txt for the redirection before it runs cat, so the file shows that
    // the command is under way.
    ASSERT_TRUE(p.wait_until([&] { return dir.exists("seen.txt"); }, "cat to start"));
    p.send_caller("xyz");
    p.hang_up();
    ASSERT_TRUE(p.exits_with(5));
    EXPECT_TRUE(p.console().shows("done"));
    EXPECT_EQ(dir.read_bytes("seen.txt"), to_bytes("xyz"));
}

// The stress knob that holds one stream back: it must hold it back (or a run
// under it proves nothing) and let its bytes through at their turn.
class LagKnob : public ::testing::TestWithParam<const char*> {};

TEST_P(LagKnob, HoldsOneStreamBackAndThenReadsIt) {
    const bool console_lags = std::string(GetParam()) == "console";
    const millis lag = scaled(millis(1000));
    // The value set outside is kept and put back right after the program is constructed, so a
    // failed assertion further down cannot leave this test's lag to later tests.
    std::optional<std::string> before;
    if (const char* v = std::getenv("TALVORIN_E2E_LAG")) before = v;
    setenv("TALVORIN_E2E_LAG", (std::string(GetParam()) + ":" + std::to_string(lag.count())).c_str(), 1);
    scratch_dir dir;
    // One byte goes to each stream, then head blocks until the q sent at the end, which keeps the
    // program alive during the checks.
    run_options o = shell("printf C; printf L > \"$TALVORIN_COM1\"; head -c 1 < \"$TALVORIN_COM2\" > got.txt");
    o.online = true;
    // The clock starts before the program does, so the time measured includes the whole lag and
    // cannot come out short of it.
    auto start = std::chrono::steady_clock::now();
    program p(dir, o);
    if (before) setenv("TALVORIN_E2E_LAG", before->c_str(), 1);
    else unsetenv("TALVORIN_E2E_LAG");

    screen& prompt = console_lags ? p.caller() : p.console();
    screen& held = console_lags ? p.console() : p.caller();
    ASSERT_TRUE(p.wait_until([&] { return prompt.shows(console_lags ? "L" : "C"); }, "the stream that does not lag"));
    const std::string late = console_lags ? "C" : "L";
    EXPECT_FALSE(held.shows(late)) << "read before its turn";
    // The shell sleeps in head by now: held bytes still count as output to come.
    std::this_thread::sleep_for(millis(100));
    EXPECT_FALSE(p.waiting()) << "waiting though bytes were held back";
    EXPECT_FALSE(held.shows(late)) << "read before its turn";
    ASSERT_TRUE(p.wait_until([&] { return held.shows(late); }, "the lagged stream at its turn"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, lag);
    p.send_caller("q");
    EXPECT_TRUE(p.exits_with(0));
}

INSTANTIATE_TEST_SUITE_P(Streams, LagKnob, ::testing::Values("console", "caller"));

TEST(HarnessSelftest, FaketimeStartsAtTheGivenTimeAndRunsFast) {
    // Every process started under libfaketime begins at the given time, so the
    // speed shows in how soon a sleep of a minute ends.
    scratch_dir dir;
    // At speed 60 the sleep of 60 seconds takes about one real second, well under the limit of
    // five.
    run_options o = shell("date +%Y-%m-%d_%H:%M:%S; sleep 60; echo slept");
    o.faketime = "@2026-01-01 23:59:50";
    o.speed = 60;
    program p(dir, o);
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.exits_with(0, millis(10000)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(p.console().row(1), "2026-01-01_23:59:50");
    EXPECT_EQ(p.console().row(2), "slept");
}

TEST(HarnessSelftest, KeyboardPipeEndsAndStderrIsKeptApart) {
    scratch_dir dir;
    // cat ends only when its input does, so after appears once the keyboard pipe is closed.
    // Waiting for abc first shows that the keys arrived while the pipe was still open.
    run_options o = shell("cat; echo oops >&2; echo after");
    o.keyboard_pipe = true;
    o.stderr_pipe = true;
    program p(dir, o);
    p.key("abc\n");
    ASSERT_TRUE(p.wait_console("abc"));
    p.close_keyboard();
    ASSERT_TRUE(p.exits_with(0));
    EXPECT_TRUE(p.console().shows("after"));
    EXPECT_FALSE(p.console().shows("oops"));
    // The line ends in a bare newline because a pipe, unlike a terminal, adds no CR.
    EXPECT_EQ(to_string(p.stderr_bytes()), "oops\n");
}

TEST(HarnessSelftest, FailedWaitShowsTheScreen) {
    scratch_dir dir;
    // The sleep outlasts the wait of 200 ms, so that wait fails by running out of time and not
    // because the program ended.
    program p(dir, shell("echo visible; sleep 5"));
    ASSERT_TRUE(p.wait_console("visible"));
    ::testing::AssertionResult r = p.wait_console("never there", millis(200));
    EXPECT_FALSE(r);
    std::string msg = r.message();
    EXPECT_NE(msg.find("timed out waiting for: \"never there\""), std::string::npos) << msg;
    EXPECT_NE(msg.find(" 1 |visible "), std::string::npos) << msg;
    kill(p.pid(), SIGTERM);
    exit_status st = p.wait_exit();
    EXPECT_TRUE(st.ended);
    EXPECT_EQ(st.signal, SIGTERM);
}

TEST(HarnessSelftest, RecordFixturesAreLittleEndianAtTheirOffsets) {
    user_record r = user_record()
                        .name("A name that is much longer than thirty-five characters")
                        .calls(0x1234)
                        .credit(-5)
                        .width(80)
                        .raw(72, {0xAA, 0xBB});
    const auto& d = r.data();
    // The name is cut to 35 characters, which leaves byte 35 for the closing zero.
    EXPECT_EQ(r.text(0, 36), "A name that is much longer than thi");
    EXPECT_EQ(d[35], 0);
    EXPECT_EQ(d[128], 0x34);
    EXPECT_EQ(d[129], 0x12);
    // As a 16-bit value -5 is 0xFFFB, stored with the low byte 0xFB first.
    EXPECT_EQ(d[176], 0xFB);
    EXPECT_EQ(d[177], 0xFF);
    EXPECT_EQ(d[174], 80);
    EXPECT_EQ(d[72], 0xAA);
    EXPECT_EQ(d[73], 0xBB);

    scratch_dir dir;
    dir.write_user_bbs({r, user_record().name("Second").deleted()});
    bytes file = dir.read_bytes("user.bbs");
    // Two records of 180 bytes each, with nothing before, between or after them.
    ASSERT_EQ(file.size(), 360u);
    auto back = records_of(file);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], r);
    EXPECT_EQ(back[1].text(68, 4), "DEL");
}
