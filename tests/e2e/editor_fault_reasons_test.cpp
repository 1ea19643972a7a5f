// The reason the editor gives on row 24 for a failed step is that step's own:
// each case runs the built editor under strace, fails one system call (on
// user.bbs alone where -P names it) and expects its errno's words, with the
// file left as the message says.
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "editor_support.h"
#include "harness/harness.h"
#include "harness/tool_run.h"

namespace {

using namespace editor_e2e;

const char strace_bin[] = "/usr/bin/strace";

bool have_strace() {
    static const bool can = access(strace_bin, X_OK) == 0 &&
                            harness::run_tool(strace_bin, {"-f", "-qq", "-o", "/dev/null", "--", "/bin/true"}).code == 0;
    return can;
}

user_record old_user(const std::string& name) { return user_record().name(name).last_on("01 Jan 90  10:00:00"); }

// What the file holds after the command.
enum class after { unchanged, one_more_record, purged };

struct fault_case {
    const char* what;
    std::vector<std::string> traced;  // -P and its path, or nothing: every call counts
    std::string inject;
    std::string keys;  // typed at the first prompt, up to the prompt after the command
    const char* said;  // on row 24
    after file;
};
void PrintTo(const fault_case& c, std::ostream* os) { *os << c.what; }

const std::vector<std::string> on_user_bbs = {"-P", "user.bbs"};

// The counts are those of the calls on user.bbs from the start: two fstats at the
// open, then S's look (fstat, stat), then its look under the record's lock.
const fault_case fault_cases[] = {
    // Once said nothing at all: the look under the lock failed and was taken for
    // a replacement that the next look did not find.
    {"S: the fstat under the record's lock", on_user_bbs, "newfstatat:error=EIO:when=5", "nXavier Test\rs",
     "ERROR: Record not saved. Input/output error", after::unchanged},
    {"S: the name's stat under the record's lock", on_user_bbs, "newfstatat:error=ENAMETOOLONG:when=6",
     "nXavier Test\rs", "ERROR: Record not saved. File name too long", after::unchanged},
    // Once "user.bbs was replaced", while nothing had replaced it.
    {"S: the look before the lock", on_user_bbs, "newfstatat:error=EIO:when=3", "nXavier Test\rs",
     "ERROR: Record not saved. Input/output error", after::unchanged},
    {"&: the look before the lock", on_user_bbs, "newfstatat:error=EIO:when=3", "&",
     "Error creating Record! Input/output error", after::unchanged},
    {"&: the name's stat under the lock", on_user_bbs, "newfstatat:error=ENAMETOOLONG:when=6", "&",
     "Error creating Record! File name too long", after::unchanged},
    {"O: the look before the lock", on_user_bbs, "newfstatat:error=EIO:when=3", "oy30\r",
     "ERROR: No users marked. Input/output error", after::unchanged},
    // Once "0 records marked": the count under the lock failed and the scan went through none.
    {"O: the count under the lock", on_user_bbs, "newfstatat:error=EIO:when=7", "oy30\r",
     "ERROR: No users marked. Input/output error", after::unchanged},
    {"!: the look before the purge", on_user_bbs, "newfstatat:error=EIO:when=3", "!y",
     "ERROR: Nothing purged. Input/output error", after::unchanged},
    // The record was made; once only the read's failure was said.
    {"&: the read after the append", on_user_bbs, "read:error=EIO:when=2", "&",
     "Record created. ERROR: Error reading file. Input/output error", after::one_more_record},
    {"&: the seek after the append", on_user_bbs, "lseek:error=EIO:when=3", "&",
     "Record created. ERROR: Error reading file. Input/output error", after::one_more_record},
    // The purge was done; these steps after it once had no reason.
    {"!: the folder's sync", {}, "fsync:error=EIO:when=3", "!y", "Error syncing the folder after purge: Input/output error",
     after::purged},
    {"!: the backup's rename", {}, "rename:error=EROFS:when=2", "!y",
     "Error renaming the backup: Read-only file system; no new user.bak", after::purged},
};

class EditorFaultReasons : public ::testing::TestWithParam<fault_case> {};

TEST_P(EditorFaultReasons, SaysTheStepsOwnReason) {
    if (!have_strace()) GTEST_SKIP() << "strace cannot trace here";
    const fault_case& c = GetParam();
    scratch_dir dir;
    dir.write_user_bbs({old_user("Ann Able"), old_user("Bob Brown").deleted(), user_record().name("Cy Clay")});
    const bytes before = dir.read_bytes("user.bbs");

    harness::run_options opts;
    opts.binary = strace_bin;
    opts.args = {"-f", "-qq", "-o", "/dev/null"};
    opts.args.insert(opts.args.end(), c.traced.begin(), c.traced.end());
    for (const std::string& a : {std::string("-e"), "inject=" + c.inject, std::string("--"),
                                 std::string(harness::talvorin_binary()), std::string("/si")})
        opts.args.push_back(a);
    // The leak check of a sanitizer build cannot run under ptrace.
    const char* asan = std::getenv("ASAN_OPTIONS");
    opts.env = {{"ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0"}};
    program p(dir, opts);
    ASSERT_TRUE(p.wait_console("Command > ", harness::scaled(harness::millis(8000)))) << p.report();
    p.key(c.keys);
    EXPECT_TRUE(p.wait_console(c.said)) << p.report();
    ASSERT_TRUE(p.wait_console("Command > "));

    const bytes now = dir.read_bytes("user.bbs");
    switch (c.file) {
        case after::unchanged:
            EXPECT_EQ(now, before);
            break;
        case after::one_more_record:
            ASSERT_EQ(now.size(), before.size() + 180);
            EXPECT_EQ(bytes(now.begin(), now.begin() + static_cast<long>(before.size())), before);
            EXPECT_EQ(std::string(now.begin() + static_cast<long>(before.size()),
                                  now.begin() + static_cast<long>(before.size()) + 10),
                      "New Record");
            break;
        case after::purged:
            EXPECT_EQ(now.size(), before.size() - 180);
            break;
    }
    EXPECT_TRUE(quit(p));
}

INSTANTIATE_TEST_SUITE_P(Steps, EditorFaultReasons, ::testing::ValuesIn(fault_cases),
                         [](const ::testing::TestParamInfo<fault_case>& info) {
                             return "case" + std::to_string(info.index);
                         });

}  // namespace
