// The editor beside another program that works on the same user.bbs: a purge
// by talvorin-users that puts a new file in place, and records appended by the
// BBS. Every command that reads or writes the file goes to the file the name
// holds now, and nothing is written into the old one (now user.bak).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "editor_support.h"
#include "harness/tool_run.h"

namespace {

using namespace editor_e2e;

const std::string users_tool = std::string(TALVORIN_TOOLS_DIR) + "/talvorin-users";

// Monday 15 June 2026, noon: Cy and Ed have not called for more than 30 days.
const std::string today = "2026-06-15 12:00:00";

user_record ann() { return user_record().name("Ann Smith").city("Dayton, OH").last_on("10 Jun 26  07:45:12a"); }
user_record bob() { return user_record().name("Bob Jones").city("Erie, PA").last_on("12 Jun 26").deleted(); }
user_record cy() { return user_record().name("Cy Young").city("Nome, AK").last_on("01 Jan 20  10:00:00a"); }
user_record dee() { return user_record().name("Dee Hall").city("Bath").last_on("14 Jun 26  09:00:00p"); }
user_record ed() { return user_record().name("Ed Moss").city("Leeds").last_on("01 Feb 21"); }

std::unique_ptr<program> start_at_noon(const scratch_dir& dir) {
    return start_editor(dir, {"/t", "/si"}, false, "@" + today);
}

void expect_shown(program& p, unsigned number, const std::string& name) {
    char label[16];
    std::snprintf(label, sizeof label, "Name[%5u]: ", number);
    EXPECT_EQ(p.console().text(1, 1, 13), label) << p.console().dump();
    EXPECT_EQ(p.console().text(1, 14, name.size()), name);
}

const std::string now_new = "user.bbs was replaced by another program; now showing the new file";
const std::string ends_at_3 = "user.bbs was replaced by another program; it ends at record 3";

struct replaced_case {
    const char* what;
    std::vector<std::string> before;  // commands before the purge
    std::vector<std::string> after;   // commands after it
    unsigned number;                  // the record shown then
    std::string name;
    std::string row_24;                // the line behind the prompt
    std::vector<user_record> in_file;  // user.bbs at the end
};

// Bob (deleted) is purged: Ann, Cy, Dee and Ed are records 0 to 3 of the new file.
const std::vector<user_record> purged = {ann(), cy(), dee(), ed()};

std::vector<replaced_case> replaced_cases() {
    return {
        {"O marks the new file", {"g2\r"}, {"oy30\r"}, 2, "Dee Hall", now_new,
         {ann(), cy().deleted(), dee(), ed().deleted()}},
        {"+", {"g2\r"}, {"+"}, 3, "Ed Moss", now_new, purged},
        {"-", {"g2\r"}, {"-"}, 1, "Cy Young", now_new, purged},
        {"E from a number the new file lacks", {"e"}, {"e"}, 3, "Ed Moss", ends_at_3, purged},
        {"+ from a number the new file lacks", {"e"}, {"+"}, 3, "Ed Moss", ends_at_3, purged},
        {"B", {"e"}, {"b"}, 0, "Ann Smith", ends_at_3, purged},
        {"G", {"g2\r"}, {"g1\r"}, 1, "Cy Young", now_new, purged},
        {"G past the new end", {"g2\r"}, {"g4\r"}, 2, "Dee Hall", "ERROR: No such record number", purged},
        {"F searches the new file", {"g2\r"}, {"fmoss\r"}, 3, "Ed Moss", now_new, purged},
        {"S saves nothing", {"g2\r", "nChanged\r"}, {"s"}, 2, "Changed",
         "Nothing saved: user.bbs was replaced; find the record again", purged},
        // After the refused save the next command goes to the new file too.
        {"S refused, then +", {"g2\r", "nChanged\r"}, {"s", "+"}, 3, "Ed Moss", now_new, purged},
        {"S refused, then -", {"g2\r", "nChanged\r"}, {"s", "-"}, 1, "Cy Young", now_new, purged},
        {"S refused, then S", {"g2\r", "nChanged\r"}, {"s", "s"}, 2, "Dee Hall", now_new, purged},
        {"S refused, then G", {"g2\r", "nChanged\r"}, {"s", "g0\r"}, 0, "Ann Smith", now_new, purged},
        {"S refused on a number the new file lacks, then +", {"e", "nChanged\r"}, {"s", "+"}, 3, "Ed Moss",
         ends_at_3, purged},
        {"S refused on a number the new file lacks, then -", {"e", "nChanged\r"}, {"s", "-"}, 2, "Dee Hall",
         ends_at_3, purged},
        {"S refused on a number the new file lacks, then S", {"e", "nChanged\r"}, {"s", "s"}, 3, "Ed Moss",
         ends_at_3, purged},
        {"S refused on a number the new file lacks, then G", {"e", "nChanged\r"}, {"s", "g1\r"}, 1,
         "Cy Young", ends_at_3, purged},
        // A name typed after the refusal is still the old file's record: S
        // shows the new file's and writes nothing.
        {"S refused, then N and S", {"g2\r", "nChanged\r"}, {"s", "nOther\r", "s"}, 2, "Dee Hall", now_new,
         purged},
        // Once the new file's record is shown, S saves it as ever.
        {"S refused, then S twice", {"g2\r", "nChanged\r"}, {"s", "s", "nDee Hill\r", "s"}, 2, "Dee Hill",
         "Saving Record", {ann(), cy(), dee().name("Dee Hill"), ed()}},
    };
}

TEST(FollowFile, AfterAPurgeByTheToolEveryCommandUsesTheNewFile) {
    for (const replaced_case& c : replaced_cases()) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write_user_bbs({ann(), bob(), cy(), dee(), ed()});
        const bytes old_bytes = dir.read_bytes("user.bbs");
        auto p = start_at_noon(dir);
        for (const std::string& keys : c.before) ASSERT_TRUE(command(*p, keys));

        harness::tool_result purge = harness::run_tool(users_tool, {"purge"}, dir.path());
        ASSERT_EQ(purge.code, 0) << purge.err;
        EXPECT_EQ(purge.out, "user.bbs: 1 record purged, 4 kept; the old file is user.bak\n");
        ASSERT_EQ(dir.read_bytes("user.bak"), old_bytes);

        for (const std::string& keys : c.after) ASSERT_TRUE(command(*p, keys));
        expect_shown(*p, c.number, c.name);
        EXPECT_TRUE(p->wait_console_at(24, 12, c.row_24));
        ASSERT_TRUE(quit(*p));
        EXPECT_EQ(dir.read_bytes("user.bak"), old_bytes) << "nothing written into the old file";
        EXPECT_EQ(dir.read_bytes("user.bbs"), harness::file_of(c.in_file));
    }
}

// & after the purge: the new record goes to the end of the new file, and row
// 24 tells of the replaced file without naming an end the record is beyond.
TEST(FollowFile, CreateAfterAPurgeByTheToolAddsToTheNewFile) {
    scratch_dir dir;
    dir.write_user_bbs({ann(), bob(), cy(), dee(), ed()});
    const bytes old_bytes = dir.read_bytes("user.bbs");
    auto p = start_at_noon(dir);
    ASSERT_TRUE(command(*p, "e"));
    harness::tool_result purge = harness::run_tool(users_tool, {"purge"}, dir.path());
    ASSERT_EQ(purge.code, 0) << purge.err;

    ASSERT_TRUE(command(*p, "&"));
    expect_shown(*p, 4, "New Record");
    EXPECT_TRUE(p->wait_console_at(24, 12, "user.bbs was replaced by another program; New Record added to it"));
    ASSERT_TRUE(quit(*p));
    EXPECT_EQ(dir.read_bytes("user.bak"), old_bytes) << "nothing written into the old file";
    auto records = dir.read_user_bbs();
    ASSERT_EQ(records.size(), 5u);
    for (size_t i = 0; i < purged.size(); ++i) EXPECT_EQ(records[i], purged[i]) << i;
    EXPECT_EQ(records[4].text(0, 36), "New Record");
}

struct appended_case {
    const char* what;
    std::vector<std::string> keys;
    unsigned number;
    std::string name;
    std::vector<user_record> in_file;
};

// Ann and Cy when the editor starts; the BBS appends Dee and Ed while it runs.
std::vector<appended_case> appended_cases() {
    return {
        {"E", {"e"}, 3, "Ed Moss", {ann(), cy(), dee(), ed()}},
        {"G", {"g3\r"}, 3, "Ed Moss", {ann(), cy(), dee(), ed()}},
        {"+ beyond the first count", {"g1\r", "+"}, 2, "Dee Hall", {ann(), cy(), dee(), ed()}},
        {"O", {"oy30\r"}, 0, "Ann Smith", {ann(), cy().deleted(), dee(), ed().deleted()}},
    };
}

TEST(FollowFile, RecordsAppendedByAnotherProgramAreReached) {
    for (const appended_case& c : appended_cases()) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write_user_bbs({ann(), cy()});
        auto p = start_at_noon(dir);
        // As the BBS adds a user: an append to the file the editor holds open.
        int fd = ::open(dir.file("user.bbs").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        const bytes more = harness::file_of({dee(), ed()});
        ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
        ASSERT_EQ(::close(fd), 0);

        for (const std::string& keys : c.keys) ASSERT_TRUE(command(*p, keys));
        expect_shown(*p, c.number, c.name);
        ASSERT_TRUE(quit(*p));
        EXPECT_EQ(dir.read_bytes("user.bbs"), harness::file_of(c.in_file));
    }
}

// user.bbs taken away while the editor runs (renamed, as by hand): the
// commands that use the file say why they cannot and write nothing into the
// file that was open; once a user.bbs is back they go on with it.
TEST(FollowFile, WhileUserBbsIsGoneNothingIsWritten) {
    scratch_dir dir;
    dir.write_user_bbs({ann(), cy()});
    const bytes old_bytes = dir.read_bytes("user.bbs");
    auto p = start_at_noon(dir);
    ASSERT_TRUE(command(*p, "g1\r"));
    ASSERT_EQ(::rename(dir.file("user.bbs").c_str(), dir.file("user.away").c_str()), 0);
    const std::string gone = "ERROR: Can't open user.bbs. No such file or directory";
    struct {
        std::string keys, row_24;
    } steps[] = {{"e", gone}, {"oy30\r", gone}, {"&", gone}, {"!y", gone},
                 {"s", "ERROR: Record not saved. No such file or directory"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.keys);
        ASSERT_TRUE(command(*p, step.keys));
        EXPECT_TRUE(p->wait_console_at(24, 12, step.row_24));
        expect_shown(*p, 1, "Cy Young");
    }
    dir.write_user_bbs({dee(), ed()});
    ASSERT_TRUE(command(*p, "e"));
    expect_shown(*p, 1, "Ed Moss");
    EXPECT_TRUE(p->wait_console_at(24, 12, now_new));
    ASSERT_TRUE(quit(*p));
    EXPECT_EQ(dir.read_bytes("user.away"), old_bytes);
    EXPECT_EQ(dir.read_bytes("user.bbs"), harness::file_of({dee(), ed()}));
    EXPECT_FALSE(dir.exists("user.bak")) << "no purge was made";
}

// A save refused while user.bbs is gone keeps the record's own file and the
// sysop's changes: with the same file back under its name, S writes them; with
// a new file there, S says so and writes nothing.
TEST(FollowFile, ASaveRefusedWhileUserBbsIsGoneWaitsForItsFile) {
    struct {
        const char* what;
        bool same_file_back;
        std::string row_24;
        std::vector<user_record> in_file;
    } cases[] = {
        {"the same file back", true, "Saving Record", {ann(), cy().name("Changed")}},
        {"a new file", false, "Nothing saved: user.bbs was replaced; find the record again", {dee(), ed()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write_user_bbs({ann(), cy()});
        auto p = start_at_noon(dir);
        ASSERT_TRUE(command(*p, "g1\r"));
        ASSERT_TRUE(command(*p, "nChanged\r"));
        ASSERT_EQ(::rename(dir.file("user.bbs").c_str(), dir.file("user.away").c_str()), 0);
        ASSERT_TRUE(command(*p, "s"));
        EXPECT_TRUE(p->wait_console_at(24, 12, "ERROR: Record not saved. No such file or directory"));
        if (c.same_file_back)
            ASSERT_EQ(::rename(dir.file("user.away").c_str(), dir.file("user.bbs").c_str()), 0);
        else
            dir.write_user_bbs({dee(), ed()});
        ASSERT_TRUE(command(*p, "s"));
        EXPECT_TRUE(p->wait_console_at(24, 12, c.row_24));
        expect_shown(*p, 1, "Changed");
        ASSERT_TRUE(quit(*p));
        EXPECT_EQ(dir.read_bytes("user.bbs"), harness::file_of(c.in_file));
    }
}

}  // namespace
