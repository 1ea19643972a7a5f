// Deletion of old users ("O") on the built program, with today fixed by
// libfaketime: which records get the mark, what reaches the file, what is shown.
#include <string>
#include <vector>

#include "harness/harness.h"

namespace {

using harness::bytes;
using harness::program;
using harness::scratch_dir;
using harness::user_record;

// Sunday 1 March 2026.
const std::string today = "@2026-03-01 12:00:00";

struct row {
    const char* last_on;
    int16_t credit;
    bool marked;
    bool already_marked = false;
};

struct scan_case {
    const char* what;
    const char* days;  // as typed, Enter added
    std::vector<row> rows;
    unsigned count;    // the number on the count line
};
// Named in ctest's list by its words, not by its bytes.
void PrintTo(const scan_case& c, std::ostream* os) { *os << c.what; }

const scan_case scan_cases[] = {
    {"around_730_days",
     "730",
     {
         // Capitals match no name: the first record takes today's month (28 Mar 24,
         // 703 days), a later one the month of the record before it (28 Feb 24).
         {"28 FEB 24  10:00:00a", 0, false},
         {"28 Feb 24  10:00:00a", 0, true},  // 731 days
         {"28 FEB 24  10:00:00a", 0, true},
         {"01 Mar 26  09:00:00a", 0, false},  // today
         {"29 Feb 24  11:59:59p", 0, false},  // 730, as 1 March
         {"01 Mar 24", 0, false},             // 730
         {"27-Feb-24#11:00:00pm", 0, true},   // 732, other separators
         {"02-Mar-24#11:00:00pm", 0, false},  // 729
         {"12 Mar 87  08:00:00a", 0, true},
         {"12 Mar 87  08:00:00a", 5, false},
         {"12 Mar 87  08:00:00a", -5, false},
         {"31 Dec 99", 0, true},
         {"01 Jan 00", 0, true},
         {"15 Jun 26", 0, false},  // later this year
         {"01 Jan 79", 0, false},  // 2079: far ahead, no 16-bit wrap
         {"", 0, true},            // day 0 of 1900
         {"garbage: ~~~~~~~~~~~", 0, true},
         {"12 Mar 87", 0, true, true},  // marked again and counted again
     },
     9},
    {"zero_days",
     "0",
     {
         {"01 Mar 26  09:00:00a", 0, false},
         {"28 Feb 26  09:00:00a", 0, true},
         {"02 Mar 26  09:00:00a", 0, false},
     },
     1},
    {"typed_minus_one_is_65535",
     "-1",
     {
         {"12 Mar 87", 0, false},
         {"", 0, false},  // 1900 is 46 000 days back, less than 65535
     },
     0},
    {"typed_text_is_zero",
     "abc",
     {
         {"28 Feb 26", 0, true},
         {"01 Mar 26", 0, false},
     },
     1},
};

std::vector<user_record> records_of(const scan_case& c) {
    std::vector<user_record> records;
    int i = 0;
    for (const row& r : c.rows) {
        user_record rec = user_record().name("User " + std::to_string(i++)).city("Bath").calls(9).credit(r.credit);
        if (*r.last_on) rec.last_on(r.last_on);
        if (r.already_marked) rec.deleted();
        records.push_back(rec);
    }
    return records;
}

harness::run_options editor_today() {
    harness::run_options opts;
    opts.args = {"/si"};
    opts.faketime = today;
    return opts;
}

void answer_question(program& p, const std::string& days) {
    ASSERT_TRUE(p.wait_console("Command > "));
    p.key("o");
    ASSERT_TRUE(p.wait_console_at(24, 1, "Delete old users (y/n)? > "));
    p.key("y");
    ASSERT_TRUE(p.wait_console_at(24, 1, "Delete user how many days old > "));
    p.key(days + harness::enter);
}

void quit(program& p) {
    ASSERT_TRUE(p.wait_console("Command > "));
    p.key("q");
    p.key("y");
    EXPECT_TRUE(p.exits_with(0)) << p.report();
}

class old_users_scan : public ::testing::TestWithParam<scan_case> {};

TEST_P(old_users_scan, marks_exactly_the_old_users_with_no_credit) {
    const scan_case& c = GetParam();
    scratch_dir dir;
    std::vector<user_record> before = records_of(c);
    dir.write_user_bbs(before);

    program p(dir, editor_today());
    answer_question(p, c.days);
    ASSERT_TRUE(p.wait_console_at(24, 1, std::to_string(c.count) + " records marked as Deleted"));
    ASSERT_TRUE(p.wait_console("Command > "));

    // Only the mark changes in a marked record; last_on keeps its own bytes.
    std::vector<user_record> after = dir.read_user_bbs();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(std::string("last_on \"") + c.rows[i].last_on + "\"");
        user_record expected = before[i];
        if (c.rows[i].marked) expected.deleted();
        EXPECT_EQ(after[i], expected) << (c.rows[i].marked ? "marked" : "unmarked") << " expected";
    }
    quit(p);
}

INSTANTIATE_TEST_SUITE_P(old_users, old_users_scan, ::testing::ValuesIn(scan_cases),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(old_users, lines_and_their_colours) {
    scratch_dir dir;
    dir.write_user_bbs({user_record().name("Ann Smith").last_on("12 Mar 87")});
    program p(dir, editor_today());
    ASSERT_TRUE(p.wait_console("Command > "));
    p.key("O");
    ASSERT_TRUE(p.wait_console_at(24, 1, "Delete old users "));
    harness::cell question = p.console().at(24, 1);
    EXPECT_EQ(question.fg, 1);
    EXPECT_EQ(question.bg, 0);
    EXPECT_FALSE(question.bold);
    p.key("y");
    ASSERT_TRUE(p.wait_console_at(24, 1, "Delete user how many days old > "));
    EXPECT_EQ(p.console().at(24, 1).fg, 1);
    p.key("10" + harness::enter);
    ASSERT_TRUE(p.wait_console_at(24, 1, "1 records marked as Deleted"));
    // The waiting line carries the numbers 5, 1 and 33 as the colour sequence.
    EXPECT_TRUE(harness::contains(p.console().raw(), "\033[24;1H\033[5;1;33mPlease wait...                      "))
        << harness::escaped(p.console().raw());
    harness::cell count = p.console().at(24, 1);
    EXPECT_EQ(count.fg, 1);
    EXPECT_EQ(count.bg, 0);
    EXPECT_FALSE(count.bold);
    EXPECT_FALSE(count.blink);
    quit(p);
}

// The record shown before the scan is read again from the file and shown, with
// the mark the scan gave it.
TEST(old_users, shows_the_record_shown_before_again) {
    scratch_dir dir;
    dir.write_user_bbs({user_record().name("Ann Smith").last_on("28 Feb 26"),
                        user_record().name("Bob Jones").last_on("12 Mar 87")});
    program p(dir, editor_today());
    ASSERT_TRUE(p.wait_console("Command > "));
    p.key("+");
    ASSERT_TRUE(p.wait_console("Bob Jones"));
    ASSERT_FALSE(p.console().shows("DELETED ENTRY"));
    answer_question(p, "1000");
    ASSERT_TRUE(p.wait_console_at(24, 1, "1 records marked as Deleted"));
    ASSERT_TRUE(p.wait_console("Command > "));
    EXPECT_TRUE(p.console().shows("Bob Jones"));
    EXPECT_TRUE(p.console().shows("DELETED ENTRY")) << p.report();
    quit(p);
}

TEST(old_users, any_answer_but_yes_changes_nothing) {
    scratch_dir dir;
    dir.write_user_bbs({user_record().name("Ann Smith").last_on("12 Mar 87")});
    bytes old = dir.read_bytes("user.bbs");
    program p(dir, editor_today());
    ASSERT_TRUE(p.wait_console("Command > "));
    p.key("o");
    ASSERT_TRUE(p.wait_console("Delete old users (y/n)? > "));
    p.key("n");
    ASSERT_TRUE(p.wait_console("Command > "));
    p.settle();
    EXPECT_FALSE(p.console().shows("how many days"));
    EXPECT_EQ(dir.read_bytes("user.bbs"), old);
    quit(p);
}

}  // namespace
