// What the editor does when USER.BBS will not take a write: nothing is reported
// as done that was not done, and row 24 names the system's reason. The program
// runs under a file-size limit (prlimit --fsize) below the records it writes.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "editor_support.h"

namespace {

using namespace editor_e2e;

enum { red = 1 };

const char* const prlimit_bin = "/usr/bin/prlimit";

// Row 24 as the program writes a message there, in the stored colours.
std::string message_at_24(const std::string& text) { return "\033[24;1H\033[0;31;40m" + text; }

// The editor under prlimit --fsize=limit, standard error kept apart.
std::unique_ptr<program> start_limited(const scratch_dir& dir, size_t limit) {
    harness::run_options opts;
    opts.binary = prlimit_bin;
    opts.args = {"--fsize=" + std::to_string(limit), harness::talvorin_binary(), "/si"};
    opts.stderr_pipe = true;
    auto p = std::make_unique<program>(dir, opts);
    EXPECT_TRUE(p->wait_console("Command > ", harness::scaled(harness::millis(8000))));
    return p;
}

user_record user(int i) { return user_record().name("User " + std::to_string(i)).city("Leeds").credit(100); }
user_record old_user(int i) { return user_record().name("Old " + std::to_string(i)).last_on("01 Jan 90  10:00:00a"); }

struct failed_write_case {
    const char* what;
    std::vector<user_record> records;
    size_t limit;                   // bytes the program may write up to
    std::vector<std::string> keys;  // commands, each ending at the prompt
    std::string head;               // the message, as written at (24, 1)
    std::string message;            // the whole message as it stays behind the prompt
    std::vector<std::string> also;  // more lines the commands showed
    std::vector<user_record> after;  // the file afterwards
};

std::vector<failed_write_case> failed_write_cases() {
    std::vector<user_record> eight;
    for (int i = 0; i < 8; ++i) eight.push_back(user(i));
    std::vector<user_record> eight_renamed = eight;
    eight_renamed[1].name("Changed");
    std::vector<user_record> olds = {old_user(0), user(1), old_user(2), old_user(3)};
    std::vector<user_record> olds_after = olds;
    olds_after[0].deleted();
    return {
        {"save beyond the limit", eight, 4 * record_size, {"g5\r", "nChanged\r", "s"},
         "\033[0;31;40mERROR: Record not saved. File too large", "ERROR: Record not saved. File too large",
         {message_at_24("Saving Record       ")}, eight},
        {"save below the limit", eight, 4 * record_size, {"g1\r", "nChanged\r", "s"}, "\033[0;31;40mSaving Record       ",
         "Saving Record       ", {}, eight_renamed},
        {"create at the end", eight, 8 * record_size, {"&"},
         "\033[5;31;40mError creating Record!\033[0;31;40m File too large", "Error creating Record! File too large",
         {message_at_24("Creating New Record  ")}, eight},
        {"old users marked beyond the limit", olds, 2 * record_size, {"oy30\r"},
         "\033[0;31;40mERROR: 2 marks not written. File too large", "ERROR: 2 marks not written. File too large",
         {"1 records marked as Deleted"}, olds_after},
    };
}

TEST(FileErrors, AWriteThatFailsIsShownWithItsReason) {
    if (::access(prlimit_bin, X_OK) != 0) GTEST_SKIP() << "no " << prlimit_bin;
    for (const auto& c : failed_write_cases()) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write_user_bbs(c.records);
        auto p = start_limited(dir, c.limit);
        size_t mark = p->console().raw().size();
        for (const std::string& keys : c.keys) ASSERT_TRUE(command(*p, keys));
        ASSERT_TRUE(p->wait_console_at(24, 12, c.message));
        p->settle();
        std::string out = since(p->console(), mark);
        EXPECT_NE(out.find("\033[24;1H" + c.head), std::string::npos) << harness::escaped(harness::to_bytes(out));
        for (const std::string& line : c.also)
            EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << harness::escaped(harness::to_bytes(out));
        harness::cell at = p->console().at(24, 12 + static_cast<int>(c.message.size()) - 1);
        EXPECT_EQ(at.fg, red);
        EXPECT_EQ(at.bg, 0);
        EXPECT_FALSE(at.blink) << "the reason is a plain message";
        EXPECT_TRUE(p->running()) << "SIGXFSZ must not end the program";
        ASSERT_TRUE(quit(*p));
        EXPECT_EQ(dir.read_bytes("user.bbs"), harness::file_of(c.after));
        bool failed = c.message.rfind("Saving", 0) != 0;
        EXPECT_EQ(harness::contains(p->stderr_bytes(), "Error writing record to file\n"), failed);
    }
}

// After a create that failed, S has no record of the file to write: the new
// record was never created.
TEST(FileErrors, SaveAfterAFailedCreateWritesNothing) {
    if (::access(prlimit_bin, X_OK) != 0) GTEST_SKIP() << "no " << prlimit_bin;
    scratch_dir dir;
    dir.write_user_bbs({user(0), user(1)});
    auto p = start_limited(dir, 2 * record_size);
    ASSERT_TRUE(command(*p, "&"));
    ASSERT_TRUE(command(*p, "s"));
    ASSERT_TRUE(p->wait_console_at(24, 12, "Nothing saved: the new record was not created"));
    ASSERT_TRUE(quit(*p));
    EXPECT_EQ(dir.read_bytes("user.bbs"), harness::file_of({user(0), user(1)}));
    EXPECT_EQ(harness::count_of(p->stderr_bytes(), "Error writing record to file\n"), 1u) << "only the create wrote";
}

}  // namespace
