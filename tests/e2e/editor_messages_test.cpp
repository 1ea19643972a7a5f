// Messages on row 24 stay readable until the next key: the main loop shows the
// last command's message again behind its prompt, on the console and on the
// caller's screen, and the next key takes it away before its command runs.
#include <string>
#include <vector>

#include "editor_support.h"

namespace {

using namespace editor_e2e;

enum { red = 1 };

const std::string footer_text = "Sysop's Editor";

// Row 24 while the main loop waits: the prompt, the key's place at column 11,
// the message from column 12 in red on black, and the cursor at column 11.
void expect_message_behind_prompt(harness::screen& s, const std::string& message) {
    SCOPED_TRACE(s.label());
    EXPECT_EQ(s.text(24, 1, 11), "Command >  ") << s.dump();
    EXPECT_EQ(s.text(24, 12, static_cast<int>(message.size())), message) << s.dump();
    harness::cell c = s.at(24, 12);
    EXPECT_EQ(c.fg, red);
    EXPECT_EQ(c.bg, 0);
    EXPECT_FALSE(c.bold);
    EXPECT_EQ(s.cursor(), (harness::position{24, 11}));
}

TEST(EditorMessages, StayUntilTheNextKeyOnBothScreensAndLeaveNoRemnant) {
    struct {
        const char* what;
        std::string keys;
        std::string message;
    } cases[] = {
        {"goto past the end", "g999\r", "ERROR: No such record number   "},
        {"find without a match", "fnobody\r", "No such user         "},
        {"a bad key", "j", "Bad Command"},
    };
    scratch_dir dir;
    dir.write_user_bbs({user_record().name("Ann Other"), user_record().name("John Smith")});
    dir.write_lastuser(user_record().name("Ruth Example").time_online(30).baud(2400));
    auto p = start_editor(dir, {"/o", "/si"}, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        p->send_caller(c.keys);
        ASSERT_TRUE(p->wait_caller_at(24, 12, c.message));
        ASSERT_TRUE(p->wait_console_at(24, 12, c.message));
        p->settle();
        expect_message_behind_prompt(p->caller(), c.message);
        expect_message_behind_prompt(p->console(), c.message);

        // The next key is G: its prompt stands alone on the row, with the
        // footer's text behind it and nothing of the message between.
        ASSERT_TRUE(type_until(*p, "g", "Goto what record #? > ", true));
        p->settle();
        for (harness::screen* s : {&p->caller(), &p->console()}) {
            EXPECT_EQ(s->row(24), "Goto what record #? >" + std::string(31, ' ') + footer_text) << s->dump();
        }
        ASSERT_TRUE(command(*p, "1\r", true));
        p->settle();
        for (harness::screen* s : {&p->caller(), &p->console()}) {
            EXPECT_EQ(s->row(24), "Command >" + std::string(43, ' ') + footer_text) << s->dump();
            EXPECT_EQ(s->text(1, 14, 10), "John Smith");
        }
    }
    ASSERT_TRUE(quit(*p, true));
}

// A command without a message leaves the prompt as it always was: nothing is
// written behind it.
TEST(EditorMessages, NoMessageNothingBehindThePrompt) {
    scratch_dir dir;
    dir.write_user_bbs({user_record().name("Ann Other"), user_record().name("John Smith")});
    auto p = start_editor(dir);
    size_t mark = p->console().raw().size();
    ASSERT_TRUE(command(*p, "+"));
    p->settle();
    std::string out = since(p->console(), mark);
    EXPECT_EQ(out.substr(out.size() - 10), "Command > ") << harness::escaped(harness::to_bytes(out));
    EXPECT_EQ(p->console().cursor(), (harness::position{24, 11}));
    ASSERT_TRUE(quit(*p));
}

}  // namespace
