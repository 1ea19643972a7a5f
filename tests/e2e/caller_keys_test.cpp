// The caller's cursor and function keys on line, and what the caller's terminal
// sends on its own (mouse reports, replies, titles): the terminal sequences are
// taken whole and do nothing, at the command prompt, in a field's prompt and at
// a question; a lone ESC is a key as it always was.
#include <chrono>
#include <string>
#include <vector>

#include "editor_support.h"

namespace {

using namespace editor_e2e;
using harness::millis;

struct key_sequence {
    const char* name;
    std::string bytes;
};

// A run of parameters longer than any key's; cut short, its tail would be keys.
std::string overlong_sequence() {
    std::string s = "\033[";
    for (int i = 0; i < 40; ++i) s += "1;";
    return s + "1D";
}

// Each would be commands or typed text if its bytes were keys: D deletes, A
// turns Tabs, C opens the city's prompt, O marks old users...
const std::vector<key_sequence> sequences = {
    {"Up", "\033[A"},           {"Down", "\033[B"},          {"Right", "\033[C"},
    {"Left", "\033[D"},         {"Up, keypad mode", "\033OA"}, {"Ctrl-Right", "\033[1;5C"},
    {"Insert", "\033[2~"},      {"F1", "\033OP"},            {"Shift-F5", "\033[15;2~"},
    {"81 parameter bytes", overlong_sequence()},
    // Flow control from the caller's terminal may fall between a key's bytes.
    {"Ctrl-Left with an XON inside", "\033[1;" + harness::ctrl_q + "5D"},
    // What a terminal sends on its own: mouse reports, replies, titles echoed.
    // # would set Calls to 0, y and ] ring "Bad Command", ! opens the purge's
    // question, 0 the Nulls prompt, e runs End...
    {"X10 mouse report", "\033[M#y!"},
    {"SGR mouse report", "\033[<0;12;5M"},
    {"device attributes reply", "\033[?64;1;2;6c"},
    {"title ended by BEL", "\033]0;title\a"},
    {"colour reply ended by ST", "\033]11;rgb:0000/0000/0000\033\\"},
    {"DCS reply", "\033P1$r0;1m\033\\"},
    {"APC", "\033_Gi=1;OK\033\\"},
    {"PM", "\033^privacy message\033\\"},
    {"SOS", "\033Xstart of string\033\\"},
    {"title cancelled by CAN", "\033]2;end\x18"},
    {"title cut by a cursor key", "\033]2;title\033[A"},
    {"character set", "\033(0"},
    {"two intermediates", "\033 #F"},
};

const std::string bad_command_answer = "\033[24;1H\033[0;31;40mBad Command";

user_record ann() { return user_record().name("Ann Smith").city("Springfield, IL").tabs(1).calls(7); }

struct on_line_editor {
    scratch_dir dir;
    bytes before;
    std::unique_ptr<program> p;

    explicit on_line_editor(bool whole_updates = false) {
        dir.write_user_bbs({ann(), user_record().name("Bob Jones")});
        dir.write_lastuser(user_record().name("Ruth Example").time_online(30).baud(2400));
        before = dir.read_bytes("user.bbs");
        p = start_editor(dir, {"/o", "/si"}, true, "", whole_updates);
    }
};

// The record's rows on a screen.
std::vector<std::string> record_rows(harness::screen& s) {
    std::vector<std::string> rows;
    for (int r = 1; r <= 10; ++r) rows.push_back(s.row(r));
    return rows;
}

// The caller sends bytes and the program reads them all.
::testing::AssertionResult caller_sends(program& p, const std::string& bytes) {
    p.send_caller(bytes);
    if (!p.caller_input_consumed())
        return ::testing::AssertionFailure() << "the program did not read the bytes";
    return ::testing::AssertionSuccess();
}

TEST(CallerKeys, SequencesAtTheCommandPromptDoNothing) {
    // Whole updates: the test reads the bytes as drawn (the twin tests check the shortened ones).
    on_line_editor e(true);
    program& p = *e.p;
    p.settle();
    const auto console_rows = record_rows(p.console());
    const auto caller_rows = record_rows(p.caller());
    for (const key_sequence& k : sequences) {
        SCOPED_TRACE(k.name);
        size_t mark = p.caller().raw().size();
        int bells = p.caller().bells();
        ASSERT_TRUE(caller_sends(p, k.bytes));
        // A bad command after it: its one answer (repeated behind the next
        // prompt) shows that nothing came before.
        ASSERT_TRUE(command(p, "*", true));
        p.settle();
        std::string out = since(p.caller(), mark);
        EXPECT_EQ(harness::count_of(harness::to_bytes(out), bad_command_answer), 1u)
            << harness::escaped(harness::to_bytes(out));
        EXPECT_EQ(out.find("Enter"), std::string::npos) << "no prompt opened";
        EXPECT_EQ(p.caller().bells(), bells) << "no key was refused";
        EXPECT_EQ(record_rows(p.console()), console_rows) << p.console().dump();
        EXPECT_EQ(record_rows(p.caller()), caller_rows) << p.caller().dump();
    }
    ASSERT_TRUE(quit(p, true));
    EXPECT_EQ(e.dir.read_bytes("user.bbs"), e.before);
}

TEST(CallerKeys, SequencesInsideAFieldPromptAreNotTyped) {
    on_line_editor e;
    program& p = *e.p;
    ASSERT_TRUE(type_until(p, "n", "Enter new name. > ", true));
    size_t mark = p.caller().raw().size();
    int bells = p.caller().bells();
    ASSERT_TRUE(caller_sends(p, "Jo"));
    for (const key_sequence& k : sequences) ASSERT_TRUE(caller_sends(p, k.bytes)) << k.name;
    ASSERT_TRUE(command(p, "hn\r", true));
    p.settle();
    EXPECT_EQ(since(p.caller(), mark).substr(0, 4), "John") << "the echo is the name alone";
    EXPECT_EQ(p.caller().bells(), bells);
    for (harness::screen* s : {&p.console(), &p.caller()}) {
        EXPECT_EQ(s->text(1, 14, 6), "John  ") << s->label();
    }
    ASSERT_TRUE(command(p, "s", true));
    ASSERT_TRUE(quit(p, true));
    auto records = e.dir.read_user_bbs();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text(at::name, 36), "John");
    EXPECT_EQ(records[0].u16(at::tabs), 1u);
}

// At the quit question an arrow key is no answer: the y after it quits.
TEST(CallerKeys, ASequenceAtAQuestionIsNoAnswer) {
    on_line_editor e;
    program& p = *e.p;
    ASSERT_TRUE(type_until(p, "q", "(y/n)? > ", true));
    ASSERT_TRUE(caller_sends(p, "\033[A"));
    ASSERT_TRUE(caller_sends(p, "\033OB"));
    p.send_caller("y");
    EXPECT_TRUE(p.exits_with(0));
    EXPECT_EQ(e.dir.read_bytes("user.bbs"), e.before);
}

// At the purge's question a sequence is no answer either (the mouse report's y
// would purge): the n after them all answers no, and the file keeps its
// deleted record.
TEST(CallerKeys, SequencesAtThePurgeQuestionAreNoAnswer) {
    scratch_dir dir;
    dir.write_user_bbs({ann(), user_record().name("Bob Jones").deleted()});
    dir.write_lastuser(user_record().name("Ruth Example").time_online(30).baud(2400));
    const bytes before = dir.read_bytes("user.bbs");
    auto p = start_editor(dir, {"/o", "/si"}, true);
    ASSERT_TRUE(type_until(*p, "!", "(y/n)? > ", true));
    const harness::position asked = p->caller().cursor();
    const std::string row = p->caller().row(24);
    int bells = p->caller().bells();
    for (const key_sequence& k : sequences) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(caller_sends(*p, k.bytes));
        ASSERT_TRUE(p->wait_answered([&] { return p->caller().cursor() == asked; }, "the question still waiting"));
        EXPECT_EQ(p->caller().row(24), row);
        EXPECT_EQ(p->caller().bells(), bells);
    }
    ASSERT_TRUE(command(*p, "n", true));
    ASSERT_TRUE(quit(*p, true));
    EXPECT_EQ(dir.read_bytes("user.bbs"), before);
    EXPECT_FALSE(dir.exists("user.bak"));
}

// Line noise may begin a string and never end it. It ends when the line falls
// quiet, and after 512 bytes at the latest, so the keys after it are keys:
// each case is followed by one bad command, answered once.
TEST(CallerKeys, AStringThatNeverEndsStopsNoInputForGood) {
    on_line_editor e(true);
    program& p = *e.p;
    p.settle();
    const auto caller_rows = record_rows(p.caller());
    struct noise {
        const char* name;
        std::string bytes;
        bool quiet_after;  // the line falls quiet before the next key
    };
    const noise cases[] = {
        {"an OSC cut short, then quiet", "\033]0;no end", true},
        {"a DCS cut short, then quiet", "\033Pq#0;2;0;0;0", true},
        // Bad commands themselves: any of them taken as a key would be answered.
        {"512 bytes of an OSC, then a key at once", "\033]" + std::string(512, '*'), false},
    };
    for (const noise& n : cases) {
        SCOPED_TRACE(n.name);
        size_t mark = p.caller().raw().size();
        ASSERT_TRUE(caller_sends(p, n.bytes));
        if (n.quiet_after) {
            auto until = std::chrono::steady_clock::now() + harness::sequence_gap + millis(100);
            while (std::chrono::steady_clock::now() < until) p.pump(millis(20));
        }
        ASSERT_TRUE(command(p, "*", true));
        p.settle();
        std::string out = since(p.caller(), mark);
        EXPECT_EQ(harness::count_of(harness::to_bytes(out), bad_command_answer), 1u)
            << harness::escaped(harness::to_bytes(out));
        EXPECT_EQ(record_rows(p.caller()), caller_rows) << p.caller().dump();
    }
    ASSERT_TRUE(quit(p, true));
    EXPECT_EQ(e.dir.read_bytes("user.bbs"), e.before);
}

// The sysop's own terminal may report and reply too: in test mode its mouse
// reports, replies and titles are no commands either.
TEST(ConsoleReports, AreNoKeysInTestMode) {
    scratch_dir dir;
    dir.write_user_bbs({ann(), user_record().name("Bob Jones")});
    const bytes before = dir.read_bytes("user.bbs");
    auto p = start_editor(dir);
    p->settle();
    const auto rows = record_rows(p->console());
    // Longer than the keyboard holds at once, whose tails would be keys too.
    const std::string long_title = "\033]0;" + std::string(100, ' ') + "#e\a";
    std::string clipboard = "\033]52;c;";
    for (int i = 0; i < 12; ++i) clipboard += "QmFkIENvbW1hbmQgaW4gYSBjbGlw";
    clipboard += "\033\\";
    const std::vector<std::string> reports = {"\033[M#y!", "\033[<0;12;5M", "\033[?64;1;2c", "\033]0;title\a",
                                              "\033]11;rgb:0000/0000/0000\033\\", "\033_Gi=1;OK\033\\",
                                              "\033(0", long_title, clipboard};
    for (const std::string& report : reports) {
        SCOPED_TRACE(harness::escaped(harness::to_bytes(report)));
        size_t mark = p->console().raw().size();
        ASSERT_TRUE(command(*p, report + "*"));
        p->settle();
        std::string out = since(p->console(), mark);
        EXPECT_EQ(harness::count_of(harness::to_bytes(out), "Bad Command"), 2u)  // the answer, and behind the prompt
            << harness::escaped(harness::to_bytes(out));
        EXPECT_EQ(out.find("Enter"), std::string::npos) << "no prompt opened";
        EXPECT_EQ(record_rows(p->console()), rows) << p->console().dump();
    }
    ASSERT_TRUE(quit(*p));
    EXPECT_EQ(dir.read_bytes("user.bbs"), before);
}

// Output held by the caller's Ctrl-S goes on at the next byte; when that byte
// begins a cursor key, the whole key is taken with it.
TEST(CallerKeys, ACursorKeyThatEndsAPauseIsTakenWhole) {
    on_line_editor e;
    program& p = *e.p;
    p.settle();
    size_t mark = p.caller().raw().size();
    p.send_caller(harness::ctrl_s + "^");
    ASSERT_TRUE(p.wait_until([&] { return p.caller().raw().size() > mark; }, "the echo of ^"));
    p.settle(millis(300));
    ASSERT_EQ(since(p.caller(), mark), "^") << "held after the echo";
    int bells = p.caller().bells();
    // Up: its A would turn Tabs off, its [ be a bad command.
    p.send_caller("\033[A");
    ASSERT_TRUE(p.wait_until([&] { return since(p.caller(), mark).find("Command > ") != std::string::npos; },
                             "the redrawn screen and the prompt"));
    p.settle();
    EXPECT_EQ(since(p.caller(), mark).find("Bad Command"), std::string::npos);
    EXPECT_EQ(p.caller().bells(), bells);
    for (harness::screen* s : {&p.console(), &p.caller()}) {
        EXPECT_EQ(s->text(7, 14, 3), "ON ") << s->label() << "\n" << s->dump();
    }
    ASSERT_TRUE(quit(p, true));
    EXPECT_EQ(e.dir.read_bytes("user.bbs"), e.before);
}

// In a chat, an ESC and a key at once (the caller's Alt key) that end a pause:
// the ESC resumes, the key is typed into the chat as any other, and nothing of
// it is left to act as a command once the chat is over (x: Screen Clear).
TEST(CallerKeys, TheKeyBehindAnEscapeThatEndsAPauseInAChatIsTyped) {
    on_line_editor e;
    program& p = *e.p;
    p.settle();
    p.key(harness::alt('c'));
    ASSERT_TRUE(p.wait_caller("Breakin' in to chat."));
    p.settle();
    size_t mark = p.caller().raw().size();
    p.send_caller("a" + harness::ctrl_s);
    ASSERT_TRUE(p.wait_until([&] { return since(p.caller(), mark) == "a"; }, "the echo of a"));
    p.settle(millis(300));
    p.send_caller("\033x");
    ASSERT_TRUE(caller_sends(p, "yz"));
    ASSERT_TRUE(p.wait_until([&] { return since(p.caller(), mark) == "axyz"; }, "axyz in the chat"));
    p.key(harness::alt('c'));
    ASSERT_TRUE(p.wait_caller("Command > "));
    ASSERT_TRUE(command(p, "*", true));
    for (harness::screen* s : {&p.console(), &p.caller()}) {
        EXPECT_EQ(s->text(9, 39, 3), "OFF") << s->label() << "\n" << s->dump();
    }
    ASSERT_TRUE(quit(p, true));
    EXPECT_EQ(e.dir.read_bytes("user.bbs"), e.before);
}

// A lone ESC is refused with a bell as before, and the keys after it are keys,
// whether they come at once or later.
TEST(CallerKeys, ALoneEscapeIsStillAKey) {
    on_line_editor e;
    program& p = *e.p;
    int bells = p.caller().bells();
    p.send_caller("\033");
    ASSERT_TRUE(p.wait_until([&] { return p.caller().bells() == bells + 1; }, "the bell for ESC"));
    // A person's [ after the ESC is a key of its own: no command.
    ASSERT_TRUE(command(p, "[", true));
    ASSERT_TRUE(p.wait_caller("Bad Command"));
    // ESC and a letter together are two keys: the bell, and A turns Tabs off.
    ASSERT_TRUE(command(p, "\033a", true));
    EXPECT_EQ(p.caller().bells(), bells + 2);
    p.settle();
    for (harness::screen* s : {&p.console(), &p.caller()}) {
        EXPECT_EQ(s->text(7, 14, 3), "OFF") << s->label();
    }
    // Inside a prompt ESC is refused and not stored; ESC ESC ESC [ B is two
    // lone ESCs and then a cursor key.
    ASSERT_TRUE(type_until(p, "n", "Enter new name. > ", true));
    ASSERT_TRUE(command(p, "Al\033\033\033[Bf\r", true));
    EXPECT_EQ(p.caller().bells(), bells + 4);
    p.settle();
    EXPECT_EQ(p.caller().text(1, 14, 4), "Alf ");
    ASSERT_TRUE(quit(p, true));
}

}  // namespace
