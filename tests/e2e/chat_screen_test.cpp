// What a chat leaves on the screens: the caller's control bytes never drive the
// sysop's terminal, and a question that was waiting when the chat began is
// shown again, still waiting, when it ends.
#include <string>
#include <vector>

#include "editor_support.h"

namespace {

using namespace editor_e2e;

enum { yellow = 3, green = 2, red = 1 };

const std::string chat_opening = "----Breakin' in to chat.----";
const std::string chat_closing = "----Exiting Chat----";

struct on_line_editor {
    scratch_dir dir;
    bytes before;
    std::unique_ptr<program> p;

    on_line_editor() {
        dir.write_user_bbs({user_record().name("Ann Smith").city("Springfield, IL").calls(7),
                            user_record().name("Bob Jones").city("Leeds")});
        dir.write_lastuser(user_record().name("Ruth Example").time_online(30).baud(2400));
        before = dir.read_bytes("user.bbs");
        p = start_editor(dir, {"/o", "/si"}, true);
    }
};

::testing::AssertionResult enter_chat(program& p) {
    p.key(harness::alt('c'));
    if (auto r = p.wait_caller(chat_opening); !r) return r;
    return p.wait_console("Alt-C to exit");
}

TEST(ChatScreen, TheCallersControlBytesReachTheConsoleAsStandIns) {
    on_line_editor e;
    program& p = *e.p;
    p.settle();
    ASSERT_TRUE(enter_chat(p));
    p.settle();
    size_t console_mark = p.console().raw().size();
    size_t caller_mark = p.caller().raw().size();
    // A clear screen, a window title (OSC ... BEL) and a colour, then text.
    const std::string sent = "hi\033[2J\033]0;owned\a\033[31mred there";
    p.send_caller(sent);
    ASSERT_TRUE(p.wait_console("red there"));
    ASSERT_TRUE(p.wait_until([&] { return since(p.caller(), caller_mark).find("there") != std::string::npos; },
                             "the caller's echo"));
    p.settle();

    std::string to_console = since(p.console(), console_mark);
    EXPECT_EQ(to_console.find('\033'), std::string::npos) << harness::escaped(harness::to_bytes(to_console));
    harness::screen& con = p.console();
    auto at = con.find("hi.[2J.]0;owned.[31mred there");
    ASSERT_TRUE(at.has_value()) << con.dump();
    EXPECT_EQ(con.at(at->row, at->col + 30).fg, con.at(at->row, at->col).fg) << "no colour came through";
    // The editor's screen, scrolled up by the chat, is still there: nothing cleared it.
    EXPECT_TRUE(con.shows("Alt-C = Chat")) << con.dump();
    EXPECT_TRUE(con.shows("Alt-C to exit"));
    // The caller gets back every byte as sent.
    EXPECT_EQ(since(p.caller(), caller_mark), sent);

    p.key(harness::alt('c'));
    ASSERT_TRUE(p.wait_console("Name[    0]: Ann Smith"));
    ASSERT_TRUE(quit(p, true));
    EXPECT_EQ(e.dir.read_bytes("user.bbs"), e.before);
}

// On a console of single bytes (locale C, as on a Linux console started by
// init) bytes 128 to 159 are the 8-bit controls: 0x9B is CSI there. They reach
// the console as stand-ins too; the caller still gets them back as sent.
TEST(ChatScreen, EightBitControlsReachASingleByteConsoleAsStandIns) {
    scratch_dir dir;
    dir.write_user_bbs({user_record().name("Ann Smith")});
    dir.write_lastuser(user_record().name("Ruth Example").time_online(30).baud(2400));
    harness::run_options o;
    o.args = {"/o", "/si"};
    o.online = true;
    o.stderr_pipe = true;
    o.env = {{"LANG", "C"}};
    program p(dir, o);
    ASSERT_TRUE(p.wait_caller("Command > "));
    p.settle();
    ASSERT_TRUE(enter_chat(p));
    p.settle();
    size_t console_mark = p.console().raw().size();
    size_t caller_mark = p.caller().raw().size();
    const std::string sent = "hi\x9b" "2J\x90q\x9c" "ok";
    p.send_caller(sent);
    ASSERT_TRUE(p.wait_console("ok"));
    ASSERT_TRUE(p.wait_until([&] { return since(p.caller(), caller_mark).find("ok") != std::string::npos; },
                             "the caller's echo"));
    p.settle();
    std::string to_console = since(p.console(), console_mark);
    EXPECT_NE(to_console.find("hi.2J.q.ok"), std::string::npos) << harness::escaped(harness::to_bytes(to_console));
    for (unsigned char c1 : {0x9b, 0x90, 0x9c})
        EXPECT_EQ(to_console.find(static_cast<char>(c1)), std::string::npos) << int(c1);
    EXPECT_EQ(since(p.caller(), caller_mark), sent);
    p.key(harness::alt('c'));
    ASSERT_TRUE(p.wait_console("Name[    0]: Ann Smith"));
    ASSERT_TRUE(quit(p, true));
}

struct question_case {
    const char* what;
    std::string keys;    // the caller's, before the chat
    std::string prompt;  // what the caller sees of it before the chat
    std::string row24;   // row 24 after the chat, as before it (the footer's text too)
    int cursor_col;      // the cursor behind the question's text
    int typed_color;     // of its last character
    std::string answer;  // the caller's, after the chat
    std::string result;  // shown after the answer ("" : the program ends with 0)
};

void PrintTo(const question_case& c, std::ostream* os) { *os << c.what; }

class QuestionAfterChat : public ::testing::TestWithParam<question_case> {};

TEST_P(QuestionAfterChat, IsShownAgainAndStillWaits) {
    const question_case& c = GetParam();
    on_line_editor e;
    program& p = *e.p;
    p.settle();
    ASSERT_TRUE(type_until(p, c.keys, c.prompt, true));
    p.settle();
    const std::string row24_before = p.caller().text(24, 1, 80);
    ASSERT_EQ(row24_before, c.row24 + std::string(80 - c.row24.size(), ' '));
    ASSERT_TRUE(enter_chat(p));
    p.send_caller("hello");
    ASSERT_TRUE(p.wait_console("hello"));
    p.key(harness::alt('c'));
    ASSERT_TRUE(p.wait_until([&] { return harness::contains(p.caller().raw(), chat_closing); }, "the chat's end"));
    ASSERT_TRUE(p.wait_caller_at(24, 1, c.row24));
    ASSERT_TRUE(p.wait_console_at(24, 1, c.row24));
    p.settle();
    for (harness::screen* s : {&p.console(), &p.caller()}) {
        SCOPED_TRACE(s->label());
        EXPECT_TRUE(s->shows("Name[    0]: Ann Smith")) << s->dump();
        EXPECT_FALSE(s->shows("hello"));
        EXPECT_EQ(s->text(24, 1, 80), row24_before) << s->dump();
        int last = static_cast<int>(c.row24.find_last_not_of(' ', static_cast<size_t>(c.cursor_col - 2))) + 1;
        EXPECT_EQ(s->at(24, last).fg, c.typed_color);
        EXPECT_EQ(s->cursor(), (harness::position{24, c.cursor_col}));
    }
    if (c.result.empty()) {
        p.send_caller(c.answer);
        EXPECT_TRUE(p.exits_with(0));
    } else {
        ASSERT_TRUE(type_until(p, c.answer, c.result, true));
        ASSERT_TRUE(quit(p, true));
    }
    EXPECT_EQ(e.dir.read_bytes("user.bbs"), e.before);
}

INSTANTIATE_TEST_SUITE_P(
    ChatScreen, QuestionAfterChat,
    ::testing::Values(
        question_case{"quit", "q", "(y/n)? > ", "Quit, Are you sure (y/n)? >                         Sysop's Editor",
                      29, red, "y", ""},
        // The typed text so far comes back too: "12", rubbed out to "1".
        question_case{"goto_with_typed_text", "g12\b", "Goto what record #? > 1 ",
                      "Goto what record #? > 1                             Sysop's Editor", 24, green, "\r",
                      "Bob Jones"},
        question_case{"command_prompt", "", "", "Command >                                           Sysop's Editor",
                      11, yellow, "+", "Bob Jones"}),
    [](const ::testing::TestParamInfo<question_case>& i) { return std::string(i.param.what); });

}  // namespace
