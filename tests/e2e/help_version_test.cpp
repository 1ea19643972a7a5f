// talvorin --help, -h and --version: they answer on standard output and end
// with 0, in a folder without user.bbs, opening nothing, applying no switch and
// never taking the terminal; words that only look like them stay unknown words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/tool_run.h"

using namespace harness;

namespace {

// The usage screen as start-up shows it, with Linux line ends, and the pointer.
const std::string help_text =
    "\n"
    "Usage:  Talvorin { /t #/c #/l /dl /nd #/i /r /o }\n"
    "\n"
    "         /t = Testmode, not online. {default = YES}\n"
    "        #/c = Com port {1 = default}\n"
    "        #/l = Time limit {0 = Opus's limit left}, {default = not monitored}\n"
    "         /dl= Always display time left to user. {default = NO}\n"
    "         /nd= No Display at console {default = Display}\n"
    "              Works faster with 2400 baud i/o while online\n"
    "        #/b = Baud rate manually set to # {default = set from Fido}\n"
    "        #/i = Log off with inactivity of # minutes. {default = 10}\n"
    "         /r = Send output to the console direct using CON:. {default = OFF}\n"
    "         /o = online {remote use} {default = NO}\n"
    "         /si= skip introduction\n"
    "       fido = using an Fido user.bbs file\n"
    "       opus = using an Opus user.bbs file {default}\n"
    "\n"
    "Defaults are used when the switch is not provided,\n"
    "except for /t which is the same as the default.\n"
    "\n"
    "--help (or -h) shows this, --version the version.\n"
    "What each switch does on Linux: man talvorin\n";

const std::string version_text = std::string("talvorin ") + TALVORIN_VERSION + "\n";

struct answer_case {
    std::vector<std::string> words;
    std::string out;
};

void PrintTo(const answer_case& c, std::ostream* os) {
    *os << "words {";
    for (const auto& w : c.words) *os << " \"" << w << "\"";
    *os << " }";
}

class Answers : public ::testing::TestWithParam<answer_case> {};

// A caller's record lies ready and COM1 names a terminal: were "/o" applied, it
// would print "Online" and the caller's line; the answer must be all there is.
TEST_P(Answers, PrintOnlyTheAnswerAndEndWith0) {
    const answer_case& c = GetParam();
    scratch_dir dir;
    dir.write_lastuser(user_record().name("Ann Smith"));
    tool_result r = run_tool(talvorin_binary(), c.words, dir.path(), "", {{"TALVORIN_COM1", "/dev/tty"}});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.list(), std::vector<std::string>{"lastuser.bbs"});
}

INSTANTIATE_TEST_SUITE_P(
    StartUp, Answers,
    ::testing::Values(answer_case{{"--help"}, help_text}, answer_case{{"-h"}, help_text},
                      answer_case{{"--version"}, version_text},
                      // Every word is lower-cased first, these two as well.
                      answer_case{{"--HELP"}, help_text}, answer_case{{"-H"}, help_text},
                      answer_case{{"--Version"}, version_text},
                      // Anywhere among the words, and no switch acts.
                      answer_case{{"/o", "2/c", "/si", "--help"}, help_text},
                      answer_case{{"opus", "--version", "/t"}, version_text},
                      // The first of them answers.
                      answer_case{{"--version", "--help"}, version_text},
                      answer_case{{"-h", "--version"}, help_text}));

// Only the whole word: the others are unknown and ignored as before, so the
// usage screen shows, start-up goes on and ends without a user file.
TEST(StartUp, WordsLikeHelpOrVersionStayUnknown) {
    for (std::string word : {"--helpme", "--help=1", "-help", "help", "--versions", "-v", "-hh", "--"}) {
        SCOPED_TRACE(word);
        scratch_dir dir;
        tool_result r = run_tool(talvorin_binary(), {word}, dir.path());
        EXPECT_EQ(r.code, 10) << r.err;
        EXPECT_EQ(r.out.rfind("\n\rUsage:  Talvorin { /t", 0), 0u) << r.out.substr(0, 80);
        EXPECT_NE(r.out.find("ERROR: Can't open the user file.\n"), std::string::npos);
        EXPECT_EQ(r.out.find("man talvorin"), std::string::npos);
    }
}

// An answer that cannot be written is no success: exit 1 and the reason.
TEST(StartUp, AnAnswerThatCannotBeWrittenEndsWith1) {
    struct {
        const char* redirect;
        const char* reason;
    } cases[] = {{">/dev/full", "No space left on device"}, {">&-", "Bad file descriptor"}};
    for (const auto& c : cases) {
        for (const char* word : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(word) + " " + c.redirect);
            scratch_dir dir;
            tool_result r = run_tool("/bin/bash", {"-c", std::string("exec \"$0\" \"$1\" ") + c.redirect,
                                                   talvorin_binary(), word},
                                     dir.path());
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.err, std::string("talvorin: cannot write standard output: ") + c.reason + "\n");
            EXPECT_EQ(dir.list(), std::vector<std::string>{});
        }
    }
}

class AnswerOnATerminal : public ::testing::TestWithParam<std::string> {};

// Started in the background of its terminal, as "talvorin --help &" from a
// shell: a program that set the terminal's modes would be stopped (SIGTTOU,
// status 150) instead of ending with 0. The modes are the same afterwards.
TEST_P(AnswerOnATerminal, NeverTouchesTheTerminalModes) {
    const std::string& word = GetParam();
    scratch_dir dir;
    run_options o;
    o.binary = "/bin/bash";
    o.args = {"-c",
              "stty -g >modes-before; set -m; \"$0\" \"$1\" >out 2>&1 & wait $!; rc=$?; "
              "kill -KILL $! 2>/dev/null; stty -g >modes-after; exit $rc",
              talvorin_binary(), word};
    program p(dir, o);
    ASSERT_TRUE(p.exits_with(0)) << p.report();
    EXPECT_EQ(to_string(dir.read_bytes("modes-after")), to_string(dir.read_bytes("modes-before")));
    EXPECT_EQ(to_string(dir.read_bytes("out")), word == "--version" ? version_text : help_text);
    EXPECT_FALSE(p.console_raw());
}

INSTANTIATE_TEST_SUITE_P(StartUp, AnswerOnATerminal, ::testing::Values("--help", "-h", "--version"));

}  // namespace
