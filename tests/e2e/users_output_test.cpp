// talvorin-users where its output goes wrong or must wait: an export under a
// file-size limit keeps the last one, the export's mode, output into a full or
// closed standard output, a closed pipe, the lock awaited with --wait, the
// help of every tool, and mark-old on a file past 65,535 records.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "harness/tool_run.h"
#include "harness/traced_run.h"
#include "userfile/record.h"

namespace {

using harness::bytes;
using harness::held_lock;
using harness::scratch_dir;
using harness::user_record;
using clock_type = std::chrono::steady_clock;

const std::string tools_dir = TALVORIN_TOOLS_DIR;
const std::string users_tool = tools_dir + "/talvorin-users";

harness::tool_result users(const scratch_dir& dir, const std::vector<std::string>& args) {
    return harness::run_tool(users_tool, args, dir.path());
}

// The tool run by /bin/sh with script between the tool's arguments and the
// tool: "> /dev/full", ">&-", "| head -c 1".
harness::tool_result users_through_sh(const scratch_dir& dir, const std::string& script,
                                      std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", script, users_tool});
    return harness::run_tool("/bin/sh", args, dir.path());
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Users with passwords, dates the old-users scan reads, and the rest valid, so
// that check finds nothing; n of them, with numbered names.
std::vector<user_record> users_of(size_t n) {
    std::vector<user_record> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back(user_record()
                          .name("User Number " + std::to_string(i))
                          .city("Dayton, OH")
                          .password("secret" + std::to_string(i))
                          .calls(static_cast<uint16_t>(i))
                          .help_level(4)
                          .privilege(2)
                          .last_on("14 Jun 26  07:45:12p")
                          .width(80)
                          .length(24));
    return out;
}

// ---- export -o ---------------------------------------------------------------------------------
// Under a file-size limit smaller than the export, the write fails with its
// reason, the last export stays byte for byte, and no temporary file is left.
TEST(UsersOutput, AnExportPastAFileSizeLimitKeepsTheLastOne) {
    for (const char* format : {"json", "csv"}) {
        for (bool earlier : {true, false}) {
            SCOPED_TRACE(std::string(format) + (earlier ? ", over an earlier export" : ", the first export"));
            scratch_dir dir;
            dir.write_user_bbs(users_of(3));
            const std::string name = std::string("users.") + format;
            bytes last;
            if (earlier) {
                harness::tool_result e = users(dir, {"export", "--format", format, "-o", name});
                ASSERT_EQ(e.code, 0) << e.err;
                last = dir.read_bytes(name);
            }
            dir.write_user_bbs(users_of(200));  // about 150 KB of export
            harness::tool_result r = harness::run_tool(
                "/usr/bin/prlimit", {"--fsize=20000", users_tool, "export", "--format", format, "-o", name}, dir.path());
            EXPECT_EQ(r.code, 1) << r.err;
            EXPECT_TRUE(holds(r.err, "cannot write " + name + ": File too large")) << r.err;
            if (earlier) {
                EXPECT_EQ(dir.read_bytes(name), last);
                EXPECT_EQ(dir.list(), (std::vector<std::string>{"user.bbs", name}));
            } else {
                EXPECT_EQ(dir.list(), std::vector<std::string>{"user.bbs"});
            }
        }
    }
}

// The export holds every password in the clear: no wider permission bits than
// the user file's, nor than the export it replaces, and the umask applies.
TEST(UsersOutput, TheExportIsNoMoreOpenThanTheUserFile) {
    struct mode_case {
        mode_t user_file, umask, earlier_export, export_mode;  // earlier_export 0: none
    } cases[] = {
        {0600, 022, 0, 0600}, {0644, 022, 0, 0644}, {0640, 022, 0, 0640},
        {0666, 022, 0, 0644}, {0644, 077, 0, 0600}, {0644, 022, 0600, 0600},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE("user file " + std::to_string(c.user_file) + ", umask " + std::to_string(c.umask) +
                     ", earlier export " + std::to_string(c.earlier_export) + " (octal shown as decimal)");
        scratch_dir dir;
        dir.write_user_bbs(users_of(2));
        ASSERT_EQ(chmod(dir.file("user.bbs").c_str(), c.user_file), 0);
        if (c.earlier_export != 0) {
            dir.write_bytes("users.json", harness::to_bytes("[]\n"));
            ASSERT_EQ(chmod(dir.file("users.json").c_str(), c.earlier_export), 0);
        }
        mode_t before = umask(c.umask);
        harness::tool_result r = users(dir, {"export", "-o", "users.json"});
        umask(before);
        ASSERT_EQ(r.code, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(stat(dir.file("users.json").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.export_mode);
        const bytes written = dir.read_bytes("users.json");
        EXPECT_TRUE(holds(std::string(written.begin(), written.end()), "\"password\":\"secret1\""));
    }
}

// An export of the very bytes that the last one holds is written all the same:
// the user file made private since then makes the export private too.
TEST(UsersOutput, AnExportOfTheSameBytesStillTakesTheNarrowerMode) {
    scratch_dir dir;
    dir.write_user_bbs(users_of(2));
    ASSERT_EQ(chmod(dir.file("user.bbs").c_str(), 0644), 0);
    mode_t before = umask(022);
    harness::tool_result first = users(dir, {"export", "-o", "users.json"});
    ASSERT_EQ(chmod(dir.file("user.bbs").c_str(), 0600), 0);
    harness::tool_result second = users(dir, {"export", "-o", "users.json"});
    umask(before);
    ASSERT_EQ(first.code, 0) << first.err;
    ASSERT_EQ(second.code, 0) << second.err;
    struct stat st {};
    ASSERT_EQ(stat(dir.file("users.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"user.bbs", "users.json"})) << "no backup, no copy";
}

// ---- Standard output -----------------------------------------------------------------------------
// Every command that writes to standard output: a full disk or a closed
// descriptor is a failure with its reason, exit 1.
TEST(UsersOutput, OutputThatCannotBeWrittenExitsOneWithTheReason) {
    const std::vector<std::vector<std::string>> commands = {
        {"list"},
        {"list", "--format", "csv"},
        {"list", "--format", "json"},
        {"list", "--sort", "name", "--reverse"},
        {"show", "1"},
        {"check"},
        {"stats"},
        {"export"},
        {"export", "--format", "csv"},
        {"purge", "--dry-run"},
        {"mark-old", "30", "--dry-run"},
        {"mark-old", "36500"},
        {"import", "users.json"},
        {"--help"},
        {"list", "--help"},
    };
    struct where_case {
        const char* script;
        const char* reason;
    } wheres[] = {
        {"exec \"$0\" \"$@\" >/dev/full", "No space left on device"},
        {"exec \"$0\" \"$@\" >&-", "Bad file descriptor"},
    };
    for (const where_case& w : wheres) {
        for (const auto& args : commands) {
            std::string what = w.script;
            for (const std::string& a : args) what += " " + a;
            SCOPED_TRACE(what);
            scratch_dir dir;
            dir.write_user_bbs(users_of(3));
            ASSERT_EQ(users(dir, {"export", "-o", "users.json"}).code, 0);

            harness::tool_result fine = users(dir, args);
            EXPECT_EQ(fine.code, 0) << fine.err;
            EXPECT_NE(fine.out, "");

            harness::tool_result r = users_through_sh(dir, w.script, args);
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.err, std::string("talvorin-users: cannot write standard output: ") + w.reason + "\n");
        }
    }
}

// A write that went through while its report could not: exit 1 for the lost
// output, and a line that says the file was changed, so a script does not take
// the change for undone. A command that changed nothing adds no such line.
TEST(UsersOutput, AChangeWhoseReportIsLostIsSaidToBeMade) {
    struct lost_case {
        std::vector<std::string> before;  // run first, its output kept
        std::vector<std::string> args;
        bool changes;
    } cases[] = {
        {{}, {"set", "1", "calls=99"}, true},
        {{}, {"set", "1", "calls=1"}, false},
        {{}, {"mark", "1", "2"}, true},
        {{"mark", "1"}, {"unmark", "1"}, true},
        {{}, {"add", "name=Ada New", "city=Bath, UK"}, true},
        {{"mark", "2"}, {"purge"}, true},
        {{}, {"purge"}, false},
        {{}, {"mark-old", "30"}, true},
        {{"set", "0", "calls=7"}, {"import", "--force", "users.json"}, true},
    };
    const std::string lost = "talvorin-users: cannot write standard output: No space left on device\n";
    for (const lost_case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        SCOPED_TRACE(what);
        scratch_dir dir;
        dir.write_user_bbs(users_of(3));
        ASSERT_EQ(users(dir, {"export", "-o", "users.json"}).code, 0);
        if (!c.before.empty()) {
            ASSERT_EQ(users(dir, c.before).code, 0);
        }
        const bytes old = dir.read_bytes("user.bbs");
        harness::tool_result r = users_through_sh(dir, "exec \"$0\" \"$@\" >/dev/full", c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(dir.read_bytes("user.bbs") != old, c.changes);
        EXPECT_EQ(r.err, c.changes ? lost + "talvorin-users: user.bbs was changed all the same; only the report of it "
                                            "was lost\n"
                                   : lost);
    }
}

// A reader that has gone is no failure to report: the tool ends quietly, as
// by SIGPIPE, also when the shell that starts it ignores SIGPIPE.
TEST(UsersOutput, AClosedPipeEndsTheToolQuietly) {
    for (const char* ignore : {"", "trap '' PIPE; "}) {
        SCOPED_TRACE(*ignore ? "SIGPIPE ignored" : "SIGPIPE as it comes");
        scratch_dir dir;
        dir.write_user_bbs(users_of(2000));  // more than a pipe holds
        harness::tool_result r = users_through_sh(
            dir, std::string(ignore) + "{ \"$0\" \"$@\"; echo \"exit $?\" >&2; } | head -c 1", {"export"});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "[");
        EXPECT_EQ(r.err, "exit 141\n");
    }
}

// ---- --wait ----------------------------------------------------------------------------------------
// A copy that a killed export left beside its file (.NAME.talvorin- and six
// letters) is removed by the next export to that file, and nothing else is:
// the copy of an export still writing (it holds a lock on it), the sysop's own
// files named near the pattern, a link and a folder of the pattern all stay.
TEST(UsersOutput, TheNextExportRemovesTheCopyOfAKilledOneAndNoOtherFile) {
    scratch_dir dir;
    dir.write_user_bbs(users_of(3));
    const std::vector<std::string> persons = {
        "users.json.tmp-friday",        "users.json.tmp-backup",       "users.json.tmp-Ab12Cd",
        ".users.json.talvorin-Ab12C",   ".users.json.talvorin-Ab12Cd~", ".users.json.talvorin-Ab-2Cd",
        ".other.json.talvorin-Ab12Cd",  "users.json.talvorin-Ab12Cd",  ".users.json.talvorin-Ab12Cd.old",
    };
    for (const std::string& name : persons) dir.write_bytes(name, harness::to_bytes("the sysop's " + name));
    dir.write_bytes(".users.json.talvorin-Ab12Cd", harness::to_bytes("[\n{\"number\":0,"));  // killed while writing
    dir.write_bytes(".users.json.talvorin-Live99", harness::to_bytes("[\n"));
    held_lock live(dir.file(".users.json.talvorin-Live99"));
    ASSERT_EQ(symlink("users.json.tmp-friday", dir.file(".users.json.talvorin-Link01").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file(".users.json.talvorin-Fold01").c_str(), 0755), 0);

    harness::tool_result r = users(dir, {"export", "-o", "users.json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> want = persons;
    want.insert(want.end(), {"user.bbs", "users.json", ".users.json.talvorin-Live99", ".users.json.talvorin-Link01",
                             ".users.json.talvorin-Fold01"});
    std::sort(want.begin(), want.end());
    EXPECT_EQ(dir.list(), want);
    for (const std::string& name : persons)
        EXPECT_EQ(dir.read_bytes(name), harness::to_bytes("the sysop's " + name)) << name;
    const bytes written = dir.read_bytes("users.json");
    EXPECT_TRUE(holds(std::string(written.begin(), written.end()), "\"password\":\"secret2\"")) << "a whole export";
}

// An export killed just before its rename (strace's fault injection) leaves
// the last export and its copy; the next export removes that copy, and the
// sysop's files named after the export stay through both.
TEST(UsersOutput, AKilledExportsCopyGoesWithTheNextExport) {
    scratch_dir dir;
    dir.write_user_bbs(users_of(3));
    ASSERT_EQ(users(dir, {"export", "-o", "users.json"}).code, 0);
    const bytes last = dir.read_bytes("users.json");
    const std::vector<std::string> persons = {"users.json.tmp-backup", "users.json.tmp-friday"};
    for (const std::string& name : persons) dir.write_bytes(name, harness::to_bytes("the sysop's " + name));
    dir.write_user_bbs(users_of(5));

    harness::tool_result killed = harness::run_traced(users_tool, {"export", "-o", "users.json"},
                                                      {.injects = {"rename:signal=SIGKILL"}}, dir.path());
    EXPECT_NE(killed.code, 0);
    EXPECT_EQ(dir.read_bytes("users.json"), last);
    std::vector<std::string> names = dir.list();
    ASSERT_EQ(names.size(), 5u) << "user.bbs, users.json, the sysop's two files and the killed copy";
    EXPECT_EQ(names[0].rfind(".users.json.talvorin-", 0), 0u) << names[0];

    harness::tool_result next = users(dir, {"export", "-o", "users.json"});
    ASSERT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"user.bbs", "users.json", "users.json.tmp-backup",
                                                    "users.json.tmp-friday"}));
    for (const std::string& name : persons)
        EXPECT_EQ(dir.read_bytes(name), harness::to_bytes("the sysop's " + name)) << name;
    const bytes written = dir.read_bytes("users.json");
    EXPECT_TRUE(holds(std::string(written.begin(), written.end()), "\"password\":\"secret4\""));
}

// An empty name (an unset variable in a cron line) is bad usage: the export,
// which holds every password, goes neither to standard output nor to a file.
TEST(UsersOutput, AnEmptyOutputNameIsBadUsage) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"export", "-o", ""}, {"export", "--output", ""}, {"export", "--format", "csv", "-o", ""}}) {
        SCOPED_TRACE(args[args.size() - 2]);
        scratch_dir dir;
        dir.write_user_bbs(users_of(3));
        harness::tool_result r = users(dir, args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(holds(r.err, "--output: the name is empty")) << r.err;
        EXPECT_EQ(dir.list(), std::vector<std::string>{"user.bbs"});
    }
}

const std::vector<std::vector<std::string>> writing_commands = {
    {"import", "users.json"},
    {"purge"},
    {"mark-old", "30"},
};

// A lock given back after a second: the command waits for it and does its work.
TEST(UsersOutput, WaitOutlastsALockGivenBackAfterASecond) {
    for (const auto& args : writing_commands) {
        SCOPED_TRACE(args[0]);
        scratch_dir dir;
        dir.write_user_bbs(users_of(3));
        ASSERT_EQ(users(dir, {"export", "-o", "users.json"}).code, 0);
        held_lock lock(dir.file("user.bbs"));
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            lock.release();
        });
        std::vector<std::string> waiting = args;
        waiting.insert(waiting.end(), {"--wait", "30"});
        auto start = clock_type::now();
        harness::tool_result r = users(dir, waiting);
        auto took = clock_type::now() - start;
        release.join();
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(holds(r.out, "user.bbs: ")) << r.out;
        EXPECT_GE(took, std::chrono::milliseconds(900)) << "it did not meet the lock";
        EXPECT_LT(took, harness::scaled(std::chrono::seconds(20)));
        // Nothing to import or purge in these users: no replace, and so no backup.
        EXPECT_FALSE(dir.exists("user.bak"));
    }
}

// A lock never given back: exit 1 once the wait is over, nothing written.
TEST(UsersOutput, WaitEndsWithTheLockStillHeld) {
    for (const auto& args : writing_commands) {
        SCOPED_TRACE(args[0]);
        scratch_dir dir;
        dir.write_user_bbs(users_of(3));
        ASSERT_EQ(users(dir, {"export", "-o", "users.json"}).code, 0);
        const bytes before = dir.read_bytes("user.bbs");
        held_lock lock(dir.file("user.bbs"));
        std::vector<std::string> waiting = args;
        waiting.insert(waiting.end(), {"--wait", "1"});
        auto start = clock_type::now();
        harness::tool_result r = users(dir, waiting);
        auto took = clock_type::now() - start;
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(holds(r.err, "user.bbs is locked by another program")) << r.err;
        EXPECT_GE(took, std::chrono::milliseconds(950));
        EXPECT_LT(took, harness::scaled(std::chrono::seconds(20)));
        EXPECT_EQ(dir.read_bytes("user.bbs"), before);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"user.bbs", "users.json"}));
    }
}

// Another program that saves again and again: each time it locks its new
// file, puts it in user.bbs's place and gives back the old one's lock, so that
// user.bbs is locked at every moment for a while. A command with --wait takes
// the new file's lock each time, however often the file was replaced, until
// the saving stops.
TEST(UsersOutput, WaitOutlastsAFileReplacedAgainAndAgain) {
    for (const auto& args : writing_commands) {
        SCOPED_TRACE(args[0]);
        scratch_dir dir;
        dir.write_user_bbs(users_of(3));
        ASSERT_EQ(users(dir, {"export", "-o", "users.json"}).code, 0);
        const bytes same = dir.read_bytes("user.bbs");
        auto held = std::make_unique<held_lock>(dir.file("user.bbs"));
        std::thread saver([&] {
            for (int i = 0; i < 8; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                dir.write_bytes("user.new", same);
                auto next = std::make_unique<held_lock>(dir.file("user.new"));
                ASSERT_EQ(rename(dir.file("user.new").c_str(), dir.file("user.bbs").c_str()), 0);
                held = std::move(next);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            held.reset();
        });
        std::vector<std::string> waiting = args;
        waiting.insert(waiting.end(), {"--wait", "60"});
        harness::tool_result r = users(dir, waiting);
        saver.join();
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(holds(r.out, "user.bbs: ")) << r.out;
    }
}

TEST(UsersOutput, WaitTakesWholeDecimalSeconds) {
    for (const char* good : {"0", "0365", "86400"}) {
        SCOPED_TRACE(good);
        scratch_dir dir;
        dir.write_user_bbs(users_of(3));
        harness::tool_result r = users(dir, {"mark-old", "30", "--wait", good});
        EXPECT_EQ(r.code, 0) << r.err;
    }
    for (const char* bad : {"", "abc", "-1", "86401", "1.5", "0x10", "+5", "99999999999"}) {
        SCOPED_TRACE(std::string("\"") + bad + "\"");
        scratch_dir dir;
        dir.write_user_bbs(users_of(3));
        const bytes before = dir.read_bytes("user.bbs");
        harness::tool_result r = users(dir, {"purge", "--wait", bad});
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(holds(r.err, "--wait: SECONDS must be a whole number from 0 to 86400")) << r.err;
        EXPECT_EQ(dir.read_bytes("user.bbs"), before);
    }
}

// ---- Help ---------------------------------------------------------------------------------------------
// The other tools' output lost in a full or closed standard output is a
// failure with its reason too: their help, their version, the colour table
// listed, and the line that says what a sample wrote.
TEST(UsersOutput, EveryToolsLostOutputFailsWithItsReason) {
    const std::string program = tools_dir + "/talvorin";
    struct run_case {
        std::vector<std::string> args;  // the tool, then its arguments
        const char* changed;            // what the run changed, said after the lost output ("": nothing)
    } runs[] = {
        {{"talvorin-colors", "--help"}, ""},     {{"talvorin-colors", "--version"}, ""},
        {{"talvorin-colors", program}, ""},      {{"talvorin-colors", "prog", "bold=3"}, "prog"},
        {{"talvorin-sample", "--help"}, ""},     {{"talvorin-sample", "--version"}, ""},
        {{"talvorin-sample", "board"}, "board"},
    };
    struct {
        const char* redirect;
        const char* reason;
    } outputs[] = {{">/dev/full", "No space left on device"}, {">&-", "Bad file descriptor"}};
    for (const auto& run : runs) {
        for (const auto& o : outputs) {
            SCOPED_TRACE(run.args[0] + " " + run.args[1] + " " + o.redirect);
            scratch_dir dir;
            std::filesystem::copy_file(program, dir.file("prog"));
            std::vector<std::string> args = {"-c", std::string("exec \"$0\" \"$@\" ") + o.redirect,
                                             tools_dir + "/" + run.args[0]};
            args.insert(args.end(), run.args.begin() + 1, run.args.end());
            harness::tool_result r = harness::run_tool("/bin/sh", args, dir.path());
            EXPECT_EQ(r.code, 1);
            std::string said = run.args[0] + ": cannot write standard output: " + o.reason + "\n";
            if (run.changed[0] != '\0')
                said += run.args[0] + ": " + run.changed + " was changed all the same; only the report of it was lost\n";
            EXPECT_EQ(r.err, said);
        }
    }
}

TEST(UsersOutput, EveryToolAnswersHelpWithItsUsage) {
    struct help_case {
        const char* tool;
        const char* arg;
        const char* starts;
    } cases[] = {
        {"talvorin-users", "--help", "The Opus/Fido user file"},
        {"talvorin-users", "-h", "The Opus/Fido user file"},
        {"talvorin-colors", "--help", "usage: talvorin-colors PROGRAM"},
        {"talvorin-colors", "-h", "usage: talvorin-colors PROGRAM"},
        {"talvorin-sample", "--help", "usage: talvorin-sample DIR"},
        {"talvorin-sample", "-h", "usage: talvorin-sample DIR"},
    };
    for (const help_case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arg);
        scratch_dir dir;
        harness::tool_result r = harness::run_tool(tools_dir + "/" + c.tool, {c.arg}, dir.path());
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << r.out;
        EXPECT_TRUE(dir.list().empty()) << "help makes no file";
    }
}

// ---- mark-old past 65,535 records ----------------------------------------------------------------
// list and purge see every record; mark-old examines them all too.
TEST(UsersOutput, MarkOldExaminesRecordsPast65535) {
    scratch_dir dir;
    const bytes recent = users_of(1)[0].to_bytes();
    const bytes old = user_record().name("Gone Since 2020").last_on("01 Jan 20  10:00:00a").width(80).length(24).to_bytes();
    bytes file;
    file.reserve(65537 * record_size);
    for (int i = 0; i < 65536; ++i) file.insert(file.end(), recent.begin(), recent.end());
    file.insert(file.end(), old.begin(), old.end());
    dir.write_bytes("user.bbs", file);

    harness::env_list today = harness::faketime_env("2026-06-15 12:00:00");
    harness::tool_result dry = harness::run_tool(users_tool, {"mark-old", "365", "--dry-run"}, dir.path(), "", today);
    EXPECT_EQ(dry.code, 0) << dry.err;
    EXPECT_EQ(dry.out, "65536 Gone Since 2020\nuser.bbs: 1 record would be marked as deleted; nothing written (dry run)\n");

    harness::tool_result r = harness::run_tool(users_tool, {"mark-old", "365"}, dir.path(), "", today);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "user.bbs: 1 record marked as deleted\n");
    bytes after = dir.read_bytes("user.bbs");
    ASSERT_EQ(after.size(), file.size());
    EXPECT_TRUE(harness::bears_deletion_mark(after.data() + 65536 * record_size));
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 65536 * record_size, file.begin()))
        << "only the old user's record changes";
}

}  // namespace
