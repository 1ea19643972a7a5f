// The purge ("!") on the built program: the files it leaves, the lines it shows,
// and what remains after a full disk, a read-only folder or a kill at any moment.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "editor_support.h"
#include "harness/harness.h"
#include "harness/tool_run.h"
#include "harness/traced_run.h"

namespace {

using harness::bytes;
using harness::program;
using harness::scratch_dir;
using harness::user_record;

const std::string users_tool = std::string(TALVORIN_TOOLS_DIR) + "/talvorin-users";

user_record live(const std::string& name) { return user_record().name(name).city("Leeds, UK").calls(4); }
user_record gone(const std::string& name) { return live(name).deleted(); }

std::vector<std::string> names_of(const std::vector<user_record>& records) {
    std::vector<std::string> names;
    for (const auto& r : records) names.push_back(r.text(0, 36));
    return names;
}

// The names in a folder of the scratch folder, sorted.
std::vector<std::string> names_in(const scratch_dir& dir, const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.file(folder))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

bytes concat(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The editor without its introduction; stderr_pipe keeps standard error apart.
harness::run_options editor(bool stderr_pipe = false) {
    harness::run_options opts;
    opts.args = {"/si"};
    opts.stderr_pipe = stderr_pipe;
    return opts;
}

// Starts the editor and answers the purge question with answer.
void start_purge(program& p, const std::string& answer) {
    ASSERT_TRUE(p.wait_console("Command > "));
    p.key("!");
    ASSERT_TRUE(p.wait_console("Purge the Deleted users (y/n)? > "));
    p.key(answer);
}

// Ends the editor as a sysop does, with exit code 0.
void quit(program& p) {
    ASSERT_TRUE(p.wait_console("Command > "));
    p.key("q");
    p.key("y");
    EXPECT_TRUE(p.exits_with(0)) << p.report();
}

// The console's bytes as the program wrote them: the terminal's output processing
// turns each "\n" into "\r\n".
std::string as_written(const bytes& console) {
    std::string s = harness::to_string(console), out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 3, "\r\r\n") == 0) {
            out += "\r\n";
            i += 2;
        } else if (s.compare(i, 2, "\r\n") == 0) {
            out += "\n";
            i += 1;
        } else {
            out += s[i];
        }
    }
    return out;
}

// ---- Outcomes of a purge that runs to its end -----------------------------------------

struct purge_case {
    const char* what;
    std::vector<user_record> records;
    bytes trailing;                 // bytes behind the last whole record
    bool older_backup;              // a USER.BAK from an earlier purge is there
    std::vector<std::string> kept;  // names left in USER.BBS, in order
    unsigned purged;
};
// Named in ctest's list by its words, not by its bytes.
void PrintTo(const purge_case& c, std::ostream* os) { *os << c.what; }

const std::string city_35_del = "Llanfairpwllgwyngyll Anglesey ZZDEL";  // 35 characters

const purge_case purge_cases[] = {
    {"no_deleted_record", {live("Ann Smith"), live("Bob Jones"), live("Cy Young")}, {}, false,
     {"Ann Smith", "Bob Jones", "Cy Young"}, 0},
    {"all_deleted", {gone("Ann Smith"), gone("Bob Jones")}, {}, false, {}, 2},
    {"mixed_keeps_order",
     {gone("Ann Smith"), live("Bob Jones"), gone("Cy Young"), live("Di Evans"), live("Ed Hall"), gone("Flo Ng")},
     {},
     false,
     {"Bob Jones", "Di Evans", "Ed Hall"},
     3},
    {"city_of_35_ending_in_del", {live("Ann Smith"), live("Bob Jones").city(city_35_del)}, {}, false, {"Ann Smith"}, 1},
    {"partial_trailing_record", {live("Ann Smith"), gone("Bob Jones")}, bytes(20, 0x41), false, {"Ann Smith"}, 1},
    {"older_backup_replaced", {live("Ann Smith"), gone("Bob Jones")}, {}, true, {"Ann Smith"}, 1},
    {"empty_file", {}, {}, true, {}, 0},
};

class purge_outcome : public ::testing::TestWithParam<purge_case> {};

TEST_P(purge_outcome, leaves_kept_records_and_whole_old_file) {
    const purge_case& c = GetParam();
    scratch_dir dir;
    bytes old = concat(harness::file_of(c.records), c.trailing);
    dir.write_bytes("user.bbs", old);
    if (c.older_backup) dir.write_bytes("user.bak", harness::file_of({live("Old Backup")}));

    program p(dir, editor());
    start_purge(p, "y");
    std::string count_line = std::to_string(c.purged) + " Records Purged              ";
    ASSERT_TRUE(p.wait_console_at(24, 1, count_line));
    ASSERT_TRUE(p.wait_console("Command > "));

    EXPECT_EQ(names_of(dir.read_user_bbs()), c.kept);
    std::vector<user_record> expected;
    for (const auto& r : c.records) {
        if (!r.marked()) expected.push_back(r);
    }
    EXPECT_EQ(dir.read_bytes("user.bbs"), harness::file_of(expected)) << "whole records only, bytes unchanged";
    EXPECT_EQ(dir.read_bytes("user.bak"), old) << "USER.BAK is the whole file as it was";
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"user.bak", "user.bbs"})) << "no temporary file behind";
    p.settle();
    if (!c.kept.empty()) {
        EXPECT_TRUE(p.console().shows(c.kept.front())) << p.report();
    } else {
        // No user left to show, and none of those purged either.
        EXPECT_EQ(p.console().text(1, 1, 50), "Name[    0]: " + std::string(37, ' ')) << p.report();
        for (const auto& r : c.records) EXPECT_FALSE(p.console().shows(r.text(0, 36))) << p.report();
    }
    quit(p);
}

INSTANTIATE_TEST_SUITE_P(purge, purge_outcome, ::testing::ValuesIn(purge_cases),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(purge, lines_in_their_colours) {
    scratch_dir dir;
    dir.write_user_bbs({live("Ann Smith"), gone("Bob Jones")});
    program p(dir, editor());
    start_purge(p, "y");
    // The count line sets no colour: it blinks in the waiting line's yellow (and
    // stays bold from the question, as no sequence between resets it).
    ASSERT_TRUE(p.wait_console_at(24, 1, "1 Records Purged              "));
    EXPECT_TRUE(harness::contains(p.console().raw(), "\033[24;1H\033[5;33;40mPlease Wait                       "));
    harness::cell count = p.console().at(24, 1);
    EXPECT_TRUE(count.blink);
    EXPECT_EQ(count.fg, 3);
    EXPECT_EQ(count.bg, 0);
    quit(p);
}

// A program that holds user.bbs open (a BBS) would go on writing into the old
// file, the backup after a purge: the purge is refused, naming it, and nothing changes.
TEST(purge, refused_while_another_program_holds_the_file_open) {
    scratch_dir dir;
    dir.write_user_bbs({live("Ann Smith"), gone("Bob Jones")});
    const bytes old = dir.read_bytes("user.bbs");
    int fd = open(dir.file("user.bbs").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    pid_t holder = fork();
    if (holder == 0) {
        execl("/bin/sleep", "sleep", "600", nullptr);
        _exit(127);
    }
    close(fd);
    // Until sleep runs, the fork is the test's own program.
    for (int i = 0; i < 2000; ++i) {
        std::error_code ec;
        if (std::filesystem::read_symlink("/proc/" + std::to_string(holder) + "/exe", ec).filename() == "sleep") break;
        usleep(1000);
    }
    {
        program p(dir, editor());
        start_purge(p, "y");
        EXPECT_TRUE(p.wait_console("ERROR: Nothing purged. Open in process " + std::to_string(holder) + " (sleep)"))
            << p.report();
        EXPECT_EQ(dir.read_bytes("user.bbs"), old);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"user.bbs"});
        quit(p);
    }
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}

// A look into /proc that fails (strace's fault injection) cannot tell that no
// program holds user.bbs: the purge is refused, with the reason, and nothing changes.
TEST(purge, refused_when_the_processes_holding_the_file_cannot_be_seen) {
    if (!harness::can_trace()) GTEST_SKIP() << "strace cannot trace here";
    for (const auto& [inject, reason] : {std::pair{"openat:error=EROFS", "Read-only file system"},
                                         std::pair{"getdents64:error=EIO", "Input/output error"}}) {
        SCOPED_TRACE(inject);
        scratch_dir dir;
        dir.write_user_bbs({live("Ann Smith"), gone("Bob Jones")});
        const bytes old = dir.read_bytes("user.bbs");
        harness::run_options opts = editor();
        opts.binary = harness::strace_binary;
        opts.args = harness::traced_args(harness::talvorin_binary(), {"/si"}, {.injects = {inject}, .paths = {"/proc"}});
        opts.env = harness::traced_env({});
        program p(dir, opts);
        start_purge(p, "y");
        EXPECT_TRUE(p.wait_console(std::string("ERROR: Nothing purged. Can't see who holds it: ") + reason)) << p.report();
        EXPECT_EQ(dir.read_bytes("user.bbs"), old);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"user.bbs"});
        quit(p);
    }
}

TEST(purge, question_in_bold_yellow) {
    scratch_dir dir;
    dir.write_user_bbs({live("Ann Smith")});
    program p(dir, editor());
    ASSERT_TRUE(p.wait_console("Command > "));
    p.key("!");
    ASSERT_TRUE(p.wait_console_at(24, 1, "Purge the Deleted users "));
    harness::cell q = p.console().at(24, 1);
    EXPECT_TRUE(q.bold);
    EXPECT_FALSE(q.blink);
    EXPECT_EQ(q.fg, 3);
    EXPECT_EQ(q.bg, 0);
    p.key("n");
    quit(p);
}

TEST(purge, any_answer_but_yes_changes_nothing) {
    for (const char* answer : {"n", "x", " "}) {
        SCOPED_TRACE(answer);
        scratch_dir dir;
        dir.write_user_bbs({gone("Ann Smith"), live("Bob Jones")});
        bytes old = dir.read_bytes("user.bbs");
        program p(dir, editor());
        start_purge(p, answer);
        ASSERT_TRUE(p.wait_console("Command > "));
        p.settle();
        EXPECT_FALSE(p.console().shows("Records Purged"));
        EXPECT_EQ(dir.read_bytes("user.bbs"), old);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"user.bbs"});
        EXPECT_TRUE(p.console().shows("Ann Smith")) << "the record shown stays";
        quit(p);
    }
}

// Records that reach the file after start-up, from Create or from the BBS, are
// purged like the others.
TEST(purge, copies_records_added_since_start) {
    scratch_dir dir;
    dir.write_user_bbs({gone("Ann Smith"), live("Bob Jones")});
    program p(dir, editor());
    ASSERT_TRUE(p.wait_console("Command > "));
    p.key("&");
    ASSERT_TRUE(p.wait_console("New Record"));
    ASSERT_TRUE(p.wait_console("Command > "));
    // The BBS appends two users while the editor runs.
    bytes now = dir.read_bytes("user.bbs");
    dir.write_bytes("user.bbs", concat(now, harness::file_of({live("Cy Young"), gone("Di Evans")})));

    start_purge(p, "y");
    ASSERT_TRUE(p.wait_console_at(24, 1, "2 Records Purged"));
    ASSERT_TRUE(p.wait_console("Command > "));
    EXPECT_EQ(names_of(dir.read_user_bbs()), (std::vector<std::string>{"Bob Jones", "New Record", "Cy Young"}));
    quit(p);
}

// A file of more than 65535 records loses none of them.
TEST(purge, file_beyond_65535_records) {
    scratch_dir dir;
    std::vector<user_record> records;
    const int total = 65536 + 40;
    int deleted = 0;
    for (int i = 0; i < total; ++i) {
        bool gone_one = i % 10 == 3;
        deleted += gone_one;
        records.push_back(gone_one ? gone("Gone " + std::to_string(i)) : live("User " + std::to_string(i)));
    }
    dir.write_user_bbs(records);
    program p(dir, editor());
    start_purge(p, "y");
    ASSERT_TRUE(p.wait_console_at(24, 1, std::to_string(deleted) + " Records Purged",
                                  harness::scaled(std::chrono::seconds(30))));
    ASSERT_TRUE(p.wait_console("Command > "));
    std::vector<user_record> after = dir.read_user_bbs();
    ASSERT_EQ(after.size(), size_t(total - deleted));
    EXPECT_EQ(after.back().text(0, 36), "User " + std::to_string(total - 1));
    quit(p);
}

// USER.BBS a symbolic link to the BBS's own file in another folder: that file
// is purged in its own folder, the link stays a link, the backup beside the
// real file, named after it, is a real copy of it as it was, and the editor
// goes on through the link.
TEST(purge, through_a_symbolic_link) {
    scratch_dir dir;
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("work").c_str(), 0755), 0);
    const bytes old = harness::file_of({live("Ann Smith"), gone("Bob Jones"), live("Cy Young")});
    dir.write_bytes("real/USERS.DAT", old);
    ASSERT_EQ(chmod(dir.file("real/USERS.DAT").c_str(), 0640), 0);
    ASSERT_EQ(symlink("../real/USERS.DAT", dir.file("work/user.bbs").c_str()), 0);

    harness::run_options opts = editor();
    opts.binary = "/bin/sh";
    opts.args = {"-c", "cd work && exec \"$0\" /si", harness::talvorin_binary()};
    program p(dir, opts);
    start_purge(p, "y");
    ASSERT_TRUE(p.wait_console_at(24, 1, "1 Records Purged"));
    ASSERT_TRUE(p.wait_console("Command > "));
    // A save after the purge lands in the real file: USER.BBS was opened again
    // through the link.
    ASSERT_TRUE(editor_e2e::command(p, "nAnn Smyth\r"));
    ASSERT_TRUE(editor_e2e::command(p, "s"));
    quit(p);

    struct stat st;
    ASSERT_EQ(lstat(dir.file("work/user.bbs").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    char target[64] = {};
    ASSERT_GT(readlink(dir.file("work/user.bbs").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "../real/USERS.DAT");

    ASSERT_EQ(lstat(dir.file("real/USERS.DAT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the purged file keeps the mode of the BBS's file";
    EXPECT_EQ(dir.read_bytes("real/USERS.DAT"), harness::file_of({live("Ann Smyth"), live("Cy Young")}));
    ASSERT_EQ(lstat(dir.file("real/USERS.DAT.bak").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the backup is a real copy";
    EXPECT_EQ(dir.read_bytes("real/USERS.DAT.bak"), old);
    EXPECT_EQ(names_in(dir, "real"), (std::vector<std::string>{"USERS.DAT", "USERS.DAT.bak"}));
    EXPECT_EQ(names_in(dir, "work"), std::vector<std::string>{"user.bbs"});
}

// A purge killed between its two renames left the old file under its pending
// name: the next `!` makes that the backup first and says so. With nothing more
// to purge it stays the backup (it holds the records the killed purge took out).
TEST(purge, says_what_a_killed_purge_had_left) {
    for (bool more_to_purge : {false, true}) {
        SCOPED_TRACE(more_to_purge ? "more to purge" : "nothing more to purge");
        scratch_dir dir;
        std::vector<user_record> now = {live("Ann Smith")};
        if (more_to_purge) now.push_back(gone("Bob Jones"));
        dir.write_user_bbs(now);
        const bytes purged_before = dir.read_bytes("user.bbs");
        const bytes killed_old = harness::file_of({live("Ann Smith"), gone("Old Gone")});
        struct stat st {};
        ASSERT_EQ(stat(dir.file("user.bbs").c_str(), &st), 0);
        dir.write_bytes(".user.bbs.talvorin-bak-" + std::to_string(st.st_ino), killed_old);
        program p(dir, editor());
        start_purge(p, "y");
        ASSERT_TRUE(p.wait_console(more_to_purge ? "Note: a killed purge was finished first"
                                                 : "Note: a killed purge's old file was made user.bak"))
            << p.report();
        quit(p);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"user.bak", "user.bbs"}));
        EXPECT_EQ(dir.read_bytes("user.bak"), more_to_purge ? purged_before : killed_old);
        if (!more_to_purge) {
            EXPECT_EQ(dir.read_bytes("user.bbs"), purged_before);
        }
    }
}

// ---- Faults --------------------------------------------------------------------------

// What must hold after any failed purge: exit 30 with both messages, USER.BBS and an
// older USER.BAK byte for byte as before, no temporary file left behind.
void expect_failed_cleanly(program& p, const scratch_dir& dir, const bytes& old_bbs, const bytes& old_bak) {
    EXPECT_TRUE(p.exits_with(30)) << p.report();
    std::string out = as_written(p.console().raw());
    EXPECT_NE(out.find("\r\n\r\nERROR during Purge!  Aborting with no purge!\r\nPossible Disk Full\r\n\r\n"),
              std::string::npos)
        << harness::escaped(p.console().raw());
    EXPECT_EQ(dir.read_bytes("user.bbs"), old_bbs);
    EXPECT_EQ(dir.read_bytes("user.bak"), old_bak);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"user.bak", "user.bbs"})) << "no temporary file behind";
}

std::vector<user_record> many_live(int n) {
    std::vector<user_record> records;
    for (int i = 0; i < n; ++i) records.push_back(live("User " + std::to_string(i)));
    return records;
}

TEST(purge_fault, file_size_limit_is_a_full_disk) {
    scratch_dir dir;
    std::vector<user_record> records = many_live(400);
    records[7] = gone("Gone 7");
    dir.write_user_bbs(records);
    dir.write_bytes("user.bak", harness::file_of({live("Old Backup")}));
    bytes old_bbs = dir.read_bytes("user.bbs"), old_bak = dir.read_bytes("user.bak");

    program p(dir, editor(true));
    ASSERT_TRUE(p.wait_console("Command > "));
    // The copy may grow to 100 records only.
    struct rlimit limit = {100 * record_size, 100 * record_size};
    ASSERT_EQ(prlimit(p.pid(), RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
    p.key("!");
    ASSERT_TRUE(p.wait_console("(y/n)? > "));
    p.key("y");
    ASSERT_TRUE(p.wait_console("Possible Disk Full"));
    EXPECT_TRUE(p.console().shows("ERROR: Error writing file.")) << p.report();
    expect_failed_cleanly(p, dir, old_bbs, old_bak);
    EXPECT_TRUE(p.console().shows("Reason: File too large")) << p.report();
    EXPECT_TRUE(harness::contains(p.stderr_bytes(), "Error writing record to file during purge\n"));
}

// A real full disk: a small tmpfs over the scratch folder (needs the right to mount).
TEST(purge_fault, full_tmpfs) {
    scratch_dir dir;
    if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct unmount_at_end {
        std::string path;
        ~unmount_at_end() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{dir.path()};

    dir.write_user_bbs(many_live(250));  // 45000 bytes: no room for a second copy
    dir.write_bytes("user.bak", harness::file_of({live("Old Backup")}));
    bytes old_bbs = dir.read_bytes("user.bbs"), old_bak = dir.read_bytes("user.bak");

    program p(dir, editor());
    start_purge(p, "y");
    ASSERT_TRUE(p.wait_console("Possible Disk Full"));
    EXPECT_TRUE(p.console().shows("ERROR: Error writing file.")) << p.report();
    expect_failed_cleanly(p, dir, old_bbs, old_bak);
}

// Makes the folder refuse new names; as root, permission bits do not, so the
// folder is made immutable instead. Returns false when neither can be done.
bool make_folder_read_only(const std::string& path, bool on) {
    if (geteuid() != 0) return chmod(path.c_str(), on ? 0555 : 0755) == 0;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
}

TEST(purge_fault, read_only_folder_fails_before_touching_anything) {
    scratch_dir dir;
    dir.write_user_bbs({live("Ann Smith"), gone("Bob Jones")});
    dir.write_bytes("user.bak", harness::file_of({live("Old Backup")}));
    bytes old_bbs = dir.read_bytes("user.bbs"), old_bak = dir.read_bytes("user.bak");
    if (!make_folder_read_only(dir.path(), true)) GTEST_SKIP() << "cannot make the folder read-only here";
    struct writable_at_end {
        std::string path;
        ~writable_at_end() { make_folder_read_only(path, false); }
    } restore{dir.path()};

    program p(dir, editor());
    start_purge(p, "y");
    ASSERT_TRUE(p.wait_console("Possible Disk Full"));
    // The message runs on where "Please Wait" ends, past the screen's edge.
    EXPECT_NE(as_written(p.console().raw()).find("Please Wait                       ERROR: Can't open the USER.BBS file during purge.\n"),
              std::string::npos)
        << p.report();
    expect_failed_cleanly(p, dir, old_bbs, old_bak);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"user.bak", "user.bbs"}));
}

// Size of a file in the folder, -1 when there is none.
long long size_of(const scratch_dir& dir, const std::string& name) {
    struct stat st;
    return stat(dir.file(name).c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The purge's copy under its temporary name (".user.bbs.talvorin-" and six
// letters), "" while there is none.
std::string temporary_in(const scratch_dir& dir) {
    for (const std::string& name : dir.list())
        if (name.rfind(".user.bbs.talvorin-", 0) == 0) return name;
    return "";
}

// A kill at any moment leaves USER.BBS whole: the old file or the purged one. The
// moments follow the copy as it grows under its temporary name, then its taking
// the place of USER.BBS, then the wait after the count line.
TEST(purge_fault, kill_at_any_moment_loses_no_record) {
    std::vector<user_record> records, kept;
    for (int i = 0; i < 60000; ++i) {
        records.push_back(i % 10 == 0 ? gone("Gone " + std::to_string(i)) : live("User " + std::to_string(i)));
        if (i % 10 != 0) kept.push_back(records.back());
    }
    const bytes old = harness::file_of(records);
    const bytes purged = harness::file_of(kept);
    const bytes older_bak = harness::file_of({live("Old Backup")});
    const long long full = static_cast<long long>(purged.size());

    struct moment {
        std::string what;
        std::function<bool(const scratch_dir&, program&)> reached;
    };
    std::vector<moment> moments = {{"at the answer", [](const scratch_dir&, program&) { return true; }}};
    for (int percent = 5; percent <= 100; percent += 5) {
        moments.push_back({"copy at " + std::to_string(percent) + "%", [=](const scratch_dir& d, program&) {
                               std::string temp = temporary_in(d);
                               return !temp.empty() && size_of(d, temp) * 100 >= full * percent;
                           }});
    }
    moments.push_back({"copy in place", [=](const scratch_dir& d, program&) { return size_of(d, "user.bbs") == full; }});
    moments.push_back({"count line shown", [](const scratch_dir&, program& p) {
                           p.pump(harness::millis(1));
                           return harness::contains(p.console().raw(), "Records Purged");
                       }});

    int saw_old = 0, saw_purged = 0, saw_temp = 0;
    for (const moment& m : moments) {
        SCOPED_TRACE(m.what);
        scratch_dir dir;
        dir.write_bytes("user.bbs", old);
        dir.write_bytes("user.bak", older_bak);
        program p(dir, editor());
        start_purge(p, "y");
        auto give_up = std::chrono::steady_clock::now() + harness::scaled(std::chrono::seconds(20));
        // Looked at every 100 us: often enough for each step of the copy, and
        // a core is left to the purge on a small machine.
        while (!m.reached(dir, p) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        ASSERT_EQ(kill(p.pid(), SIGKILL), 0);
        harness::exit_status st = p.wait_exit();
        ASSERT_TRUE(st.ended);

        bytes now = dir.read_bytes("user.bbs");
        ASSERT_TRUE(now == old || now == purged) << "USER.BBS holds " << now.size() << " bytes";
        // USER.BAK is the older one until the purged copy stands in USER.BBS's
        // place, then the old file; always a file of its own.
        bytes bak = dir.read_bytes("user.bak");
        EXPECT_NE(inode_of(dir, "user.bak"), inode_of(dir, "user.bbs"));
        if (now == old) {
            ++saw_old;
            EXPECT_EQ(bak, older_bak);
        } else {
            ++saw_purged;
            EXPECT_TRUE(bak == older_bak || bak == old);
        }
        // The next writer, holding the lock, removes the copy a kill left behind.
        if (!temporary_in(dir).empty()) ++saw_temp;
        harness::tool_result next = harness::run_tool(users_tool, {"purge"}, dir.path());
        EXPECT_EQ(next.code, 0) << next.err;
        EXPECT_EQ(dir.read_bytes("user.bbs"), purged);
        EXPECT_EQ(dir.read_bytes("user.bak"), old);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"user.bak", "user.bbs"}));
    }
    std::cout << "[ kills    ] " << moments.size() << " kills: " << saw_old << " left the old file, " << saw_purged
              << " the purged one, " << saw_temp << " a temporary copy\n";
    EXPECT_GT(saw_temp, 0) << "no kill fell while the copy was written";
}

}  // namespace
