// talvorin-sample on real folders: a user file or caller's record already
// there is a real board's until --force says otherwise, and an option given
// twice is bad usage.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/tool_run.h"
#include "harness/traced_run.h"
#include "userfile/record.h"

namespace {

using harness::bytes;
using harness::scratch_dir;
using harness::user_record;

const std::string sample_tool = std::string(TALVORIN_TOOLS_DIR) + "/talvorin-sample";

std::vector<user_record> board_of(size_t n) {
    std::vector<user_record> out;
    for (size_t i = 0; i < n; ++i) out.push_back(user_record().name("Board User " + std::to_string(i)).calls(7));
    return out;
}

// Without --force nothing is written where either file is there (a link to
// nowhere counts), and the message names the file; the folder is as it was.
TEST(SampleTool, RefusesAFolderThatHoldsAUserFileAndWritesNothing) {
    struct refusal_case {
        const char* what;
        bool user_bbs, lastuser_bbs, dangling_link;
        const char* named;
    } cases[] = {
        {"user.bbs", true, false, false, "user.bbs"},
        {"lastuser.bbs", false, true, false, "lastuser.bbs"},
        {"both", true, true, false, "user.bbs"},
        {"user.bbs a link to nowhere", false, false, true, "user.bbs"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        if (c.user_bbs) dir.write_user_bbs(board_of(5000));
        if (c.lastuser_bbs) dir.write_bytes("lastuser.bbs", board_of(1)[0].to_bytes());
        if (c.dangling_link) {
            ASSERT_EQ(symlink("nowhere.bbs", dir.file("user.bbs").c_str()), 0);
        }
        const std::vector<std::string> names = dir.list();
        std::vector<bytes> contents;
        for (const std::string& n : names)
            if (!c.dangling_link) contents.push_back(dir.read_bytes(n));

        harness::tool_result r = harness::run_tool(sample_tool, {dir.path()});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "talvorin-sample: " + dir.file(c.named) +
                             " is already there; nothing written (--force writes over it)\n");
        EXPECT_EQ(dir.list(), names);
        for (size_t i = 0; i < contents.size(); ++i) EXPECT_EQ(dir.read_bytes(names[i]), contents[i]) << names[i];
    }
}

// --force writes the sample over both, a longer file shrinking to the dozen.
TEST(SampleTool, ForceWritesOverTheFilesThere) {
    scratch_dir dir;
    dir.write_user_bbs(board_of(5000));
    dir.write_bytes("lastuser.bbs", board_of(1)[0].to_bytes());
    // One day for both runs: the dates count back from it.
    const harness::env_list day = harness::faketime_env("2026-06-15 12:00:00");
    scratch_dir fresh;
    ASSERT_EQ(harness::run_tool(sample_tool, {fresh.path()}, "", "", day).code, 0);

    harness::tool_result r = harness::run_tool(sample_tool, {dir.path(), "--force"}, "", "", day);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read_bytes("user.bbs"), fresh.read_bytes("user.bbs"));
    EXPECT_EQ(dir.read_bytes("lastuser.bbs"), fresh.read_bytes("lastuser.bbs"));
    EXPECT_EQ(dir.read_bytes("user.bbs").size(), 12 * record_size);
}

// A file that could not be written (a full disk, by strace's fault injection)
// is taken back with the other one made: no half-made board that the next run
// would refuse as a real one.
TEST(SampleTool, AFailedWriteTakesBackWhatTheRunMade) {
    struct {
        const char* what;
        const char* inject;
        const char* says;
    } cases[] = {
        {"user.bbs", "write:error=ENOSPC:when=1", "user.bbs"},
        {"lastuser.bbs", "write:error=ENOSPC:when=2", "lastuser.bbs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        harness::tool_result r = harness::run_traced(sample_tool, {dir.path()}, {.injects = {c.inject}});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "talvorin-sample: cannot write " + dir.file(c.says) + ": No space left on device\n");
        EXPECT_TRUE(dir.list().empty()) << dir.list().size();
        harness::tool_result again = harness::run_tool(sample_tool, {dir.path()});
        EXPECT_EQ(again.code, 0) << again.err;
    }
}

// With --force each file is replaced by a synced new one renamed over it: a step
// failed or killed (strace's fault injection) leaves the old file whole, and the
// message says what each file holds. The next run finishes the work.
TEST(SampleTool, ForceLeavesTheOldFileWholeWhenAStepFails) {
    struct {
        const char* what;
        const char* inject;
        bool user_new;     // user.bbs holds the new sample afterwards, else the board's
        const char* said;  // "" when killed; else after the file's name, then what the files hold
        bool user_named;   // the message names user.bbs, else lastuser.bbs
    } cases[] = {
        {"user.bbs's write", "write:error=ENOSPC:when=1", false, "write", true},
        {"user.bbs's sync", "fsync:error=EIO:when=1", false, "sync", true},
        {"user.bbs's rename", "rename:error=EIO:when=1", false, "put", true},
        {"lastuser.bbs's write", "write:error=ENOSPC:when=2", true, "write", false},
        // The second sync is the folder's, after user.bbs took its name.
        {"lastuser.bbs's sync", "fsync:error=EIO:when=3", true, "sync", false},
        {"killed in user.bbs's write", "write:signal=SIGKILL:when=1", false, "", true},
        {"killed at lastuser.bbs's rename", "rename:signal=SIGKILL:when=2", true, "", false},
    };
    const harness::env_list day = harness::faketime_env("2026-06-15 12:00:00");
    scratch_dir fresh;
    ASSERT_EQ(harness::run_tool(sample_tool, {fresh.path()}, "", "", day).code, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write_user_bbs(board_of(50));
        dir.write_bytes("lastuser.bbs", board_of(1)[0].to_bytes());
        const bytes board = dir.read_bytes("user.bbs"), last = dir.read_bytes("lastuser.bbs");
        const std::string user_path = dir.file("user.bbs"), last_path = dir.file("lastuser.bbs");

        harness::tool_result r =
            harness::run_traced(sample_tool, {dir.path(), "--force"}, {.injects = {c.inject}}, "", "", day);
        EXPECT_EQ(dir.read_bytes("user.bbs"), c.user_new ? fresh.read_bytes("user.bbs") : board);
        EXPECT_EQ(dir.read_bytes("lastuser.bbs"), last);
        if (*c.said == '\0') {
            EXPECT_EQ(r.code, 128 + SIGKILL);
        } else {
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.out, "");
            const std::string reason = std::string(c.inject).find("ENOSPC") != std::string::npos
                                           ? "No space left on device"
                                           : "Input/output error";
            const std::string holds = c.user_new ? user_path + " holds the new sample, " + last_path + " is as it was"
                                                 : user_path + " and " + last_path + " are as they were";
            const std::string which = c.user_named ? user_path : last_path;
            const std::string what = std::string(c.said) == "put" ? "put the new " + which + " in place"
                                                                  : std::string(c.said) + " the new " + which;
            EXPECT_EQ(r.err, "talvorin-sample: cannot " + what + ": " + reason + "; " + holds + "\n");
            EXPECT_EQ(dir.list(), (std::vector<std::string>{"lastuser.bbs", "user.bbs"}));
        }
        harness::tool_result again = harness::run_tool(sample_tool, {dir.path(), "--force"}, "", "", day);
        EXPECT_EQ(again.code, 0) << again.err;
        EXPECT_EQ(dir.read_bytes("user.bbs"), fresh.read_bytes("user.bbs"));
        EXPECT_EQ(dir.read_bytes("lastuser.bbs"), fresh.read_bytes("lastuser.bbs"));
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"lastuser.bbs", "user.bbs"}));
    }
}

// An option given twice has no value that wins: bad usage, nothing made.
TEST(SampleTool, AnOptionGivenTwiceIsBadUsage) {
    scratch_dir dir;
    harness::tool_result r = harness::run_tool(sample_tool, {dir.file("board"), "--count", "3", "--count", "4"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("talvorin-sample: --count is given twice\nusage: talvorin-sample DIR", 0), 0u) << r.err;
    EXPECT_TRUE(dir.list().empty());
}

}  // namespace
