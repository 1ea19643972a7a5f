// Keys typed at the local console while a caller is on line: a burst (a paste)
// with Simult on reaches the input whole and in order, in a chat and at the
// editor's prompts, although most of it arrives while the program is sending.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness/harness.h"

using namespace harness;

namespace console_keys {
namespace {

user_record caller_record() { return user_record().name("John Caller").time_online(20).baud(2400); }

struct session {
    scratch_dir dir;
    std::unique_ptr<program> p;
};

void start_online(session& s, const std::vector<user_record>& records, bool whole_updates = false) {
    s.dir.write_user_bbs(records);
    s.dir.write_lastuser(caller_record());
    run_options o;
    o.args = {"/o", "/si"};
    o.online = true;
    o.stderr_pipe = true;
    o.whole_updates = whole_updates;
    s.p = std::make_unique<program>(s.dir, o);
    ASSERT_TRUE(s.p->wait_caller_at(24, 1, "Command > ", scaled(millis(8000))));
    s.p->settle();
}

// Alt-S, and the BEL that its 0 gets from the prompt.
::testing::AssertionResult simult_on(program& p) {
    p.key(alt('s'));
    if (auto r = p.wait_console("Simult ON "); !r) return r;
    return p.wait_until([&] { return p.caller().bells() == 1; }, "BEL for the Alt key");
}

std::string lines_of(int count, const std::string& text) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
}

}  // namespace

TEST(ConsoleBurst, APasteIntoAChatArrivesWholeAndInOrder) {
    session s;
    start_online(s, {user_record().name("Ann Smith").calls(12)});
    program& p = *s.p;
    p.key(alt('c'));
    ASSERT_TRUE(p.wait_console("Alt-C to exit"));
    ASSERT_TRUE(p.wait_caller("----Breakin' in to chat.----"));
    p.settle();

    // 200 keys in one write: five lines of 38 characters, each with its CR,
    // and a last word.
    std::string paste = lines_of(5, "The quick brown fox, 0123456789 jumps!\r") + "Bye..";
    ASSERT_EQ(paste.size(), 200u);
    std::string echoed;
    for (char c : paste) echoed += c == '\r' ? std::string("\n\r") : std::string(1, c);

    size_t caller_mark = p.caller().raw().size();
    size_t console_mark = p.console().raw().size();
    p.key(paste);
    ASSERT_TRUE(p.wait_until([&] { return since(p.caller(), caller_mark).size() >= echoed.size(); },
                             "the whole paste at the caller"));
    p.settle();
    EXPECT_EQ(escaped(to_bytes(since(p.caller(), caller_mark))), escaped(to_bytes(echoed)));
    // The console gets the same (its terminal ends the LF as a line).
    EXPECT_EQ(escaped(to_bytes(since(p.console(), console_mark))), escaped(to_bytes(as_console(echoed))));
    EXPECT_EQ(p.console().bells(), 0);

    p.key(alt('c'));
    // The chat ran inside the wait for a command, which goes on.
    ASSERT_TRUE(p.wait_caller("Name[    0]: Ann Smith"));
    p.send_caller("qy");
    EXPECT_TRUE(p.exits_with(0));
}

// Goto, then the name, city and password of two records, each saved: 200 keys
// pasted at the Command prompt. Every answer is echoed to the caller as typed
// and stored as typed.
TEST(ConsoleBurst, APasteOfCommandsWithSimultOnIsTypedAsAWhole) {
    session s;
    std::vector<user_record> records;
    for (const char* name : {"Ann Smith", "Bob Jones", "Carl Young", "Dora Quist"})
        records.push_back(user_record().name(name).city("Old Town").password("Secret"));
    // Whole updates: the test reads the bytes as drawn (the twin tests check the shortened ones).
    start_online(s, records, true);
    program& p = *s.p;
    ASSERT_TRUE(simult_on(p));

    struct edit {
        std::string record, name, city, password;
    };
    const edit edits[] = {
        {"3", "Katherine Worthington Blackwell", "North Little Rock, Arkansas Usa", "Marmalade1234"},
        {"1", "Maximilian Theodore Fairweather", "Rancho Santa Margarita, Ca", "Blueberry99"},
    };
    std::string paste;
    for (const edit& e : edits)
        paste += "g" + e.record + "\r" + "n" + e.name + "\r" + "c" + e.city + "\r" + "p" + e.password + "\r" + "s";
    const size_t redraws = 200 - paste.size();
    paste += lines_of(static_cast<int>(redraws), "^");  // ReDraws make up 200 keys

    size_t mark = p.caller().raw().size();
    size_t prompts = count_of(p.caller().raw(), "Command > ");
    p.key(paste);
    // One prompt after each command: 2 x (G, N, C, P, S) and the ReDraws.
    size_t commands = 10 + redraws;
    ASSERT_TRUE(p.wait_until([&] { return count_of(p.caller().raw(), "Command > ") >= prompts + commands; },
                             "the prompt after every pasted command", scaled(millis(15000))));
    p.settle();
    std::string got = since(p.caller(), mark);
    size_t at = 0;
    for (const edit& e : edits) {
        for (const std::string* typed : {&e.name, &e.city, &e.password}) {
            size_t found = got.find(*typed, at);
            EXPECT_NE(found, std::string::npos) << "the echo of «" << *typed << "» in order";
            if (found != std::string::npos) at = found;
        }
    }
    // The command's own answer at the start of row 24; the message is shown again
    // behind the next prompt, which is not a second save.
    EXPECT_EQ(count_of(to_bytes(got), "\033[24;1H\033[0;31;40mSaving Record"), 2u);
    EXPECT_EQ(count_of(to_bytes(got), "Bad Command"), 0u);
    EXPECT_EQ(count_of(to_bytes(got), "ERROR"), 0u);

    std::vector<user_record> stored = s.dir.read_user_bbs();
    ASSERT_EQ(stored.size(), 4u);
    for (const edit& e : edits) {
        const user_record& r = stored[static_cast<size_t>(std::stoi(e.record))];
        EXPECT_EQ(r.text(0, 36), e.name);
        EXPECT_EQ(r.text(36, 36), e.city);
        EXPECT_EQ(r.text(112, 16), e.password);
    }
    EXPECT_EQ(stored[0], records[0]);
    EXPECT_EQ(stored[2], records[2]);
    p.send_caller("qy");
    EXPECT_TRUE(p.exits_with(0));
}

// The caller's Ctrl-S holds the output; a key typed at the console with Simult
// on ends the pause, as any console key with Simult on does, and is not lost:
// after the held ReDraw it is the next command.
TEST(ConsoleBurst, AKeyTypedDuringTheCallersPauseEndsItAndIsKept) {
    session s;
    // Whole updates: the test reads the bytes as drawn (the twin tests check the shortened ones).
    start_online(s, {user_record().name("Ann Smith").calls(12)}, true);
    program& p = *s.p;
    ASSERT_TRUE(simult_on(p));
    size_t mark = p.caller().raw().size();
    p.send_caller(ctrl_s + "^");
    ASSERT_TRUE(p.wait_until([&] { return p.caller().raw().size() > mark; }, "the echo of ^"));
    p.settle(millis(300));
    ASSERT_EQ(since(p.caller(), mark), "^") << "output holds after the echo";

    p.key("*");
    ASSERT_TRUE(p.wait_until([&] { return since(p.caller(), mark).find("Bad Command") != std::string::npos; },
                             "the console's key as the command after the ReDraw"));
    std::string got = since(p.caller(), mark);
    EXPECT_NE(got.find("Ann Smith"), std::string::npos);
    EXPECT_LT(got.find("Command > "), got.find("*"));
    EXPECT_LT(got.find("*"), got.find("Bad Command"));
    p.send_caller("qy");
    EXPECT_TRUE(p.exits_with(0));
}

}  // namespace console_keys
