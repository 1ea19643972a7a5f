// Start-up of the real program in test mode: the switches and their messages, the
// usage screen and the title lines, the missing user file, the prompt and footer,
// the quit question and the end of the keyboard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/harness.h"

using namespace harness;

namespace {

run_options args(std::vector<std::string> words) {
    run_options o;
    o.args = std::move(words);
    return o;
}

std::string console_text(program& p) { return to_string(p.console().raw()); }

// Both the usage screen and the title lines begin with "\n\r".
const std::string after_messages = as_console("\n\r");

const std::vector<std::string> usage_lines = {
    "\n\rUsage:  Talvorin { /t #/c #/l /dl /nd #/i /r /o }\n\r\n\r",
    "         /t = Testmode, not online. {default = YES}\n\r",
    "        #/c = Com port {1 = default}\n\r",
    "        #/l = Time limit {0 = Opus's limit left}, {default = not monitored}\n\r",
    "         /dl= Always display time left to user. {default = NO}\n\r",
    "         /nd= No Display at console {default = Display}\n\r",
    "              Works faster with 2400 baud i/o while online\n\r",
    "        #/b = Baud rate manually set to # {default = set from Fido}\n\r",
    "        #/i = Log off with inactivity of # minutes. {default = 10}\n\r",
    "         /r = Send output to the console direct using CON:. {default = OFF}\n\r",
    "         /o = online {remote use} {default = NO}\n\r",
    "         /si= skip introduction\n\r",
    "       fido = using an Fido user.bbs file\n\r",
    "       opus = using an Opus user.bbs file {default}\n\r",
    "\n\rDefaults are used when the switch is not provided,\n\r",
    "except for /t which is the same as the default.\n\r",
};

std::string usage_screen() {
    std::string all;
    for (const auto& l : usage_lines) all += l;
    return as_console(all);
}

// The title lines: "\n\r\n\r", a line naming Talvorin, "ANSI Graphics
// Required!", a notice line, each ended by "\n\r" (the notice by two), then the
// clear-screen sequence. Returns what is wrong, or "" when text holds them at at.
std::string title_fault(const std::string& text, size_t at) {
    const std::string start = as_console("\n\r\n\r");
    if (text.compare(at, start.size(), start) != 0) return "no \\n\\r\\n\\r before the title";
    at += start.size();
    const std::string eol = as_console("\n\r");
    size_t end = text.find(eol, at);
    if (end == std::string::npos) return "title line not ended";
    if (text.substr(at, end - at).find("Talvorin") == std::string::npos) return "title line does not name Talvorin";
    at = end + eol.size();
    const std::string ansi = as_console("ANSI Graphics Required!\n\r");
    if (text.compare(at, ansi.size(), ansi) != 0) return "no \"ANSI Graphics Required!\" line after the title";
    at += ansi.size();
    const std::string notice_end = as_console("\n\r\n\r") + "\033[2J";
    end = text.find(notice_end, at);
    if (end == std::string::npos || end == at) return "no notice line ended by \\n\\r\\n\\r and a clear screen";
    if (text.substr(at, end - at).find('\r') != std::string::npos) return "the notice is more than one line";
    return "";
}

user_record sample_user() {
    return user_record().name("Ann Smith").city("Springfield, IL").calls(12).privilege(2).help_level(4);
}

}  // namespace

// ---- The switches ------------------------------------------------------------------------

struct switch_case {
    std::vector<std::string> words;
    std::string messages;  // as the program writes them to standard output
};

void PrintTo(const switch_case& c, std::ostream* os) {
    *os << "words {";
    for (const auto& w : c.words) *os << " \"" << w << "\"";
    *os << " }";
}

class Switches : public ::testing::TestWithParam<switch_case> {};

// Without a user file the program prints its messages, its screens and ends with
// 10, which keeps each case short; what the switches print comes first of all.
TEST_P(Switches, PrintTheirMessagesInOrder) {
    const switch_case& c = GetParam();
    scratch_dir dir;
    run_options o;
    o.args = c.words;
    program p(dir, o);
    ASSERT_TRUE(p.exits_with(10));
    std::string out = console_text(p);
    // Messages and screens reach the console in the order start-up writes them
    // (with "/r" the screens take another stream than the messages).
    std::string expected = as_console(c.messages) + after_messages;
    EXPECT_EQ(escaped(to_bytes(out.substr(0, expected.size()))), escaped(to_bytes(expected)));
}

INSTANTIATE_TEST_SUITE_P(
    StartUp, Switches,
    ::testing::Values(
        switch_case{{}, ""},
        switch_case{{"/t"}, "Test Mode\n"},
        switch_case{{"/c"}, "Com Port 1\n"},
        switch_case{{"1/c"}, "Com Port 1\n"},
        switch_case{{"2/c"}, "Com Port 2\n"},
        switch_case{{"3/c"}, "Com Port 1\n"},
        switch_case{{"-1/c"}, "Com Port 1\n"},
        switch_case{{"/l"}, "Maximum time limit is the default of 60 minutes.\n"},
        switch_case{{"45/l"}, "45 minutes Maximum time limit online.\n"},
        switch_case{{"-5/l"}, "-5 minutes Maximum time limit online.\n"},
        switch_case{{"/dl"}, "Display time left for user.\n"},
        switch_case{{"/nd"}, "Console Display turned off\n"},
        switch_case{{"100/b"}, "Setting baud to 300\n"},
        switch_case{{"/b"}, "Setting baud to 300\n"},
        switch_case{{"2400/b"}, "Setting baud to 2400\n"},
        // Speeds are whole numbers: none wraps to 16 bits.
        switch_case{{"38400/b"}, "Setting baud to 38400\n"},
        switch_case{{"115200/b"}, "Setting baud to 115200\n"},
        switch_case{{"-38400/b"}, "Setting baud to 300\n"},
        switch_case{{"99999999999/b"}, "Setting baud to 2147483647\n"},
        switch_case{{"/si"}, "Okay.., I'll skip the intro.  Ya bum! <grin>\n"},
        switch_case{{"/SI"}, "Okay.., I'll skip the intro.  Ya bum! <grin>\n"},
        switch_case{{"1/i"}, "Log off with inactivity of 3 minutes\n"},
        switch_case{{"15/i"}, "Log off with inactivity of 15 minutes\n"},
        switch_case{{"/r"}, "Console output goes through CON: instead of stdout\n"},
        switch_case{{"opus"}, "Using an Opus format User.bbs\n"},
        switch_case{{"FIDO"}, "Using a Fido format User.bbs\n"},
        switch_case{{"[DEBUG]"}, "In Debug Mode\n"},
        // One word, several switches: the tests run in table order.
        switch_case{{"2/c/b"}, "Com Port 2\nSetting baud to 300\n"},
        switch_case{{"5/i/b/l/c"},
                    "Com Port 1\n5 minutes Maximum time limit online.\nSetting baud to 300\n"
                    "Log off with inactivity of 5 minutes\n"},
        // Words are taken in order, each with its own messages.
        switch_case{{"fido", "opus", "/t"},
                    "Using a Fido format User.bbs\nUsing an Opus format User.bbs\nTest Mode\n"},
        // Words that match no test, or contain a switch only in part, say nothing.
        switch_case{{"hello", "/x", "/tt", "opus2", "/d", "-"}, ""},
        switch_case{{"hello", "2400/B", "/dl/"}, "Setting baud to 2400\n"}));

// ---- Start-up screens -----------------------------------------------------------------------

TEST(StartUp, WithoutSiShowsUsageTitleIntroThenTheEditor) {
    scratch_dir dir;
    dir.write_user_bbs({sample_user()});
    program p(dir);
    ASSERT_TRUE(p.wait_console("Send contributions to:"));
    ASSERT_TRUE(p.wait_console("Command > ", scaled(millis(8000))));

    std::string out = console_text(p);
    std::string usage = usage_screen();
    ASSERT_EQ(escaped(to_bytes(out.substr(0, usage.size()))), escaped(to_bytes(usage)));
    EXPECT_EQ(title_fault(out, usage.size()), "");
    EXPECT_TRUE(p.console().shows("Ann Smith")) << p.report();
    EXPECT_FALSE(p.console().shows("Usage:"));  // cleared before the editor

    p.key("q");
    ASSERT_TRUE(p.wait_console("(y/n)? > "));
    p.key("y");
    EXPECT_TRUE(p.exits_with(0));
}

TEST(StartUp, WithSiSkipsUsageAndIntroButKeepsTheTitle) {
    scratch_dir dir;
    dir.write_user_bbs({sample_user()});
    program p(dir, args({"/si"}));
    ASSERT_TRUE(p.wait_console("Command > "));

    std::string out = console_text(p);
    std::string message = as_console("Okay.., I'll skip the intro.  Ya bum! <grin>\n");
    ASSERT_EQ(escaped(to_bytes(out.substr(0, message.size()))), escaped(to_bytes(message)));
    EXPECT_EQ(title_fault(out, message.size()), "");
    EXPECT_EQ(out.find("Usage:"), std::string::npos);
    EXPECT_EQ(out.find("Send contributions to:"), std::string::npos);
    EXPECT_TRUE(p.console().shows("Ann Smith")) << p.report();

    p.key("q");
    ASSERT_TRUE(p.wait_console("(y/n)? > "));
    p.key("y");
    EXPECT_TRUE(p.exits_with(0));
}

TEST(StartUp, MissingUserFileEndsWith10AndCreatesNothing) {
    scratch_dir dir;
    program p(dir, args({"/si"}));
    ASSERT_TRUE(p.exits_with(10));
    EXPECT_TRUE(p.console().shows("ERROR: Can't open the user file.")) << p.report();
    EXPECT_TRUE(contains(p.console().raw(), "ERROR: Can't open the user file.\r\n"));
    EXPECT_EQ(dir.list(), std::vector<std::string>{});
}

TEST(StartUp, PromptAndFooterOnTheLastRow) {
    scratch_dir dir;
    dir.write_user_bbs({sample_user()});
    program p(dir, args({"/si"}));
    ASSERT_TRUE(p.wait_console_at(24, 1, "Command > "));
    p.settle();
    screen& s = p.console();

    for (int col = 1; col <= 10; ++col) {
        cell c = s.at(24, col);
        EXPECT_EQ(c.fg, 3) << "col " << col;
        EXPECT_TRUE(c.bold) << "col " << col;
        EXPECT_FALSE(c.blink) << "col " << col;
    }
    EXPECT_EQ(s.cursor(), (position{24, 11}));

    // The footer: 66 characters in white on black, its text after 52 blanks and
    // ending in column 66; the prompt covers its start.
    EXPECT_EQ(s.text(24, 11, 42), std::string(42, ' '));
    EXPECT_EQ(s.row(24).size(), 66u) << s.dump();
    EXPECT_NE(s.at(24, 66).ch, " ");
    for (int col = 11; col <= 66; ++col) {
        cell c = s.at(24, col);
        EXPECT_EQ(c.fg, 7) << "col " << col;
        EXPECT_EQ(c.bg, 0) << "col " << col;
        EXPECT_FALSE(c.bold) << "col " << col;
    }

    // In test mode the minutes left show on row 23, on the console only.
    EXPECT_EQ(s.text(23, 1, 14), "60 Min. Left  ");

    p.key("q");
    ASSERT_TRUE(p.wait_console("(y/n)? > "));
    p.key("y");
    EXPECT_TRUE(p.exits_with(0));
}

TEST(StartUp, CarriageReturnAtThePromptIsNoCommand) {
    scratch_dir dir;
    dir.write_user_bbs({sample_user()});
    program p(dir, args({"/si"}));
    ASSERT_TRUE(p.wait_console_at(24, 1, "Command > "));
    p.settle();
    size_t before = p.console().raw().size();
    p.key("\r");
    p.settle(millis(300));
    EXPECT_EQ(p.console().raw().size(), before) << escaped(p.console().raw(), 200);
    EXPECT_TRUE(p.running());
    // The loop still waits for its one character: "q" is the command.
    p.key("q");
    ASSERT_TRUE(p.wait_console("Quit, Are you sure (y/n)? > "));
    p.key("y");
    EXPECT_TRUE(p.exits_with(0));
}

struct quit_case {
    std::string answer;
    bool quits;
};

void PrintTo(const quit_case& c, std::ostream* os) { *os << "answer \"" << c.answer << "\""; }

class QuitAnswer : public ::testing::TestWithParam<quit_case> {};

TEST_P(QuitAnswer, EndsOnlyOnYes) {
    const quit_case& c = GetParam();
    scratch_dir dir;
    dir.write_user_bbs({sample_user()});
    program p(dir, args({"/si"}));
    ASSERT_TRUE(p.wait_console_at(24, 1, "Command > "));
    p.key("Q");
    ASSERT_TRUE(p.wait_console_at(24, 1, "Quit, Are you sure (y/n)? > "));
    p.key(c.answer);
    if (c.quits) {
        ASSERT_TRUE(p.exits_with(0));
        // The screen is cleared on the way out.
        EXPECT_FALSE(p.console().shows("Ann Smith")) << p.report();
        return;
    }
    ASSERT_TRUE(p.wait_console_at(24, 1, "Command > "));
    p.settle();
    EXPECT_TRUE(p.running());
    EXPECT_TRUE(p.console().shows("Ann Smith"));
    p.key("qy");
    EXPECT_TRUE(p.exits_with(0));
}

INSTANTIATE_TEST_SUITE_P(StartUp, QuitAnswer,
                         ::testing::Values(quit_case{"y", true}, quit_case{"Y", true}, quit_case{"n", false},
                                           quit_case{"x", false}, quit_case{" ", false}));

TEST(StartUp, EndOfKeyboardInputInTestModeEndsWith100) {
    scratch_dir dir;
    dir.write_user_bbs({sample_user()});
    const bytes before = dir.read_bytes("user.bbs");
    run_options o = args({"/si"});
    o.keyboard_pipe = true;
    program p(dir, o);
    ASSERT_TRUE(p.wait_console("Command > "));
    p.close_keyboard();
    EXPECT_TRUE(p.exits_with(100));
    EXPECT_EQ(dir.read_bytes("user.bbs"), before);
}
