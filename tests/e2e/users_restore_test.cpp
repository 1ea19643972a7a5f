// talvorin-users restore on real files: user.bbs put back from user.bak by the
// safe replace, the file it replaced kept as user.bak, so that a second restore
// undoes the first; its refusals, its dry run, and every failure and kill of
// its replace under strace.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "harness/tool_run.h"
#include "harness/traced_run.h"

namespace {

using harness::bytes;
using harness::scratch_dir;
using harness::user_record;

const std::string users_tool = std::string(TALVORIN_TOOLS_DIR) + "/talvorin-users";

user_record live(const std::string& name) { return user_record().name(name).city("Leeds, UK").calls(4); }
user_record gone(const std::string& name) { return live(name).deleted(); }

harness::tool_result users(const scratch_dir& dir, const std::vector<std::string>& args) {
    return harness::run_tool(users_tool, args, dir.path());
}

using harness::file_state;
using harness::inode_of;
using harness::state_of;

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::vector<std::string> two_files = {"user.bak", "user.bbs"};

// A board after a night's purge: user.bak the file before it, user.bbs purged,
// and then one record changed by the BBS, which a restore undoes as well.
struct purged_board {
    scratch_dir dir;
    bytes before_purge, after;  // user.bak's bytes and user.bbs's
    purged_board() {
        dir.write_user_bbs({live("Ann One"), gone("Bob Two"), live("Cy Three").credit(5)});
        before_purge = dir.read_bytes("user.bbs");
        harness::tool_result p = users(dir, {"purge"});
        EXPECT_EQ(p.code, 0) << p.err;
        // The BBS: Cy Three calls once more after the purge.
        dir.write_user_bbs({live("Ann One"), live("Cy Three").credit(5).calls(5)});
        after = dir.read_bytes("user.bbs");
        EXPECT_EQ(dir.read_bytes("user.bak"), before_purge);
    }
};

// ---- Twice ------------------------------------------------------------------------------------

// After a purge and after an import: the first restore gives back the file
// before it and keeps the file it replaced as user.bak; the second undoes the
// first, both files byte for byte, each a file of its own.
TEST(UsersRestore, ASecondRestoreUndoesTheFirst) {
    struct {
        const char* what;
        std::vector<std::string> night;  // what ran before the restore
    } cases[] = {
        {"after a purge", {"purge"}},
        {"after an import", {"import", "--force", "in.json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir, input;
        dir.write_user_bbs({live("Ann One"), gone("Bob Two"), live("Cy Three").credit(5)});
        ASSERT_EQ(users(dir, {"export", "-o", input.file("in.json")}).code, 0);
        // The import's export: Bob Two left out, Ann One renamed.
        harness::tool_result j = harness::run_tool(
            "/usr/bin/jq", {"-c", "del(.[1]) | .[0].name = \"Ann Uno\"", input.file("in.json")});
        ASSERT_EQ(j.code, 0) << j.err;
        input.write_bytes("in.json", harness::to_bytes(j.out));
        std::vector<std::string> night = c.night;
        if (night[0] == "import") night.back() = input.file("in.json");
        const bytes before = dir.read_bytes("user.bbs");
        harness::tool_result n = users(dir, night);
        ASSERT_EQ(n.code, 0) << n.err;
        const bytes after = dir.read_bytes("user.bbs");
        ASSERT_NE(after, before);
        ASSERT_EQ(dir.read_bytes("user.bak"), before);

        harness::tool_result first = users(dir, {"restore"});
        EXPECT_EQ(first.code, 0) << first.err;
        EXPECT_EQ(first.err, "");
        EXPECT_TRUE(holds(first.out, "user.bbs: 3 records written; the old file is user.bak\n")) << first.out;
        EXPECT_TRUE(holds(first.out, "user.bbs: restored from user.bak")) << first.out;
        EXPECT_EQ(dir.read_bytes("user.bbs"), before);
        EXPECT_EQ(dir.read_bytes("user.bak"), after);
        EXPECT_NE(inode_of(dir, "user.bbs"), inode_of(dir, "user.bak"));
        EXPECT_EQ(dir.list(), two_files);

        harness::tool_result second = users(dir, {"restore"});
        EXPECT_EQ(second.code, 0) << second.err;
        EXPECT_EQ(dir.read_bytes("user.bbs"), after);
        EXPECT_EQ(dir.read_bytes("user.bak"), before);
        EXPECT_NE(inode_of(dir, "user.bbs"), inode_of(dir, "user.bak"));
        EXPECT_EQ(dir.list(), two_files);
    }
}

// The counts say what the restore undid, the BBS's change since the purge with it.
TEST(UsersRestore, SaysWhatItUndid) {
    purged_board b;
    harness::tool_result r = users(b.dir, {"restore"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "user.bbs: 3 records written; the old file is user.bak\n"
              "user.bbs: restored from user.bak, undoing what changed since the backup (0 records removed, 1 added, "
              "1 changed, 1 the same); user.bak now holds the file before the restore, so a second restore undoes "
              "this one\n");
    EXPECT_EQ(b.dir.read_bytes("user.bbs"), b.before_purge);
    EXPECT_EQ(b.dir.read_bytes("user.bak"), b.after);
}

// A partial record at the end of user.bbs goes into the new user.bak, which a
// restore then refuses: the line must not promise that a second one undoes this.
TEST(UsersRestore, APartialRecordInTheFileIsNotPromisedBack) {
    purged_board b;
    bytes partial = b.after;
    partial.insert(partial.end(), 50, 0x41);
    b.dir.write_bytes("user.bbs", partial);
    harness::tool_result r = users(b.dir, {"restore"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(holds(r.err, "a partial record of 50 bytes at the end of user.bbs")) << r.err;
    EXPECT_TRUE(holds(r.out, "user.bak now holds the file before the restore with its partial record, so a restore "
                             "cannot undo this one\n"))
        << r.out;
    EXPECT_FALSE(holds(r.out, "a second restore undoes")) << r.out;
    EXPECT_EQ(b.dir.read_bytes("user.bbs"), b.before_purge);
    EXPECT_EQ(b.dir.read_bytes("user.bak"), partial);

    harness::tool_result again = users(b.dir, {"restore"});
    EXPECT_EQ(again.code, 1) << again.out;
    EXPECT_TRUE(holds(again.err, "user.bak is not a file of whole records")) << again.err;
}

// --file NAME restores from NAME.bak, as the purge of NAME made it.
TEST(UsersRestore, AnotherFileRestoresFromItsOwnBackup) {
    scratch_dir dir;
    dir.write_bytes("board.dat", harness::file_of({live("Ann One"), gone("Bob Two")}));
    dir.write_bytes("user.bak", harness::file_of({live("Not Ours")}));
    const bytes before = dir.read_bytes("board.dat");
    const file_state other = state_of(dir, "user.bak");
    ASSERT_EQ(users(dir, {"--file", "board.dat", "purge"}).code, 0);
    const bytes after = dir.read_bytes("board.dat");
    harness::tool_result r = users(dir, {"--file", "board.dat", "restore"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(dir.read_bytes("board.dat"), before);
    EXPECT_EQ(dir.read_bytes("board.dat.bak"), after);
    EXPECT_EQ(state_of(dir, "user.bak"), other);
}

// Without user.bbs (removed by mistake) the restore makes it from user.bak,
// which stays.
TEST(UsersRestore, AMissingFileIsMadeFromTheBackup) {
    scratch_dir dir;
    dir.write_bytes("user.bak", harness::file_of({live("Ann One")}));
    const file_state bak = state_of(dir, "user.bak");
    harness::tool_result r = users(dir, {"restore"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(holds(r.out, "user.bbs was not there; made from user.bak, which stays as it was")) << r.out;
    EXPECT_EQ(dir.read_bytes("user.bbs"), bak.content);
    EXPECT_EQ(state_of(dir, "user.bak"), bak);
}

// ---- Refusals ---------------------------------------------------------------------------------

// Each refusal, for the restore and its dry run alike: exit 1, the reason, and
// both files as they were, inode and all, nothing beside them.
TEST(UsersRestore, RefusesABackupItCannotRestoreFrom) {
    struct refusal {
        const char* what;
        void (*make)(const scratch_dir&);
        const char* said;
    } cases[] = {
        {"no user.bak", [](const scratch_dir&) {}, "user.bak is not there"},
        {"a folder", [](const scratch_dir& d) { ASSERT_EQ(mkdir(d.file("user.bak").c_str(), 0755), 0); },
         "user.bak is a folder, not a backup"},
        {"a named pipe", [](const scratch_dir& d) { ASSERT_EQ(mkfifo(d.file("user.bak").c_str(), 0644), 0); },
         "user.bak is a named pipe, not a backup"},
        {"a symbolic link to a file of whole records",
         [](const scratch_dir& d) {
             d.write_bytes("elsewhere", harness::file_of({live("Ann One")}));
             ASSERT_EQ(symlink("elsewhere", d.file("user.bak").c_str()), 0);
         },
         "user.bak is a symbolic link, not a backup"},
        {"a partial record at its end",
         [](const scratch_dir& d) {
             bytes b = harness::file_of({live("Ann One")});
             b.push_back(0);
             d.write_bytes("user.bak", b);
         },
         "user.bak is not a file of whole records: 181 bytes, a partial record of 1 bytes at its end"},
        {"less than a record", [](const scratch_dir& d) { d.write_bytes("user.bak", bytes(100, 'x')); },
         "user.bak is not a file of whole records: 100 bytes"},
        {"the same file as user.bbs",
         [](const scratch_dir& d) { ASSERT_EQ(link(d.file("user.bbs").c_str(), d.file("user.bak").c_str()), 0); },
         "user.bak is the same file as user.bbs (two names of one file), so it is no backup to restore from"},
    };
    for (const refusal& c : cases) {
        for (bool dry : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (dry ? ", --dry-run" : ""));
            scratch_dir dir;
            dir.write_user_bbs({live("Ann One"), live("Bob Two")});
            c.make(dir);
            const std::vector<std::string> names = dir.list();
            const file_state bbs = state_of(dir, "user.bbs");
            struct stat bak_before {};
            (void)lstat(dir.file("user.bak").c_str(), &bak_before);
            std::vector<std::string> args = {"restore"};
            if (dry) args.push_back("--dry-run");
            harness::tool_result r = users(dir, args);
            EXPECT_EQ(r.code, 1) << r.out << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(holds(r.err, c.said)) << r.err;
            EXPECT_TRUE(holds(r.err, "nothing written")) << r.err;
            EXPECT_EQ(state_of(dir, "user.bbs"), bbs);
            struct stat bak_after {};
            (void)lstat(dir.file("user.bak").c_str(), &bak_after);
            EXPECT_EQ(bak_after.st_ino, bak_before.st_ino);
            EXPECT_EQ(bak_after.st_mtime, bak_before.st_mtime);
            EXPECT_EQ(dir.list(), names);
        }
    }
}

// The same bytes in both: said, and nothing is touched (the backup of the
// night before is worth more than a copy of the file).
TEST(UsersRestore, TheSameBytesChangeNothing) {
    for (bool dry : {false, true}) {
        SCOPED_TRACE(dry ? "--dry-run" : "restore");
        scratch_dir dir;
        dir.write_user_bbs({live("Ann One"), live("Bob Two")});
        dir.write_bytes("user.bak", dir.read_bytes("user.bbs"));
        const file_state bbs = state_of(dir, "user.bbs"), bak = state_of(dir, "user.bak");
        std::vector<std::string> args = {"restore"};
        if (dry) args.push_back("--dry-run");
        harness::tool_result r = users(dir, args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, dry ? "user.bbs and user.bak hold the same bytes (2 records); nothing to restore; nothing "
                               "written (dry run)\n"
                             : "user.bbs and user.bak hold the same bytes (2 records); nothing to restore; both left "
                               "as they were\n");
        EXPECT_EQ(state_of(dir, "user.bbs"), bbs);
        EXPECT_EQ(state_of(dir, "user.bak"), bak);
        EXPECT_EQ(dir.list(), two_files);
    }
}

// ---- The dry run ------------------------------------------------------------------------------

// The diff from user.bbs as it is to user.bak, and the counts of what the
// restore would undo; nothing written.
TEST(UsersRestore, ADryRunShowsTheDiffAndWritesNothing) {
    purged_board b;
    const file_state bbs = state_of(b.dir, "user.bbs"), bak = state_of(b.dir, "user.bak");
    harness::tool_result r = users(b.dir, {"restore", "--dry-run"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "--- user.bbs: 2 records\n"
              "+++ user.bak: 3 records\n"
              "added record 1: Bob Two\n"
              "changed record 1 (now 2): Cy Three\n"
              "  calls: 5 -> 4\n"
              "0 removed, 1 added, 1 changed, 1 the same\n"
              "user.bbs: a restore from user.bak would undo what changed since the backup (0 records removed, 1 "
              "added, 1 changed, 1 the same); nothing written (dry run)\n");
    // It is diff's own text, the other way round.
    harness::tool_result d = users(b.dir, {"diff", "user.bbs", "user.bak"});
    EXPECT_EQ(d.code, 1);
    EXPECT_EQ(r.out.rfind(d.out, 0), 0u) << d.out;
    EXPECT_EQ(state_of(b.dir, "user.bbs"), bbs);
    EXPECT_EQ(state_of(b.dir, "user.bak"), bak);
    EXPECT_EQ(b.dir.list(), two_files);
}

// A write that fails (a file size limit stands in for a full disk): exit 1,
// both files as they were, no temporary file left.
TEST(UsersRestore, AFailedWriteLeavesBothFilesAsTheyWere) {
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
    purged_board b;
    const file_state bbs = state_of(b.dir, "user.bbs"), bak = state_of(b.dir, "user.bak");
    harness::tool_result r =
        harness::run_tool("/usr/bin/prlimit", {"--fsize=200", users_tool, "restore"}, b.dir.path());
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_TRUE(holds(r.err, "File too large; user.bbs and user.bak not changed")) << r.err;
    EXPECT_EQ(state_of(b.dir, "user.bbs"), bbs);
    EXPECT_EQ(state_of(b.dir, "user.bak"), bak);
    EXPECT_EQ(b.dir.list(), two_files);
}

// ---- Beside other programs --------------------------------------------------------------------

// A record lock that the BBS gives back after a second: refused at once
// without --wait, restored after it with.
TEST(UsersRestore, WaitsForARecordLock) {
    purged_board b;
    const file_state bbs = state_of(b.dir, "user.bbs"), bak = state_of(b.dir, "user.bak");
    {
        harness::held_lock lock(b.dir.file("user.bbs"), 180, 180);
        harness::tool_result r = users(b.dir, {"restore"});
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_TRUE(holds(r.err, "user.bbs is locked by another program")) << r.err;
        EXPECT_EQ(state_of(b.dir, "user.bbs"), bbs);
        EXPECT_EQ(state_of(b.dir, "user.bak"), bak);
    }
    harness::held_lock lock(b.dir.file("user.bbs"), 180, 180);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        lock.release();
    });
    auto start = std::chrono::steady_clock::now();
    harness::tool_result r = users(b.dir, {"restore", "--wait", "60"});
    auto took = std::chrono::steady_clock::now() - start;
    release.join();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_GE(took, std::chrono::milliseconds(900)) << "it did not meet the lock";
    EXPECT_EQ(b.dir.read_bytes("user.bbs"), b.before_purge);
    EXPECT_EQ(b.dir.read_bytes("user.bak"), b.after);
}

// A process that holds user.bbs open (a BBS) would go on writing into the old
// file: refused, naming it, unless --force.
TEST(UsersRestore, AFileHeldOpenElsewhereIsRestoredOnlyWithForce) {
    purged_board b;
    scratch_dir bin;
    std::filesystem::copy_file("/bin/sleep", bin.file("bbsprog"));
    std::filesystem::permissions(bin.file("bbsprog"), std::filesystem::perms::owner_all);
    int fd = open(b.dir.file("user.bbs").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    pid_t pid = fork();
    if (pid == 0) {
        execl(bin.file("bbsprog").c_str(), "bbsprog", "600", nullptr);
        _exit(127);
    }
    close(fd);
    for (int i = 0; i < 2000; ++i) {
        std::error_code ec;
        if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == bin.file("bbsprog")) break;
        usleep(1000);
    }
    const file_state bbs = state_of(b.dir, "user.bbs"), bak = state_of(b.dir, "user.bak");
    harness::tool_result r = users(b.dir, {"restore"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_TRUE(holds(r.err, "user.bbs is open in process " + std::to_string(pid) + " (bbsprog)")) << r.err;
    EXPECT_EQ(state_of(b.dir, "user.bbs"), bbs);
    EXPECT_EQ(state_of(b.dir, "user.bak"), bak);

    harness::tool_result forced = users(b.dir, {"restore", "--force"});
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_TRUE(holds(forced.err, "replaced anyway (--force)")) << forced.err;
    EXPECT_EQ(b.dir.read_bytes("user.bbs"), b.before_purge);
    EXPECT_EQ(b.dir.read_bytes("user.bak"), b.after);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// ---- Failures and kills -----------------------------------------------------------------------

harness::tool_result restore_under_strace(const scratch_dir& dir, const std::vector<std::string>& injects) {
    return harness::run_traced(users_tool, {"restore"}, {.injects = injects}, dir.path());
}

// What a failed or killed restore left, by the bytes of user.bbs and user.bak.
enum class left_as { as_it_was, restored, restored_backup_pending };

struct step_case {
    const char* what;
    std::vector<std::string> injects;
    left_as left;
    int code;          // the exit code; 137 for a kill
    const char* said;  // a part of standard error
};

// The replace's calls in order, with hard links: the new file's fsync (1), the
// link, the folder's fsync (2), the rename over user.bbs (1), the rename over
// user.bak (2), the folder's fsync (3). Without links the copy adds an fsync
// and a rename before the others.
const step_case step_cases[] = {
    {"EIO at the new file's fsync", {"fsync:error=EIO:when=1"}, left_as::as_it_was, 1, "Input/output error"},
    {"EIO at the link", {"link:error=EIO"}, left_as::as_it_was, 1, "cannot link"},
    {"EIO at the folder's fsync", {"fsync:error=EIO:when=2"}, left_as::as_it_was, 1, "cannot sync the folder"},
    {"EIO at the rename over user.bbs", {"rename:error=EIO:when=1"}, left_as::as_it_was, 1, "cannot rename"},
    {"EIO at the rename over user.bak", {"rename:error=EIO:when=2"}, left_as::restored_backup_pending, 0,
     "could not take the name"},
    {"EIO at the last fsync", {"fsync:error=EIO:when=3"}, left_as::restored, 0, "folder"},
    {"no links", {"link:error=EPERM"}, left_as::restored, 0, ""},
    {"no links, EIO at the copy's rename", {"link:error=EPERM", "rename:error=EIO:when=1"}, left_as::as_it_was, 1,
     "for its backup"},
    {"kill before the new file's fsync", {"fsync:signal=SIGKILL:when=1"}, left_as::as_it_was, 137, ""},
    {"kill before the link", {"link:signal=SIGKILL:when=1"}, left_as::as_it_was, 137, ""},
    {"kill at the folder's fsync", {"fsync:signal=SIGKILL:when=2"}, left_as::as_it_was, 137, ""},
    {"kill before the rename over user.bbs", {"rename:signal=SIGKILL:when=1"}, left_as::as_it_was, 137, ""},
    {"kill before the rename over user.bak", {"rename:signal=SIGKILL:when=2"}, left_as::restored_backup_pending, 137,
     ""},
    {"kill before the last fsync", {"fsync:signal=SIGKILL:when=3"}, left_as::restored, 137, ""},
    {"no links, kill before the copy's rename", {"link:error=EPERM", "rename:signal=SIGKILL:when=1"},
     left_as::as_it_was, 137, ""},
    {"no links, kill before the rename over user.bbs", {"link:error=EPERM", "rename:signal=SIGKILL:when=2"},
     left_as::as_it_was, 137, ""},
    {"no links, kill before the rename over user.bak", {"link:error=EPERM", "rename:signal=SIGKILL:when=3"},
     left_as::restored_backup_pending, 137, ""},
};

void PrintTo(const step_case& c, std::ostream* os) { *os << c.what; }

class restore_step : public ::testing::TestWithParam<step_case> {};

// Whatever fails or is killed: user.bbs and user.bak each whole, two files, and
// the next restore finishes what was left and goes the other way, so that the
// two files always end as a pair that one more restore swaps.
TEST_P(restore_step, leaves_both_files_whole_and_a_restore_still_possible) {
    if (!harness::can_trace()) GTEST_SKIP() << "no strace, or tracing not allowed";
    const step_case& c = GetParam();
    purged_board b;
    const file_state bbs = state_of(b.dir, "user.bbs"), bak = state_of(b.dir, "user.bak");
    harness::tool_result r = restore_under_strace(b.dir, c.injects);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_TRUE(holds(r.err, c.said)) << r.err;
    if (c.code == 1) {
        EXPECT_TRUE(holds(r.err, "user.bbs and user.bak not changed")) << r.err;
    }
    EXPECT_NE(inode_of(b.dir, "user.bbs"), inode_of(b.dir, "user.bak"));
    bool restored = c.left != left_as::as_it_was;
    switch (c.left) {
        case left_as::as_it_was:
            EXPECT_EQ(state_of(b.dir, "user.bbs"), bbs);
            EXPECT_EQ(state_of(b.dir, "user.bak"), bak);
            break;
        case left_as::restored:
            EXPECT_EQ(b.dir.read_bytes("user.bbs"), b.before_purge);
            EXPECT_EQ(b.dir.read_bytes("user.bak"), b.after);
            EXPECT_EQ(b.dir.list(), two_files);
            break;
        case left_as::restored_backup_pending: {
            EXPECT_EQ(b.dir.read_bytes("user.bbs"), b.before_purge);
            EXPECT_EQ(state_of(b.dir, "user.bak"), bak);
            std::vector<std::string> names = b.dir.list();
            ASSERT_EQ(names.size(), 3u);
            EXPECT_EQ(names[0].rfind(".user.bbs.talvorin-bak-", 0), 0u) << names[0];
            EXPECT_EQ(b.dir.read_bytes(names[0]), b.after);
            break;
        }
    }
    // The dry run of a pending backup warns that the restore finishes it first.
    if (c.left == left_as::restored_backup_pending) {
        harness::tool_result dry = users(b.dir, {"restore", "--dry-run"});
        EXPECT_TRUE(holds(dry.err, "1 file left by a killed run beside user.bbs")) << dry.err;
    }

    harness::tool_result next = users(b.dir, {"restore"});
    EXPECT_EQ(next.code, 0) << next.out << next.err;
    EXPECT_EQ(b.dir.read_bytes("user.bbs"), restored ? b.after : b.before_purge);
    EXPECT_EQ(b.dir.read_bytes("user.bak"), restored ? b.before_purge : b.after);
    EXPECT_NE(inode_of(b.dir, "user.bbs"), inode_of(b.dir, "user.bak"));
    EXPECT_EQ(b.dir.list(), two_files);
}

INSTANTIATE_TEST_SUITE_P(steps, restore_step, ::testing::ValuesIn(step_cases), [](const auto& info) {
    std::string name = info.param.what;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

}  // namespace
