// Text typed at the console and by the caller ends up in the user file as code
// page 437, the character set of its texts. On a UTF-8 console a character is
// one key and becomes its code-page byte (ü is 0x81), shown as ü on the console
// and sent as 0x81 to the caller; one the code page lacks (€) is answered with
// a bell and not stored. The caller's bytes 128 to 255 are the code page's
// already and are stored as they come. No byte is stored with bit 7 cleared.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness/harness.h"

using namespace harness;

namespace typed_text {
namespace {

user_record caller_record() { return user_record().name("John Caller").time_online(20).baud(2400); }

std::string shown(const std::string& s) { return escaped(to_bytes(s)); }

// Characters of a UTF-8 text: the cells it takes on the screen.
int cells_of(const std::string& utf8) {
    int n = 0;
    for (unsigned char b : utf8) n += (b & 0xC0) != 0x80;
    return n;
}

enum class typist { console, console_simult, caller };

struct name_case {
    std::string name;
    bool online;
    typist who;
    std::string typed;   // the bytes as the keyboard or the line sends them
    std::string stored;  // the name field's bytes after S
    int bells;           // the caller's, for the typing (on line)
    std::string console_shows;  // at row 1, column 14, after the N command
    std::vector<std::pair<std::string, std::string>> env;
};

void PrintTo(const name_case& c, std::ostream* os) { *os << c.name; }

class TypedName : public ::testing::TestWithParam<name_case> {};

// N, the name, Enter, S: the name is shown and stored as code page 437.
TEST_P(TypedName, IsStoredAsCodePage437) {
    const name_case& c = GetParam();
    scratch_dir dir;
    dir.write_user_bbs({user_record().name("Ann Smith").city("Springfield, IL").calls(12)});
    dir.write_lastuser(caller_record());
    run_options o;
    o.args = {c.online ? "/o" : "/t", "/si"};
    o.online = c.online;
    o.env = c.env;
    o.stderr_pipe = true;
    program p(dir, o);
    screen& user = c.online ? p.caller() : p.console();
    ASSERT_TRUE(p.wait_until([&] { return user.text(24, 1, 10) == "Command > "; }, "the first prompt",
                             scaled(millis(8000))));
    p.settle();
    auto type = [&](const std::string& keys) {
        if (c.who == typist::caller) p.send_caller(keys);
        else p.key(keys);
    };
    int bells_before = 0;
    if (c.who == typist::console_simult) {
        p.key(alt('s'));
        ASSERT_TRUE(p.wait_until([&] { return p.caller().bells() == 1; }, "BEL for the Alt key"));
        bells_before = 1;
    }

    type("n");
    ASSERT_TRUE(p.wait_until([&] { return user.shows("Enter new name. > "); }, "the name prompt"));
    size_t caller_mark = p.caller().raw().size();
    type(c.typed + "\r");
    ASSERT_TRUE(p.wait_until([&] { return user.text(24, 1, 10) == "Command > "; }, "the prompt after N"));
    p.settle();
    if (!c.console_shows.empty()) {
        EXPECT_EQ(p.console().text(1, 14, cells_of(c.console_shows)), c.console_shows) << p.console().dump();
    }
    if (c.online) {
        EXPECT_EQ(p.caller().bells() - bells_before, c.bells);
        // The caller gets the code page's bytes: in the echo and in the field shown.
        std::string got = since(p.caller(), caller_mark);
        EXPECT_NE(got.find(c.stored), std::string::npos) << shown(got);
    }
    EXPECT_EQ(p.console().bells(), 0);

    size_t before_save = user.raw().size();
    type("s");
    ASSERT_TRUE(p.wait_until([&] { return since(user, before_save).find("Saving Record") != std::string::npos; },
                             "the save"));
    p.settle();
    std::vector<user_record> stored = dir.read_user_bbs();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(shown(stored[0].text(0, 36)), shown(c.stored));
    if (c.who == typist::caller) p.send_caller("qy");
    else p.key("qy");
    EXPECT_TRUE(p.exits_with(0));
}

INSTANTIATE_TEST_SUITE_P(
    Typed, TypedName,
    ::testing::Values(
        name_case{"utf8_console", false, typist::console, "J\xc3\xbcrgen M\xc3\xbcller", "J\x81rgen M\x81ller", 0,
                  "J\xc3\xbcrgen M\xc3\xbcller", {}},
        name_case{"utf8_console_on_line", true, typist::console_simult, "J\xc3\xbcrgen M\xc3\xbcller",
                  "J\x81rgen M\x81ller", 0, "J\xc3\xbcrgen M\xc3\xbcller", {}},
        // € has no byte in the code page: a bell, and the rest is the name.
        name_case{"euro_at_the_console", false, typist::console, "Caf\xe2\x82\xac Noir", "Caf Noir", 0, "Caf Noir",
                  {}},
        name_case{"euro_at_the_console_on_line", true, typist::console_simult, "Caf\xe2\x82\xac Noir", "Caf Noir", 1,
                  "Caf Noir", {}},
        // Möbius Straße from the caller, in code page 437; 0x8D (ì) is a
        // character now, not a CR with bit 7 set.
        name_case{"caller_cp437", true, typist::caller, "M\x94" "bius Stra\xe1" "e \x8d", "M\x94" "bius Stra\xe1" "e \x8d", 0,
                  "M\xc3\xb6" "bius Stra\xc3\x9f" "e", {}},
        // A console of single bytes: each byte is a key, stored as it is.
        name_case{"single_byte_console", false, typist::console, "J\x81rgen", "J\x81rgen", 0, "",
                  {{"LANG", "C"}}}),
    [](const auto& info) { return info.param.name; });

// In a chat, the console's UTF-8 reaches the caller as code page 437 and the
// caller's code page 437 reaches the console as UTF-8; € rings the console. The sysop
// pastes 200 characters with umlauts, whose bytes cross the keyboard's reads.
TEST(TypedChat, CodePage437BetweenBothSides) {
    scratch_dir dir;
    dir.write_user_bbs({user_record().name("Ann Smith").calls(12)});
    dir.write_lastuser(caller_record());
    run_options o;
    o.args = {"/o", "/si"};
    o.online = true;
    o.stderr_pipe = true;
    // Whole updates: the test reads the bytes as drawn (the twin tests check the shortened ones).
    o.whole_updates = true;
    program p(dir, o);
    ASSERT_TRUE(p.wait_caller_at(24, 1, "Command > ", scaled(millis(8000))));
    p.settle();
    p.key(alt('c'));
    ASSERT_TRUE(p.wait_console("Alt-C to exit"));
    p.settle();

    size_t mark = p.caller().raw().size();
    p.send_caller("K\x94ln\r");
    ASSERT_TRUE(p.wait_until([&] { return since(p.caller(), mark) == "K\x94ln\n\r"; }, "the caller's line echoed"));
    ASSERT_TRUE(p.wait_console("K\xc3\xb6ln"));

    // € has no byte in the code page: the caller gets nothing for it, and the
    // console rings where the sysop typed it.
    mark = p.caller().raw().size();
    p.key("ok\xe2\x82\xac" "ok");
    ASSERT_TRUE(p.wait_until([&] { return p.console().bells() == 1; }, "the console's bell for €"));
    ASSERT_TRUE(p.wait_until([&] { return since(p.caller(), mark).size() >= 4; }, "the caller's okok"));
    p.settle();
    EXPECT_EQ(shown(since(p.caller(), mark)), shown("okok"));
    EXPECT_EQ(p.caller().bells(), 0);
    EXPECT_TRUE(p.console().shows("okok")) << p.console().dump();

    // 200 characters, 238 bytes: "Grüße aus Köln! " twelve times and "Tschüß!!".
    std::string paste, expected;
    for (int i = 0; i < 12; ++i) {
        paste += "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln! ";
        expected += "Gr\x81\xe1" "e aus K\x94ln! ";
    }
    paste += "Tsch\xc3\xbc\xc3\x9f!!";
    expected += "Tsch\x81\xe1!!";
    ASSERT_EQ(expected.size(), 200u);
    mark = p.caller().raw().size();
    p.key(paste);
    ASSERT_TRUE(p.wait_until([&] { return since(p.caller(), mark).size() >= expected.size(); }, "the paste"));
    p.settle();
    EXPECT_EQ(shown(since(p.caller(), mark)), shown(expected));
    EXPECT_TRUE(p.console().shows("K\xc3\xb6ln! Tsch\xc3\xbc\xc3\x9f!!")) << p.console().dump();
    EXPECT_EQ(p.caller().bells(), 0);
    EXPECT_EQ(p.console().bells(), 1);

    p.key(alt('c'));
    ASSERT_TRUE(p.wait_caller("Name[    0]: Ann Smith"));
    p.send_caller("qy");
    EXPECT_TRUE(p.exits_with(0));
}

}  // namespace
}  // namespace typed_text
