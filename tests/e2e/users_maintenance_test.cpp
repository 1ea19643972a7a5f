// talvorin-users purge and mark-old beside the editor's ! and O: the same files
// from the same input, dry runs that name exactly what the real run then does
// and write nothing, a second writer refused while another program holds a
// lock (the tool, and the editor's S, ! and O), and the exit codes of failures.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "editor_support.h"
#include "harness/tool_run.h"
#include "harness/traced_run.h"
#include "userfile/record.h"

namespace {

using namespace editor_e2e;
using harness::held_lock;

const std::string users_tool = std::string(TALVORIN_TOOLS_DIR) + "/talvorin-users";

// Monday 15 June 2026, noon, for the tool and the editor alike.
const std::string today = "2026-06-15 12:00:00";

harness::tool_result users(const scratch_dir& dir, std::vector<std::string> args) {
    return harness::run_tool(users_tool, args, dir.path(), "", harness::faketime_env(today));
}

// The tool with a file-size limit of 0: every write into the file fails, as on
// a full disk (the permission bits of a folder do not stop root). SIGXFSZ is
// set aside before the exec too: libfaketime, preloaded, now and then writes a
// file of its own before the tool's main, and was killed by it (exit 153).
harness::tool_result users_on_a_full_disk(const scratch_dir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", "trap '' XFSZ; ulimit -f 0 && exec \"$0\" \"$@\"", users_tool});
    return harness::run_tool("/bin/sh", args, dir.path(), "", harness::faketime_env(today));
}

// Deleted records (one with a code page 437 name), users not seen for 30 days
// with and without credit, one seen exactly 30 days ago, one deleted and old
// with credit, and a partial record at the end.
bytes fixture() {
    bytes file = harness::file_of({
        user_record().name("Ann Smith").city("Dayton, OH").calls(50).last_on("10 Jun 26  07:45:12a"),
        user_record().name("Bob Jones").city("Erie, PA").calls(3).last_on("01 Jan 20  10:00:00a"),
        user_record().name("Cy Young").city("Nome, AK").last_on("01 Jan 20  10:00:00a").credit(500),
        user_record().raw(field::name, harness::to_bytes("J\x81rgen M\x94ller")).city("K\x94ln").deleted()
            .last_on("12 Jun 26"),
        user_record().name("Ed Hall").city("Bath").last_on("14 May 26#11:00:00pm"),  // 32 days
        user_record().name("Flo Ng").city("Leeds").last_on("01 Jan 20").credit(-5).deleted(),
        user_record().name("Gus Even").city("Rye").last_on("16 May 26  09:00:00a"),  // exactly 30 days
        user_record().name("Hal Empty").city("Ely"),                                  // no date at all
    });
    bytes partial(20, 'Z');
    file.insert(file.end(), partial.begin(), partial.end());
    return file;
}

// "    5 Flo Ng": "5".
std::string trimmed_number(const std::string& line) {
    size_t from = line.find_first_not_of(' ');
    return line.substr(from, line.find(' ', from) - from);
}

struct file_stamp {
    bytes content;
    struct timespec mtime {};
};

file_stamp stamp_of(const scratch_dir& dir, const std::string& name) {
    struct stat st {};
    EXPECT_EQ(stat(dir.file(name).c_str(), &st), 0) << name;
    return {dir.read_bytes(name), st.st_mtim};
}

bool operator==(const file_stamp& a, const file_stamp& b) {
    return a.content == b.content && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}


// ---- The same files as the editor's ----------------------------------------------------------

struct maintenance_case {
    const char* what;
    std::string keys;               // at the editor, answered up to the count line
    std::vector<std::string> args;  // of the tool
    std::string line;               // what the tool says it did
    std::vector<std::string> dry;   // its dry run: the records, then its last line
};

const maintenance_case maintenance_cases[] = {
    {"purge", "!y", {"purge"}, "user.bbs: 2 records purged, 6 kept; the old file is user.bak",
     {"    3 J\u00fcrgen M\u00f6ller", "    5 Flo Ng",
      "user.bbs: 2 records would be purged, 6 kept; nothing written (dry run)"}},
    {"mark-old 30", "oy30\r", {"mark-old", "30"}, "user.bbs: 3 records marked as deleted",
     {"    1 Bob Jones", "    4 Ed Hall", "    7 Hal Empty",
      "user.bbs: 3 records would be marked as deleted; nothing written (dry run)"}},
};

TEST(UsersMaintenance, PurgeAndMarkOldWriteWhatTheEditorWrites) {
    for (const maintenance_case& c : maintenance_cases) {
        SCOPED_TRACE(c.what);
        scratch_dir by_editor, by_tool;
        by_editor.write_bytes("user.bbs", fixture());
        by_tool.write_bytes("user.bbs", fixture());

        auto p = start_editor(by_editor, {"/t", "/si"}, false, "@" + today);
        ASSERT_TRUE(command(*p, c.keys));
        ASSERT_TRUE(quit(*p));

        harness::tool_result r = users(by_tool, c.args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, c.line + "\n");

        EXPECT_NE(by_tool.read_bytes("user.bbs"), fixture()) << "the run changed the file";
        EXPECT_EQ(harness::escaped(by_tool.read_bytes("user.bbs")), harness::escaped(by_editor.read_bytes("user.bbs")));
        EXPECT_EQ(by_tool.list(), by_editor.list());
        if (by_editor.exists("user.bak")) {
            EXPECT_EQ(by_tool.read_bytes("user.bak"), by_editor.read_bytes("user.bak"));
            EXPECT_EQ(by_tool.read_bytes("user.bak"), fixture()) << "the whole file as it was, its partial record too";
        }
    }
}

// ---- Dry runs --------------------------------------------------------------------------------------

TEST(UsersMaintenance, DryRunListsWhatTheRunThenDoesAndWritesNothing) {
    for (const maintenance_case& c : maintenance_cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write_bytes("user.bbs", fixture());
        // A file and a folder an hour old, so that a write would show in their times.
        struct timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, dir.file("user.bbs").c_str(), hour_ago, 0), 0);
        ASSERT_EQ(utimensat(AT_FDCWD, dir.path().c_str(), hour_ago, 0), 0);
        const file_stamp before = stamp_of(dir, "user.bbs");
        struct stat folder_before {};
        ASSERT_EQ(stat(dir.path().c_str(), &folder_before), 0);

        std::vector<std::string> args = c.args;
        args.push_back("--dry-run");
        harness::tool_result dry = users(dir, args);
        ASSERT_EQ(dry.code, 0) << dry.err;
        EXPECT_EQ(harness::output_lines(dry.out), c.dry);
        EXPECT_TRUE(stamp_of(dir, "user.bbs") == before) << "the file and its time unchanged";
        EXPECT_EQ(dir.list(), std::vector<std::string>{"user.bbs"});
        struct stat folder_after {};
        ASSERT_EQ(stat(dir.path().c_str(), &folder_after), 0);
        EXPECT_EQ(folder_after.st_mtim.tv_sec, folder_before.st_mtim.tv_sec);
        EXPECT_EQ(folder_after.st_mtim.tv_nsec, folder_before.st_mtim.tv_nsec);

        // The real run touches exactly the records listed.
        harness::tool_result real = users(dir, c.args);
        ASSERT_EQ(real.code, 0) << real.err;
        std::vector<user_record> old = harness::records_of(fixture()), now = dir.read_user_bbs();
        std::vector<std::string> touched;
        auto listed = [](size_t i, const user_record& r) {
            char head[24];
            std::snprintf(head, sizeof head, "%5zu ", i);
            std::string name = r.text(field::name, field::name_size);
            // The one code page 437 name, as the listing gives it in UTF-8.
            if (name == "J\x81rgen M\x94ller") name = "J\u00fcrgen M\u00f6ller";
            return head + name;
        };
        if (c.args[0] == "purge") {
            size_t k = 0;
            for (size_t i = 0; i < old.size(); ++i) {
                if (k < now.size() && now[k] == old[i]) ++k;
                else touched.push_back(listed(i, old[i]));
            }
            EXPECT_EQ(k, now.size()) << "the records kept, in their order";
        } else {
            ASSERT_EQ(now.size(), old.size());
            for (size_t i = 0; i < old.size(); ++i)
                if (now[i] != old[i]) touched.push_back(listed(i, old[i]));
        }
        touched.push_back(c.dry.back());
        EXPECT_EQ(touched, c.dry);
    }
}

// A listed record that cannot be read (strace fails the read of the second one
// listed) is said with its reason and the run fails: a number with no name beside
// it would pass for a record whose name is empty.
TEST(UsersMaintenance, ADryRunSaysARecordItCouldNotReadAndFails) {
    if (!harness::can_trace()) GTEST_SKIP() << "strace cannot trace here";
    for (const maintenance_case& c : maintenance_cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        bytes whole = fixture();
        whole.resize(whole.size() / record_size * record_size);  // no warning of a partial record
        dir.write_bytes("user.bbs", whole);
        std::vector<std::string> args = c.args;
        args.push_back("--dry-run");
        auto traced = [&](harness::traced_faults faults) {
            faults.paths = {dir.file("user.bbs")};
            return harness::run_traced(users_tool, args, faults, dir.path(), "", harness::faketime_env(today));
        };
        // Which read of user.bbs is that record's: the one of 180 bytes at its offset.
        const std::string number = trimmed_number(c.dry[1]);
        harness::tool_result plain = traced({.trace = "pread64", .log = dir.file("reads")});
        ASSERT_EQ(plain.code, 0) << plain.err;
        std::string when;
        std::vector<std::string> reads = harness::output_lines(harness::to_string(dir.read_bytes("reads")));
        for (size_t i = 0; i < reads.size() && when.empty(); ++i)
            if (reads[i].find(", 180, " + std::to_string(std::stoul(number) * record_size) + ")") != std::string::npos)
                when = std::to_string(i + 1);
        ASSERT_FALSE(when.empty()) << harness::to_string(dir.read_bytes("reads"));
        (void)unlink(dir.file("reads").c_str());

        harness::tool_result r = traced({.injects = {"pread64:error=EIO:when=" + when}});
        EXPECT_EQ(r.code, 1);
        std::vector<std::string> lines = c.dry;
        lines[1] = c.dry[1].substr(0, 5);  // the number alone
        EXPECT_EQ(harness::output_lines(r.out), lines);
        EXPECT_EQ(r.err, "talvorin-users: cannot read record " + number + " of user.bbs: Input/output error\n");
        EXPECT_EQ(dir.read_bytes("user.bbs"), whole);
    }
}

// ---- A second writer ------------------------------------------------------------------------------

TEST(UsersMaintenance, TheToolWritesNothingWhileAnotherProgramHoldsALock) {
    struct {
        const char* what;
        off_t start, length;
    } locks[] = {
        {"the whole file", 0, 0},
        {"the bytes of record 4", 4 * static_cast<off_t>(record_size), record_size},
    };
    for (const auto& l : locks) {
        for (const maintenance_case& c : maintenance_cases) {
            SCOPED_TRACE(std::string(c.what) + ", locked: " + l.what);
            scratch_dir dir;
            dir.write_bytes("user.bbs", fixture());
            const file_stamp before = stamp_of(dir, "user.bbs");
            held_lock lock(dir.file("user.bbs"), l.start, l.length);

            harness::tool_result r = users(dir, c.args);
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("user.bbs is locked by another program"), std::string::npos) << r.err;
            EXPECT_TRUE(stamp_of(dir, "user.bbs") == before);
            EXPECT_EQ(dir.list(), std::vector<std::string>{"user.bbs"});

            // A dry run only reads, and takes no lock.
            std::vector<std::string> args = c.args;
            args.push_back("--dry-run");
            EXPECT_EQ(users(dir, args).code, 0);

            lock.release();
            r = users(dir, c.args);
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(r.out, c.line + "\n");
        }
    }
}

// S while another program holds its record's bytes, ! and O while it holds the
// whole file: a message on row 24, nothing written, and the editor goes on
// with the record shown; once the lock is gone the same keys do their work.
TEST(UsersMaintenance, TheEditorWritesNothingWhileAnotherProgramHoldsALock) {
    struct {
        const char* what;
        std::vector<std::string> before;  // commands before the lock is taken
        off_t start, length;              // the lock
        std::string keys;
        std::string message;
    } cases[] = {
        {"S", {"+", "nChanged\r"}, static_cast<off_t>(record_size), record_size, "s",
         "ERROR: Record not saved. Locked by another program"},
        {"S, a lock on the record's last byte", {"+", "nChanged\r"}, 2 * static_cast<off_t>(record_size) - 1, 1, "s",
         "ERROR: Record not saved. Locked by another program"},
        {"!", {"+"}, 0, 0, "!y", "ERROR: Nothing purged. Locked by another program"},
        {"O", {"+"}, 0, 0, "oy30\r", "ERROR: No users marked. Locked by another program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write_bytes("user.bbs", fixture());
        const file_stamp before = stamp_of(dir, "user.bbs");
        auto p = start_editor(dir, {"/t", "/si"}, false, "@" + today);
        for (const std::string& keys : c.before) ASSERT_TRUE(command(*p, keys));
        held_lock lock(dir.file("user.bbs"), c.start, c.length);
        ASSERT_TRUE(command(*p, c.keys));
        ASSERT_TRUE(p->wait_console_at(24, 12, c.message));
        EXPECT_TRUE(stamp_of(dir, "user.bbs") == before);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"user.bbs"});
        EXPECT_EQ(p->console().text(1, 1, 12), "Name[    1]:") << "the record shown stays\n" << p->report();

        lock.release();
        ASSERT_TRUE(command(*p, c.keys));
        ASSERT_TRUE(quit(*p));
        EXPECT_NE(dir.read_bytes("user.bbs"), fixture()) << "written once the lock was gone";
    }
}

// A lock on the next record's bytes is no lock on this one's.
TEST(UsersMaintenance, SaveLocksOnlyItsOwnRecord) {
    scratch_dir dir;
    dir.write_bytes("user.bbs", fixture());
    auto p = start_editor(dir, {"/t", "/si"});
    ASSERT_TRUE(command(*p, "+"));
    ASSERT_TRUE(command(*p, "nChanged\r"));
    held_lock lock(dir.file("user.bbs"), 2 * static_cast<off_t>(record_size), record_size);
    ASSERT_TRUE(command(*p, "s"));
    ASSERT_TRUE(p->wait_console_at(24, 12, "Saving Record       "));
    ASSERT_TRUE(quit(*p));
    EXPECT_EQ(dir.read_user_bbs().at(1).text(field::name, field::name_size), "Changed");
}

// ---- Failures --------------------------------------------------------------------------------------

// A purge that cannot write its copy exits 30 with the file and an older
// USER.BAK as they were; marks that cannot be written exit 1 with the reason.
TEST(UsersMaintenance, FailuresOnAFullDiskLeaveTheFileAsItWas) {
    struct {
        std::vector<std::string> args;
        int code;
        std::string says;
    } cases[] = {
        {{"purge"}, 30, "purge failed: cannot write the purged copy (a full disk?): File too large; nothing purged, "
                        "user.bbs and user.bak as they were"},
        {{"mark-old", "30"}, 1, "3 marks not written: File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        scratch_dir dir;
        dir.write_bytes("user.bbs", fixture());
        const bytes older_bak = harness::file_of({user_record().name("Old Backup")});
        dir.write_bytes("user.bak", older_bak);
        const file_stamp before = stamp_of(dir, "user.bbs");
        harness::tool_result r = users_on_a_full_disk(dir, c.args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(stamp_of(dir, "user.bbs") == before);
        EXPECT_EQ(dir.read_bytes("user.bak"), older_bak);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"user.bak", "user.bbs"}));
    }
}

}  // namespace
