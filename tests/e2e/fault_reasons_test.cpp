// The reason a tool gives for a failed step is the reason of that step: each
// case fails one system call on one file (strace -P counts only the calls on it)
// and expects its own errno's words, never a reason left by a later call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/tool_run.h"
#include "harness/traced_run.h"

namespace {

using harness::scratch_dir;
using harness::user_record;

const std::string tools_dir = TALVORIN_TOOLS_DIR;
user_record old_user(const std::string& name) { return user_record().name(name).last_on("01 Jan 90  10:00:00"); }

struct reason_case {
    const char* what;
    const char* tool;  // in the build's folder
    std::vector<std::string> args;
    std::vector<std::string> traced;  // the files or folders whose calls are counted and failed
    std::vector<std::string> injects;
    int code;
    const char* said;  // on standard error
    const char* kept = "user.bbs";  // the file whose bytes and mode stay as they were
    bool held = false;              // the test holds user.bbs open meanwhile, as a BBS would
};
void PrintTo(const reason_case& c, std::ostream* os) { *os << c.what; }

const reason_case reason_cases[] = {
    // Once made flags of -1 (O_APPEND, O_DIRECT) and failed the next read with EINVAL.
    {"the open's F_GETFL", "talvorin-users", {"list"}, {"user.bbs"}, {"fcntl:error=EIO:when=1"}, 1,
     "cannot open user.bbs: Input/output error"},
    // The sync's own reason, where the reason of the marks not written stood.
    {"mark-old: the marks' write, then the sync", "talvorin-users", {"mark-old", "30"}, {"user.bbs"},
     {"pwrite64:error=ENOSPC:when=1", "fsync:error=EIO:when=1"}, 1,
     "the marks may not have reached user.bbs: Input/output error"},
    // A name that could not be compared with the file was "another program's".
    {"purge: the locked file's fstat", "talvorin-users", {"purge"}, {"user.bbs"}, {"newfstatat:error=EIO:when=2"}, 1,
     "cannot open user.bbs: Input/output error; nothing written"},
    {"add: the appending descriptor's fstat", "talvorin-users", {"add", "name=Eve New"}, {"user.bbs"},
     {"newfstatat:error=EIO:when=8"}, 1, "cannot look at user.bbs: Input/output error; nothing added"},
    // The copy of the backup where links are refused: a failed read was "No space left on device".
    {"purge without links: the copy's read", "talvorin-users", {"purge"}, {"user.bbs"},
     {"link:error=EPERM", "read:error=EIO:when=3"}, 30, "cannot copy user.bbs for its backup: Input/output error"},
    // The reason of the backup's close, which ran between the failed read and the message.
    {"restore --dry-run: the read, then a close", "talvorin-users", {"restore", "--dry-run"}, {"user.bbs", "user.bak"},
     {"pread64:error=EIO:when=1", "close:error=EREMOTEIO"}, 1, "cannot read user.bbs: Input/output error"},
    // Waiting for another holder to close the file: a failed resolve or read was "it changed".
    {"purge --wait: the resolve in the wait", "talvorin-users", {"purge", "--wait", "1"}, {"user.bbs"},
     {"readlink:error=EIO:when=2"}, 1, "cannot find the file user.bbs names: Input/output error; nothing written",
     "user.bbs", true},
    {"restore --wait: the read in the wait", "talvorin-users", {"restore", "--wait", "1"}, {"user.bbs"},
     {"pread64:error=EIO:when=3"}, 1, "cannot read user.bbs: Input/output error; nothing written", "user.bbs", true},
    // Any failed F_GETFL was "it is closed".
    {"import: the export's F_GETFL", "talvorin-users", {"import", "in.json"}, {"in.json"}, {"fcntl:error=EIO:when=1"}, 1,
     "cannot read in.json: Input/output error; nothing written"},
    // A failed fstat was "not a regular file".
    {"talvorin-colors: the program's fstat", "talvorin-colors", {"prog"}, {"prog"},
     {"fstat:error=EIO:when=1", "newfstatat:error=EIO:when=1"}, 1, "cannot read prog: Input/output error"},
    // The purge is done; the warning on the folder's last sync once had no reason.
    {"purge: the folder's sync after the rename", "talvorin-users", {"purge"}, {"."}, {"fsync:error=EIO:when=2"}, 0,
     "the folder could not be synced (Input/output error)", "in.json"},
    // A failed stat of the folder was "not a folder".
    {"talvorin-sample: the folder's stat", "talvorin-sample", {"sd"}, {"sd"}, {"newfstatat:error=EIO:when=2"}, 1,
     "cannot look at sd: Input/output error"},
    // A name that said ENOENT at the open and names a file at the replace: the file
    // appeared meanwhile, unlocked; it was made the backup and said "not there".
    {"restore: the open of the file that appears", "talvorin-users", {"restore"}, {"user.bbs"},
     {"openat:error=ENOENT:when=1"}, 1, "user.bbs appeared while the new one was written; it was not replaced"},
    {"restore: the open's F_GETFL, then it appears", "talvorin-users", {"restore"}, {"user.bbs"},
     {"fcntl:error=ENOENT:when=1"}, 1, "user.bbs appeared while the new one was written; it was not replaced"},
    // The program's name gone before the replace: a new file without the execute bit was made.
    {"talvorin-colors: the program gone before the replace", "talvorin-colors", {"prog", "bold=3"}, {"prog"},
     {"newfstatat:error=ENOENT:when=3"}, 1, "prog is no longer there (removed or renamed meanwhile); nothing changed",
     "prog"},
};

class fault_reason : public ::testing::TestWithParam<reason_case> {};

TEST_P(fault_reason, names_the_failed_calls_own_reason) {
    if (!harness::can_trace()) GTEST_SKIP() << "strace cannot trace here";
    const reason_case& c = GetParam();
    scratch_dir dir;
    dir.write_user_bbs(
        {user_record().name("Ann Credit").credit(100), old_user("Bob Old"), old_user("Cy Old"), old_user("Dee Gone").deleted()});
    ASSERT_EQ(harness::run_tool(tools_dir + "/talvorin-users", {"export", "-o", "in.json"}, dir.path()).code, 0);
    dir.write_bytes("user.bak", harness::file_of({user_record().name("Ann Credit").credit(100)}));
    if (c.traced[0] == "prog") std::filesystem::copy_file(TALVORIN_BIN, dir.file("prog"));
    if (c.traced[0] == "sd") std::filesystem::create_directory(dir.file("sd"));
    // Every case leaves its kept file as it was: most fail before it changes.
    const harness::bytes before = dir.read_bytes(c.kept);
    struct stat was {};
    ASSERT_EQ(::stat(dir.file(c.kept).c_str(), &was), 0);

    // The test is another process, whatever its name: the tool's look in /proc finds it.
    const int holder = c.held ? ::open(dir.file("user.bbs").c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (c.held) {
        ASSERT_GE(holder, 0);
    }

    harness::tool_result r =
        harness::run_traced(tools_dir + "/" + c.tool, c.args, {.injects = c.injects, .paths = c.traced}, dir.path());
    if (holder >= 0) ::close(holder);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(dir.read_bytes(c.kept), before);
    struct stat now {};
    ASSERT_EQ(::stat(dir.file(c.kept).c_str(), &now), 0);
    EXPECT_EQ(now.st_mode, was.st_mode);
}

std::string case_name(std::string name) {
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(steps, fault_reason, ::testing::ValuesIn(reason_cases),
                         [](const auto& info) { return case_name(info.param.what); });

// The temporary's sync fails, then its removal: the temporary stays beside the
// file, and the tool names it with the removal's reason. (The calls are failed on
// every file, the temporary's name being unknown before; the sanitizers' runtime
// writes a probe of its own, so no write is failed.)
struct left_case {
    const char* what;
    const char* tool;
    std::vector<std::string> args;
    int code;
    const char* said;  // the failure, before the warning
    const char* kept;  // the file that stays as it was
};
void PrintTo(const left_case& c, std::ostream* os) { *os << c.what; }

const left_case left_cases[] = {
    {"talvorin-colors", "talvorin-colors", {"prog", "bold=3"}, 1, "cannot sync the new file", "prog"},
    {"export -o", "talvorin-users", {"export", "-o", "out.json"}, 1, "cannot write out.json: Input/output error",
     "user.bbs"},
    {"import", "talvorin-users", {"import", "--force", "in.json"}, 1,
     "Input/output error; user.bbs and user.bak not changed", "user.bbs"},
    {"purge", "talvorin-users", {"purge"}, 30, "nothing purged, user.bbs and user.bak as they were", "user.bbs"},
};

class temporary_left : public ::testing::TestWithParam<left_case> {};

TEST_P(temporary_left, is_named_with_the_reason) {
    if (!harness::can_trace()) GTEST_SKIP() << "strace cannot trace here";
    const left_case& c = GetParam();
    scratch_dir dir;
    dir.write_user_bbs({user_record().name("Ann Credit").credit(100), old_user("Bob Old")});
    ASSERT_EQ(harness::run_tool(tools_dir + "/talvorin-users", {"export", "-o", "in.json"}, dir.path()).code, 0);
    // The import has a change to make, and the purge a deleted record to leave out.
    dir.write_user_bbs({user_record().name("Ann Credit").credit(7), old_user("Bob Old").deleted()});
    std::filesystem::copy_file(TALVORIN_BIN, dir.file("prog"));
    const harness::bytes before = dir.read_bytes(c.kept);

    harness::tool_result r = harness::run_traced(
        tools_dir + "/" + c.tool, c.args, {.injects = {"fsync:error=EIO:when=1", "unlink:error=EIO"}}, dir.path());
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(dir.read_bytes(c.kept), before);

    std::vector<std::string> temps;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        std::string name = e.path().filename().string();
        if (name[0] == '.' && name.find(".talvorin-") != std::string::npos) temps.push_back(name);
    }
    ASSERT_EQ(temps.size(), 1u) << r.err;
    EXPECT_NE(r.err.find("warning: " + dir.path() + "/" + temps[0] + " could not be removed: Input/output error"),
              std::string::npos)
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(removal_fails, temporary_left, ::testing::ValuesIn(left_cases),
                         [](const auto& info) { return case_name(info.param.what); });

// The folder's sync after the old file got its second name fails, then every
// removal: that name stays beside the temporary, and both are named with the
// reason; the next purge clears them and keeps the backup as it was.
TEST(FaultReasons, AnOldFilesSecondNameLeftIsNamedAndClearedNextTime) {
    if (!harness::can_trace()) GTEST_SKIP() << "strace cannot trace here";
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"purge"}, std::vector<std::string>{"import", "--force", "in.json"}}) {
        SCOPED_TRACE(command[0]);
        scratch_dir dir;
        dir.write_user_bbs({user_record().name("Ann Credit").credit(100), old_user("Bob Old")});
        ASSERT_EQ(harness::run_tool(tools_dir + "/talvorin-users", {"export", "-o", "in.json"}, dir.path()).code, 0);
        dir.write_user_bbs({user_record().name("Ann Credit").credit(7), old_user("Bob Old").deleted()});
        const harness::bytes before = dir.read_bytes("user.bbs");
        harness::tool_result r = harness::run_traced(
            tools_dir + "/talvorin-users", command, {.injects = {"fsync:error=EIO:when=2", "unlink:error=EIO"}},
            dir.path());
        EXPECT_NE(r.code, 0) << r.err;
        EXPECT_EQ(dir.read_bytes("user.bbs"), before);
        std::string pending;
        for (const std::string& name : dir.list())
            if (name.find(".talvorin-bak-") != std::string::npos) pending = name;
        ASSERT_NE(pending, "") << r.err;
        EXPECT_NE(r.err.find("warning: " + dir.path() + "/" + pending +
                             " (a second name of the old file) could not be removed: Input/output error"),
                  std::string::npos)
            << r.err;
        ASSERT_EQ(harness::run_tool(tools_dir + "/talvorin-users", {"purge"}, dir.path()).code, 0);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.json", "user.bak", "user.bbs"}));
    }
}

}  // namespace
