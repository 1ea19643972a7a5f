// The backup through every failure and kill of a replace: talvorin-users purge and
// import run under strace, which fails or kills one step (the temporary's sync,
// the link, the copy where links are refused, the renames, the folder's sync).
// After each, user.bbs and user.bak are checked byte for byte and by inode, and the
// next writer is shown to leave the two files only, the backup a file of its own.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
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

using harness::file_state;
using harness::inode_of;
using harness::state_of;

// The folder of each case: user.bbs of three records (one deleted), an older user.bak,
// and the export that an import reads, which purges the deleted record too.
struct board {
    scratch_dir dir, input;
    bytes old_bbs, old_bak, purged;
    board() {
        dir.write_user_bbs({live("Ann One"), gone("Bob Two"), live("Cy Three")});
        dir.write_bytes("user.bak", harness::file_of({live("Older Backup")}));
        old_bbs = dir.read_bytes("user.bbs");
        old_bak = dir.read_bytes("user.bak");
        purged = harness::file_of({live("Ann One"), live("Cy Three")});
        harness::tool_result e = harness::run_tool(users_tool, {"export", "-o", input.file("in.json")}, dir.path());
        EXPECT_EQ(e.code, 0) << e.err;
        // The export less its deleted record: the import's new file is the purge's.
        harness::tool_result j = harness::run_tool("/usr/bin/jq", {"-c", "del(.[1])", input.file("in.json")});
        EXPECT_EQ(j.code, 0) << j.err;
        input.write_bytes("in.json", harness::to_bytes(j.out));
    }
};

// The command of a case: purge, or the import of the board's export.
std::vector<std::string> command_of(const board& b, const std::string& which) {
    if (which == "purge") return {"purge"};
    return {"import", "--force", b.input.file("in.json")};
}

// on_the_folder: the injections count and fail only the calls on the board's folder itself.
harness::tool_result under_strace(const board& b, const std::string& which, const std::vector<std::string>& injects,
                                  bool on_the_folder = false) {
    harness::traced_faults faults{.injects = injects};
    if (on_the_folder) faults.paths = {b.dir.path()};
    // The leak check is the untraced runs'.
    return harness::run_traced(users_tool, command_of(b, which), faults, b.dir.path());
}

// What the next run of the same command leaves: the new file, the old one as its
// backup, a file of its own, and nothing else.
void expect_next_writer_finishes(board& b, const std::string& which) {
    harness::tool_result next = harness::run_tool(users_tool, command_of(b, which), b.dir.path());
    EXPECT_EQ(next.code, 0) << next.out << next.err;
    EXPECT_EQ(b.dir.read_bytes("user.bbs"), b.purged);
    EXPECT_EQ(b.dir.read_bytes("user.bak"), b.old_bbs);
    EXPECT_NE(inode_of(b.dir, "user.bak"), inode_of(b.dir, "user.bbs"));
    EXPECT_EQ(b.dir.list(), (std::vector<std::string>{"user.bak", "user.bbs"}));
}

// strace there and allowed to trace, and jq there.
bool have_strace() { return harness::can_trace() && access("/usr/bin/jq", X_OK) == 0; }

// ---- A step that fails ------------------------------------------------------------------

// The replace's system calls in their order, with hard links: fsync of the new
// file (1), link of the old one to its pending name, fsync of the folder (2),
// rename of the new file over user.bbs (1), rename of the pending name over
// user.bak (2), fsync of the folder (3). Where links are refused, the copy of the
// old file adds its own fsync (2) and rename (1), moving the later ones by one.
struct fault_case {
    const char* what;
    std::vector<std::string> injects;
    enum { as_it_was, replaced, replaced_backup_pending } outcome;
    const char* said;  // a part of what the tool says on standard error ("" for nothing)
    bool on_the_folder = false;  // the calls counted are those on the folder (its two opens to
                                 // read the names, then its sync after the link, then the last)
};

const fault_case fault_cases[] = {
    {"the new file's fsync", {"fsync:error=EIO:when=1"}, fault_case::as_it_was, "Input/output error"},
    {"the link: no room for a name", {"link:error=ENOSPC"}, fault_case::as_it_was, "No space left on device"},
    {"the link: an I/O error", {"link:error=EIO"}, fault_case::as_it_was, "Input/output error"},
    {"the folder's fsync after the link", {"fsync:error=EIO:when=2"}, fault_case::as_it_was, "cannot sync the folder"},
    // The close's own reason, not whatever an earlier call left behind.
    {"the folder's close after its sync", {"close:error=EIO:when=3"}, fault_case::as_it_was, "Input/output error", true},
    {"the folder's close: over quota", {"close:error=EDQUOT:when=3"}, fault_case::as_it_was, "Disk quota exceeded", true},
    {"the rename over user.bbs", {"rename:error=EIO:when=1"}, fault_case::as_it_was, "cannot rename"},
    {"the rename over user.bbs: a bind mount", {"rename:error=EBUSY:when=1"}, fault_case::as_it_was,
     "Device or resource busy"},
    {"the rename over user.bak", {"rename:error=EIO:when=2"}, fault_case::replaced_backup_pending,
     "could not take the name"},
    {"the folder's last fsync", {"fsync:error=EIO:when=3"}, fault_case::replaced, "folder"},
    {"the link: refused (EPERM)", {"link:error=EPERM"}, fault_case::replaced, ""},
    {"the link: another mount (EXDEV)", {"link:error=EXDEV"}, fault_case::replaced, ""},
    {"the link: too many links (EMLINK)", {"link:error=EMLINK"}, fault_case::replaced, ""},
    {"the link: not supported (ENOTSUP)", {"link:error=EOPNOTSUPP"}, fault_case::replaced, ""},
    {"no links: the copy's fsync", {"link:error=EPERM", "fsync:error=EIO:when=2"}, fault_case::as_it_was,
     "for its backup"},
    {"no links: the copy's rename", {"link:error=EPERM", "rename:error=EIO:when=1"}, fault_case::as_it_was,
     "for its backup"},
    {"no links: the folder's fsync", {"link:error=EPERM", "fsync:error=EIO:when=3"}, fault_case::as_it_was,
     "cannot sync the folder"},
    {"no links: the rename over user.bbs", {"link:error=EPERM", "rename:error=EIO:when=2"}, fault_case::as_it_was,
     "cannot rename"},
    {"no links: the rename over user.bak", {"link:error=EPERM", "rename:error=EIO:when=3"},
     fault_case::replaced_backup_pending, "could not take the name"},
};

struct fault_run {
    const char* command;
    fault_case c;
};
void PrintTo(const fault_run& r, std::ostream* os) { *os << r.command << ", " << r.c.what; }

std::vector<fault_run> fault_runs() {
    std::vector<fault_run> out;
    for (const char* command : {"purge", "import"})
        for (const fault_case& c : fault_cases) out.push_back({command, c});
    return out;
}

class replace_fault : public ::testing::TestWithParam<fault_run> {};

TEST_P(replace_fault, keeps_the_backup_and_says_what_changed) {
    if (!have_strace()) GTEST_SKIP() << "no strace or jq";
    const fault_run& run = GetParam();
    board b;
    const file_state bbs = state_of(b.dir, "user.bbs"), bak = state_of(b.dir, "user.bak");
    harness::tool_result r = under_strace(b, run.command, run.c.injects, run.c.on_the_folder);
    EXPECT_NE(r.err.find(run.c.said), std::string::npos) << r.err;
    switch (run.c.outcome) {
        case fault_case::as_it_was:
            // Exit 30 (the purge) or 1 (the import) says nothing changed: nothing did.
            EXPECT_EQ(r.code, std::string(run.command) == "purge" ? 30 : 1) << r.out << r.err;
            EXPECT_NE(r.err.find(std::string(run.command) == "purge" ? "nothing purged, user.bbs and user.bak as they were"
                                                                     : "user.bbs and user.bak not changed"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(state_of(b.dir, "user.bbs"), bbs);
            EXPECT_EQ(state_of(b.dir, "user.bak"), bak);
            EXPECT_EQ(b.dir.list(), (std::vector<std::string>{"user.bak", "user.bbs"}));
            break;
        case fault_case::replaced:
            EXPECT_EQ(r.code, 0) << r.out << r.err;
            EXPECT_EQ(b.dir.read_bytes("user.bbs"), b.purged);
            EXPECT_EQ(b.dir.read_bytes("user.bak"), b.old_bbs);
            EXPECT_NE(inode_of(b.dir, "user.bak"), inode_of(b.dir, "user.bbs"));
            EXPECT_EQ(b.dir.list(), (std::vector<std::string>{"user.bak", "user.bbs"}));
            break;
        case fault_case::replaced_backup_pending: {
            // Done, the older backup untouched, the old file under its pending name.
            EXPECT_EQ(r.code, 0) << r.out << r.err;
            EXPECT_EQ(b.dir.read_bytes("user.bbs"), b.purged);
            EXPECT_EQ(state_of(b.dir, "user.bak"), bak);
            std::vector<std::string> names = b.dir.list();
            ASSERT_EQ(names.size(), 3u);
            EXPECT_EQ(names[0].rfind(".user.bbs.talvorin-bak-", 0), 0u) << names[0];
            EXPECT_EQ(b.dir.read_bytes(names[0]), b.old_bbs);
            EXPECT_NE(r.out.find("the old file is " + b.dir.path() + "/" + names[0]), std::string::npos) << r.out;
            break;
        }
    }
    expect_next_writer_finishes(b, run.command);
}

std::string case_name(const fault_run& r) {
    std::string name = std::string(r.command) + "_" + r.c.what;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(steps, replace_fault, ::testing::ValuesIn(fault_runs()),
                         [](const auto& info) { return case_name(info.param); });

// ---- A kill at each step ----------------------------------------------------------------

struct kill_case {
    const char* what;
    std::vector<std::string> injects;
    bool replaced;     // user.bbs holds the new file after the kill
    bool backup_made;  // user.bak is the old file (else the older backup, inode and all)
};

const kill_case kill_cases[] = {
    {"before the new file's fsync", {"fsync:signal=SIGKILL:when=1"}, false, false},
    {"before the link", {"link:signal=SIGKILL:when=1"}, false, false},
    {"after the link, at the folder's fsync", {"fsync:signal=SIGKILL:when=2"}, false, false},
    {"before the rename over user.bbs", {"rename:signal=SIGKILL:when=1"}, false, false},
    {"before the rename over user.bak", {"rename:signal=SIGKILL:when=2"}, true, false},
    {"before the folder's last fsync", {"fsync:signal=SIGKILL:when=3"}, true, true},
    {"no links: before the copy's fsync", {"link:error=EPERM", "fsync:signal=SIGKILL:when=2"}, false, false},
    {"no links: before the copy's rename", {"link:error=EPERM", "rename:signal=SIGKILL:when=1"}, false, false},
    {"no links: at the folder's fsync", {"link:error=EPERM", "fsync:signal=SIGKILL:when=3"}, false, false},
    {"no links: before the rename over user.bbs", {"link:error=EPERM", "rename:signal=SIGKILL:when=2"}, false, false},
    {"no links: before the rename over user.bak", {"link:error=EPERM", "rename:signal=SIGKILL:when=3"}, true, false},
    {"no links: before the folder's last fsync", {"link:error=EPERM", "fsync:signal=SIGKILL:when=4"}, true, true},
};

struct kill_run {
    const char* command;
    kill_case c;
};
void PrintTo(const kill_run& r, std::ostream* os) { *os << r.command << ", " << r.c.what; }

std::vector<kill_run> kill_runs() {
    std::vector<kill_run> out;
    for (const char* command : {"purge", "import"})
        for (const kill_case& c : kill_cases) out.push_back({command, c});
    return out;
}

class replace_kill : public ::testing::TestWithParam<kill_run> {};

// Whatever the moment: user.bbs whole (old or new), user.bak whole (the older
// backup or the old file) and another file than user.bbs; the next run finishes.
TEST_P(replace_kill, leaves_both_files_whole_and_apart) {
    if (!have_strace()) GTEST_SKIP() << "no strace or jq";
    const kill_run& run = GetParam();
    board b;
    const file_state bak = state_of(b.dir, "user.bak");
    harness::tool_result r = under_strace(b, run.command, run.c.injects);
    EXPECT_EQ(r.code, 128 + SIGKILL) << r.out << r.err;
    EXPECT_EQ(b.dir.read_bytes("user.bbs"), run.c.replaced ? b.purged : b.old_bbs);
    if (run.c.backup_made) {
        EXPECT_EQ(b.dir.read_bytes("user.bak"), b.old_bbs);
    } else {
        EXPECT_EQ(state_of(b.dir, "user.bak"), bak);
    }
    EXPECT_NE(inode_of(b.dir, "user.bak"), inode_of(b.dir, "user.bbs"));
    expect_next_writer_finishes(b, run.command);
}

INSTANTIATE_TEST_SUITE_P(steps, replace_kill, ::testing::ValuesIn(kill_runs()), [](const auto& info) {
    std::string name = std::string(info.param.command) + "_" + info.param.c.what;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// A kill between the rename over user.bbs and the one over user.bak, then another
// writer: mark-old finishes the replace too, and check, before it, only tells.
TEST(UsersBackup, AKilledReplaceIsToldByCheckAndFinishedByMarkOld) {
    if (!have_strace()) GTEST_SKIP() << "no strace or jq";
    board b;
    harness::tool_result r = under_strace(b, "purge", {"rename:signal=SIGKILL:when=2"});
    ASSERT_EQ(r.code, 128 + SIGKILL) << r.err;
    const std::vector<std::string> left = b.dir.list();
    ASSERT_EQ(left.size(), 3u);

    harness::tool_result check = harness::run_tool(users_tool, {"check"}, b.dir.path());
    EXPECT_NE(check.err.find("warning: 1 file left by a killed purge or import beside user.bbs"), std::string::npos)
        << check.err;
    EXPECT_EQ(b.dir.list(), left);

    harness::tool_result mark = harness::run_tool(users_tool, {"mark-old", "60000"}, b.dir.path());
    EXPECT_EQ(mark.code, 0) << mark.err;
    EXPECT_NE(mark.err.find("user.bak is now the file before it"), std::string::npos) << mark.err;
    EXPECT_EQ(b.dir.read_bytes("user.bbs"), b.purged);
    EXPECT_EQ(b.dir.read_bytes("user.bak"), b.old_bbs);
    EXPECT_EQ(b.dir.list(), (std::vector<std::string>{"user.bak", "user.bbs"}));
}

// A killed run that the next writer finishes before its own replace fails: the
// backup did change then, so the failure must not say "as they were".
TEST(UsersBackup, AFailureAfterFinishingAKilledRunSaysTheBackupChanged) {
    if (!have_strace()) GTEST_SKIP() << "no strace or jq";
    for (const char* which : {"purge", "import"}) {
        SCOPED_TRACE(which);
        board b;
        harness::tool_result killed = under_strace(b, which, {"rename:signal=SIGKILL:when=2"});
        ASSERT_EQ(killed.code, 128 + SIGKILL) << killed.err;
        ASSERT_EQ(b.dir.list().size(), 3u);
        // Written in place, as the BBS writes: something for the next run to change.
        b.dir.write_user_bbs({live("Ann One"), gone("Cy Three")});
        const file_state bbs = state_of(b.dir, "user.bbs");

        // fsync 1 is the folder's after the finish, 2 the new file's.
        harness::tool_result r = under_strace(b, which, {"fsync:error=EIO:when=2"});
        EXPECT_EQ(r.code, std::string(which) == "purge" ? 30 : 1) << r.out << r.err;
        EXPECT_NE(r.err.find("a killed purge or import had replaced user.bbs without its backup"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(std::string(which) == "purge"
                                 ? "nothing purged, user.bbs as it was, user.bak the file before the killed run"
                                 : "user.bbs not changed, user.bak the file before the killed run"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("as they were"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("user.bbs and user.bak not changed"), std::string::npos) << r.err;
        EXPECT_EQ(state_of(b.dir, "user.bbs"), bbs);
        EXPECT_EQ(b.dir.read_bytes("user.bak"), b.old_bbs);
        EXPECT_NE(inode_of(b.dir, "user.bak"), inode_of(b.dir, "user.bbs"));
        EXPECT_EQ(b.dir.list(), (std::vector<std::string>{"user.bak", "user.bbs"}));
    }
}

// The same, when the next run then has nothing to change: "left as they were"
// would be untrue of the backup too.
TEST(UsersBackup, ARunOfNothingAfterFinishingAKilledRunSaysTheBackupChanged) {
    if (!have_strace()) GTEST_SKIP() << "no strace or jq";
    for (const char* which : {"purge", "import"}) {
        SCOPED_TRACE(which);
        board b;
        harness::tool_result killed = under_strace(b, which, {"rename:signal=SIGKILL:when=2"});
        ASSERT_EQ(killed.code, 128 + SIGKILL) << killed.err;
        harness::tool_result r = harness::run_tool(users_tool, command_of(b, which), b.dir.path());
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, std::string("user.bbs: ") +
                             (std::string(which) == "purge" ? "0 records purged, 2 kept" : "2 records, not a byte changed") +
                             "; user.bbs left as it was, user.bak the file before the killed run\n");
        EXPECT_EQ(b.dir.read_bytes("user.bbs"), b.purged);
        EXPECT_EQ(b.dir.read_bytes("user.bak"), b.old_bbs);
        EXPECT_EQ(b.dir.list(), (std::vector<std::string>{"user.bak", "user.bbs"}));
    }
}

// ---- A backup that is the file itself ----------------------------------------------------

// user.bak a second name of user.bbs (as an older build's kill left it): every
// writer and check says so, and the next purge or import, whether it changes
// anything or not, leaves user.bak a file of its own.
TEST(UsersBackup, ABackupThatIsTheFileIsSaidAndMadeABackupAgain) {
    struct {
        const char* what;
        std::vector<std::string> args;
        bool separates;  // user.bak is a file of its own afterwards
        const char* said;
    } cases[] = {
        {"check", {"check"}, false, "warning: user.bak is the same file as user.bbs"},
        {"mark-old", {"mark-old", "60000"}, false, "warning: user.bak is the same file as user.bbs"},
        {"purge --dry-run", {"purge", "--dry-run"}, false, "warning: user.bak is the same file as user.bbs"},
        {"purge", {"purge"}, true, ""},
        {"purge of nothing", {"purge"}, true, ""},
        {"import of nothing new", {"import", "in.json"}, true, ""},
    };
    // A hard link, or a symbolic link to user.bbs: either way no backup.
    for (bool symbolic : {false, true})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (symbolic ? ", a symbolic link" : ", a hard link"));
        scratch_dir dir;
        bool nothing = std::string(c.what).find("nothing") != std::string::npos;
        dir.write_user_bbs({live("Ann One"), nothing ? live("Bob Two") : gone("Bob Two")});
        const bytes old = dir.read_bytes("user.bbs");
        if (symbolic) {
            ASSERT_EQ(symlink("user.bbs", dir.file("user.bak").c_str()), 0);
        } else {
            ASSERT_EQ(link(dir.file("user.bbs").c_str(), dir.file("user.bak").c_str()), 0);
        }
        harness::tool_result e = harness::run_tool(users_tool, {"export", "-o", dir.file("in.json")}, dir.path());
        ASSERT_EQ(e.code, 0) << e.err;

        harness::tool_result r = harness::run_tool(users_tool, c.args, dir.path());
        // check's exit code is its findings'.
        if (c.args[0] != "check") {
            EXPECT_EQ(r.code, 0) << r.out << r.err;
        }
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        struct stat bak {}, bbs {};
        ASSERT_EQ(stat(dir.file("user.bak").c_str(), &bak), 0);
        ASSERT_EQ(stat(dir.file("user.bbs").c_str(), &bbs), 0);
        if (!c.separates) {
            EXPECT_EQ(bak.st_ino, bbs.st_ino);
            continue;
        }
        EXPECT_NE(bak.st_ino, bbs.st_ino);
        struct stat own {};
        EXPECT_TRUE(lstat(dir.file("user.bak").c_str(), &own) == 0 && S_ISREG(own.st_mode));
        EXPECT_EQ(dir.read_bytes("user.bak"), old);
        if (nothing) {
            EXPECT_EQ(dir.read_bytes("user.bbs"), old);
            EXPECT_NE(r.out.find("user.bak (the same file as it) is a copy of its own now"), std::string::npos) << r.out;
        }
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.json", "user.bak", "user.bbs"}));
    }
}

// ---- A run that changes nothing -----------------------------------------------------------

TEST(UsersBackup, ARunThatChangesNothingLeavesBothFilesAsTheyWere) {
    scratch_dir dir, input;
    dir.write_user_bbs({live("Ann One"), live("Bob Two")});
    dir.write_bytes("user.bak", harness::file_of({live("Older Backup")}));
    harness::tool_result e = harness::run_tool(users_tool, {"export", "-o", input.file("in.json")}, dir.path());
    ASSERT_EQ(e.code, 0) << e.err;
    const file_state bbs = state_of(dir, "user.bbs"), bak = state_of(dir, "user.bak");

    harness::tool_result purge = harness::run_tool(users_tool, {"purge"}, dir.path());
    EXPECT_EQ(purge.code, 0) << purge.err;
    EXPECT_EQ(purge.out, "user.bbs: 0 records purged, 2 kept; user.bbs and user.bak left as they were\n");
    harness::tool_result import = harness::run_tool(users_tool, {"import", input.file("in.json")}, dir.path());
    EXPECT_EQ(import.code, 0) << import.err;
    EXPECT_EQ(import.out, "user.bbs: 2 records, not a byte changed; user.bbs and user.bak left as they were\n");
    EXPECT_EQ(state_of(dir, "user.bbs"), bbs);
    EXPECT_EQ(state_of(dir, "user.bak"), bak);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"user.bak", "user.bbs"}));
}

// ---- Another process holding the file open ------------------------------------------------

// A process started from program (a copy of sleep under a name of the test's
// choosing) that holds the user file open, as a BBS would, until it is killed.
struct holder {
    pid_t pid = -1;
    holder(const scratch_dir& dir, const std::string& program) {
        int fd = open(dir.file("user.bbs").c_str(), O_RDWR);
        pid = fork();
        if (pid == 0) {
            execl(program.c_str(), program.c_str(), "600", nullptr);
            _exit(127);
        }
        close(fd);
        // Until its program runs (and /proc shows that program), the fork is the test's own.
        std::string exe = "/proc/" + std::to_string(pid) + "/exe";
        for (int i = 0; i < 2000; ++i) {
            std::error_code ec;
            if (std::filesystem::read_symlink(exe, ec) == program) break;
            usleep(1000);
        }
    }
    void end() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~holder() { end(); }
};

std::string program_named(const scratch_dir& dir, const std::string& name) {
    std::filesystem::copy_file("/bin/sleep", dir.file(name));
    std::filesystem::permissions(dir.file(name), std::filesystem::perms::owner_all);
    return dir.file(name);
}

// An export of the file with its first user renamed: an import of it changes a byte
// and undoes nothing, so only the file held open can stop it.
void renamed_export(const scratch_dir& dir, const std::string& out) {
    harness::tool_result e = harness::run_tool(users_tool, {"export", "-o", out}, dir.path());
    ASSERT_EQ(e.code, 0) << e.err;
    std::ifstream in(out, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    size_t at = text.find("\"Ann One\"");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 9, "\"Ann Uno\"");
    std::ofstream(out, std::ios::binary) << text;
}

TEST(UsersBackup, AFileHeldOpenByAnotherProcessIsNotReplacedWithoutForce) {
    scratch_dir dir, bin, input;
    dir.write_user_bbs({live("Ann One"), gone("Bob Two")});
    dir.write_bytes("user.bak", harness::file_of({live("Older Backup")}));
    renamed_export(dir, input.file("in.json"));
    const file_state bbs = state_of(dir, "user.bbs"), bak = state_of(dir, "user.bak");
    holder bbsprog(dir, program_named(bin, "bbsprog"));
    const std::string said = "talvorin-users: user.bbs is open in process " + std::to_string(bbsprog.pid) + " (bbsprog)\n";

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"purge"}, std::vector<std::string>{"import", input.file("in.json")}}) {
        SCOPED_TRACE(args[0]);
        harness::tool_result r = harness::run_tool(users_tool, args, dir.path());
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_EQ(r.err.rfind(said, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("user.bbs is open in 1 other process, which would go on writing into the old file; "
                             "nothing written"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(state_of(dir, "user.bbs"), bbs);
        EXPECT_EQ(state_of(dir, "user.bak"), bak);
    }

    // Talvorin's editor follows a replaced file: a program of its name is no refusal.
    {
        scratch_dir other;
        other.write_user_bbs({live("Ann One"), gone("Bob Two")});
        holder editor(other, program_named(bin, "talvorin"));
        harness::tool_result r = harness::run_tool(users_tool, {"purge"}, other.path());
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }

    harness::tool_result forced = harness::run_tool(users_tool, {"purge", "--force"}, dir.path());
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(forced.err.rfind("talvorin-users: warning: user.bbs is open in process " + std::to_string(bbsprog.pid) +
                                   " (bbsprog), which goes on with the old file; replaced anyway (--force)\n",
                               0),
              0u)
        << forced.err;
    EXPECT_EQ(dir.read_user_bbs().size(), 1u);
    EXPECT_EQ(dir.read_bytes("user.bak"), bbs.content);
}

// The look into /proc failed by strace, at /proc itself or at the holder's
// /proc/PID/fd: a look that could not be made is no sign that nobody holds the
// file, so purge, import and restore refuse as for a holder found, and --force
// goes on with a warning of it. A process gone (ENOENT) or another user's
// (EACCES) is passed over without a word, as before.
TEST(UsersBackup, ALookIntoProcThatFailsIsRefusedAsAHolderIs) {
    if (!have_strace()) GTEST_SKIP() << "no strace or jq";
    struct {
        const char* what;
        bool at_holder;      // the holder's /proc/PID/fd, else /proc
        const char* inject;
        const char* reason;  // "" when the look goes on
    } cases[] = {
        {"/proc not opened", false, "openat:error=EROFS", "Read-only file system"},
        {"/proc not read", false, "getdents64:error=EIO", "Input/output error"},
        {"the holder's descriptors not opened", true, "openat:error=EMFILE", "Too many open files"},
        {"the holder's descriptors not read", true, "getdents64:error=EIO", "Input/output error"},
        {"the holder gone", true, "openat:error=ENOENT", ""},
        {"the holder another user's", true, "openat:error=EACCES", ""},
    };
    scratch_dir bin;
    const std::string bbsprog = program_named(bin, "bbsprog");
    for (const char* command : {"purge", "import", "restore"}) {
        for (const auto& c : cases) {
            for (bool force : {false, true}) {
                if (force && *c.reason == '\0') continue;
                SCOPED_TRACE(std::string(command) + ", " + c.what + (force ? ", --force" : ""));
                board b;
                const file_state bbs = state_of(b.dir, "user.bbs"), bak = state_of(b.dir, "user.bak");
                holder h(b.dir, bbsprog);
                std::vector<std::string> args = {command};
                if (std::string(command) == "import") args.push_back(b.input.file("in.json"));
                if (force) args.push_back("--force");
                const std::string looked_at = c.at_holder ? "/proc/" + std::to_string(h.pid) + "/fd" : "/proc";
                harness::tool_result r = harness::run_traced(users_tool, args,
                                                             {.injects = {c.inject}, .paths = {looked_at}}, b.dir.path());
                const std::string unseen =
                    std::string("the processes that hold user.bbs open could not be looked at in /proc: ") + c.reason;
                if (*c.reason != '\0' && !force) {
                    EXPECT_EQ(r.code, 1) << r.out;
                    EXPECT_EQ(r.err, "talvorin-users: " + unseen + "; nothing written (--force replaces it anyway)\n");
                    EXPECT_EQ(state_of(b.dir, "user.bbs"), bbs);
                    EXPECT_EQ(state_of(b.dir, "user.bak"), bak);
                    continue;
                }
                EXPECT_EQ(r.code, 0) << r.err;
                EXPECT_EQ(r.err, force ? "talvorin-users: warning: " + unseen + "; replaced anyway (--force)\n" : "");
                EXPECT_NE(b.dir.read_bytes("user.bbs"), bbs.content);
            }
        }
    }
}

// A run that would replace nothing cannot leave a process holding the file with
// the old one: it is not refused, and both files stay as they were.
TEST(UsersBackup, ARunThatChangesNothingIsNotRefusedForAFileHeldOpen) {
    scratch_dir dir, bin, input;
    dir.write_user_bbs({live("Ann One"), live("Bob Two")});
    dir.write_bytes("user.bak", harness::file_of({live("Older Backup")}));
    harness::tool_result e = harness::run_tool(users_tool, {"export", "-o", input.file("in.json")}, dir.path());
    ASSERT_EQ(e.code, 0) << e.err;
    const file_state bbs = state_of(dir, "user.bbs"), bak = state_of(dir, "user.bak");
    holder bbsprog(dir, program_named(bin, "bbsprog"));

    harness::tool_result purge = harness::run_tool(users_tool, {"purge"}, dir.path());
    EXPECT_EQ(purge.code, 0) << purge.err;
    EXPECT_EQ(purge.err, "");
    EXPECT_EQ(purge.out, "user.bbs: 0 records purged, 2 kept; user.bbs and user.bak left as they were\n");
    harness::tool_result import = harness::run_tool(users_tool, {"import", input.file("in.json")}, dir.path());
    EXPECT_EQ(import.code, 0) << import.err;
    EXPECT_EQ(import.err, "");
    EXPECT_EQ(import.out, "user.bbs: 2 records, not a byte changed; user.bbs and user.bak left as they were\n");
    EXPECT_EQ(state_of(dir, "user.bbs"), bbs);
    EXPECT_EQ(state_of(dir, "user.bak"), bak);
}

// A writing command started in the background in dir, its output thrown away.
pid_t start_users(const scratch_dir& dir, const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<std::string> words{users_tool};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(users_tool.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

int exit_code_of(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// With --wait the purge waits for the other process to close the file, then
// purges. It gives the lock back while it waits, as a BBS holding the file open
// may be waiting for that lock: another writer gets it meanwhile, and what that
// writer did is purged too.
TEST(UsersBackup, WaitLetsTheOtherProcessCloseTheFileFirst) {
    scratch_dir dir, bin;
    dir.write_user_bbs({live("Ann One").last_on("01 Jan 90"), gone("Bob Two"), live("Cy Three").credit(5)});
    holder bbsprog(dir, program_named(bin, "bbsprog"));
    pid_t purge = start_users(dir, {"purge", "--wait", "600"});
    usleep(200 * 1000);
    EXPECT_FALSE(dir.exists("user.bak")) << "nothing is written while the file is held";
    harness::tool_result mark = harness::run_tool(users_tool, {"mark-old", "30", "--wait", "60"}, dir.path());
    EXPECT_EQ(mark.code, 0) << mark.err;
    EXPECT_EQ(mark.out, "user.bbs: 1 record marked as deleted\n");
    const bytes marked = dir.read_bytes("user.bbs");
    bbsprog.end();
    EXPECT_EQ(exit_code_of(purge), 0);
    EXPECT_EQ(dir.read_user_bbs(), (std::vector<user_record>{live("Cy Three").credit(5)}));
    EXPECT_EQ(dir.read_bytes("user.bak"), marked);
}

// An import made from the file as it was is refused when the file changed while
// it waited for another process to close it: it would undo that change.
TEST(UsersBackup, AnImportWaitingForTheFileRefusesWhatChangedMeanwhile) {
    scratch_dir dir, bin, input;
    dir.write_user_bbs({live("Ann One").last_on("01 Jan 90"), live("Cy Three").credit(5)});
    renamed_export(dir, input.file("in.json"));
    holder bbsprog(dir, program_named(bin, "bbsprog"));
    pid_t import = start_users(dir, {"import", input.file("in.json"), "--wait", "600"});
    usleep(200 * 1000);
    harness::tool_result mark = harness::run_tool(users_tool, {"mark-old", "30", "--wait", "60"}, dir.path());
    EXPECT_EQ(mark.code, 0) << mark.err;
    const bytes marked = dir.read_bytes("user.bbs");
    bbsprog.end();
    EXPECT_EQ(exit_code_of(import), 1);
    EXPECT_EQ(dir.read_bytes("user.bbs"), marked);
    EXPECT_FALSE(dir.exists("user.bak"));
}

// ---- mark-old's count -----------------------------------------------------------------

TEST(UsersBackup, MarkOldCountsOnlyTheRecordsItMarks) {
    scratch_dir dir;
    user_record old_one = live("Old One").last_on("01 Jan 90");
    dir.write_user_bbs({old_one, live("Old Two").last_on("01 Jan 90").deleted(), live("Old Three").last_on("01 Jan 90")});
    harness::tool_result dry = harness::run_tool(users_tool, {"mark-old", "30", "--dry-run"}, dir.path());
    EXPECT_EQ(dry.code, 0) << dry.err;
    EXPECT_EQ(dry.out, "    0 Old One\n    2 Old Three\nuser.bbs: 2 records would be marked as deleted; nothing written "
                       "(dry run)\n");
    harness::tool_result run = harness::run_tool(users_tool, {"mark-old", "30"}, dir.path());
    EXPECT_EQ(run.out, "user.bbs: 2 records marked as deleted\n");
}

// ---- An export's failed look ------------------------------------------------------------

// Each look at a name (stat, by strace's -P filter the calls on that name only)
// failed in turn: a failed look is never "not the user file" nor "no export
// there", so the user file is never replaced by its export and a narrow export
// never widened.
TEST(UsersBackup, AnExportsFailedLookNeverReplacesTheUserFileNorWidensTheExport) {
    if (!have_strace()) GTEST_SKIP() << "strace cannot trace here";
    scratch_dir dir;
    dir.write_user_bbs({live("Ann One"), live("Cy Three")});
    const bytes before = dir.read_bytes("user.bbs");
    harness::tool_result made = harness::run_tool(users_tool, {"export", "-o", "narrow.json"}, dir.path());
    ASSERT_EQ(made.code, 0) << made.err;
    for (const char* target : {"user.bbs", "narrow.json"}) {
        for (int when = 1; when <= 6; ++when) {
            SCOPED_TRACE(std::string(target) + ", look " + std::to_string(when));
            dir.write_bytes("user.bbs", before);
            ASSERT_EQ(::chmod(dir.file("narrow.json").c_str(), 0600), 0);
            harness::tool_result r = harness::run_traced(
                users_tool, {"export", "-o", target},
                {.injects = {"newfstatat,statx,stat,lstat:error=EIO:when=" + std::to_string(when)},
                 .paths = {target},
                 .trace = "newfstatat,statx,stat,lstat"},
                dir.path());
            EXPECT_EQ(dir.read_bytes("user.bbs"), before);
            if (std::string(target) == "user.bbs") {
                EXPECT_EQ(r.code, 1) << r.err;
            } else {
                struct stat st {};
                ASSERT_EQ(::stat(dir.file("narrow.json").c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0600u) << r.err;
                if (r.code != 0) {
                    EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << r.err;
                }
            }
        }
    }
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"narrow.json", "user.bbs"}));
}

}  // namespace
