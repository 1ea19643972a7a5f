// talvorin-users diff on real files: what a night's purge, import and mark-old
// changed, the bytes no field covers and a partial record, the JSON a script
// reads, and the exit codes of diff(1), all from a command that only reads.
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/tool_run.h"
#include "userfile/record.h"

namespace {

using harness::bytes;
using harness::scratch_dir;
using harness::user_record;
using json = nlohmann::json;

const std::string users_tool = std::string(TALVORIN_TOOLS_DIR) + "/talvorin-users";

harness::tool_result users(const scratch_dir& dir, const std::vector<std::string>& args) {
    return harness::run_tool(users_tool, args, dir.path(), "", harness::faketime_env("2026-06-15 12:00:00"));
}

// Two deleted records for the purge, one with credit that mark-old leaves, one
// not seen for years with a city of 35 characters, which the mark cuts.
std::vector<user_record> night_fixture() {
    return {
        user_record().name("Ann Smith").city("Dayton, OH").calls(50).last_on("10 Jun 26  07:45:12a"),
        user_record().name("Bob Jones").city("Erie, PA").last_on("01 Jan 20  10:00:00a").deleted(),
        user_record().name("Cy Young").city("Nome, AK").calls(7).last_on("01 Jan 20  10:00:00a").credit(500),
        user_record().name("Dee Lane").city("Rye").last_on("01 Jan 20").deleted(),
        user_record().name("Eve Park").city("Bakersfield, California, United Sta").last_on("02 Feb 21"),
        user_record().name("Fay Wu").city("Ely").last_on("05 Jun 26"),
    };
}

// Each step of a nightly job, then diff as the job would mail it.
TEST(UsersDiff, ShowsWhatEachNightlyStepChanged) {
    struct step_case {
        const char* what;
        std::vector<std::string> diff_args;
        std::vector<std::string> lines;
    } cases[] = {
        {"purge", {"diff"},
         {"--- user.bak: 6 records", "+++ user.bbs: 4 records", "removed record 1: Bob Jones",
          "removed record 3: Dee Lane", "2 removed, 0 added, 0 changed, 4 the same"}},
        {"import", {"diff"},
         {"--- user.bak: 6 records", "+++ user.bbs: 6 records", "changed record 2: Cy Young", "  calls: 7 -> 999",
          "0 removed, 0 added, 1 changed, 5 the same"}},
        {"mark-old", {"diff", "before.bbs"},
         {"--- before.bbs: 6 records", "+++ user.bbs: 6 records", "changed record 4: Eve Park",
          "  city: \"Bakersfield, California, United Sta\" -> \"Bakersfield, California, United\"",
          "  deleted: false -> true", "0 removed, 0 added, 1 changed, 5 the same"}},
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write_user_bbs(night_fixture());
        dir.write_bytes("before.bbs", dir.read_bytes("user.bbs"));
        harness::tool_result r;
        if (std::string(c.what) == "purge") {
            r = users(dir, {"purge"});
        } else if (std::string(c.what) == "import") {
            ASSERT_EQ(users(dir, {"export", "-o", "users.json"}).code, 0);
            bytes text = dir.read_bytes("users.json");
            json users_json = json::parse(std::string(text.begin(), text.end()));
            users_json[2]["calls"] = 999;
            std::string edited = users_json.dump();
            dir.write_bytes("users.json", bytes(edited.begin(), edited.end()));
            r = users(dir, {"import", "users.json"});
        } else {
            r = users(dir, {"mark-old", "30"});
        }
        ASSERT_EQ(r.code, 0) << r.err;
        const bytes after = dir.read_bytes("user.bbs");
        harness::tool_result d = users(dir, c.diff_args);
        EXPECT_EQ(d.code, 1) << d.err;
        EXPECT_EQ(d.err, "");
        EXPECT_EQ(harness::output_lines(d.out), c.lines);
        // Only read: the files as they were.
        EXPECT_EQ(dir.read_bytes("user.bbs"), after);
    }
}

// A changed record with bytes behind a text's NUL, bytes of no field, code
// page 437 and quoted texts, and a partial record at the end of one file.
struct odd_files {
    scratch_dir dir;
    odd_files() {
        user_record ann = user_record().name("Ann Smith").password("PW");
        user_record jurgen = user_record().raw(field::name, harness::to_bytes("J\x81rgen")).city("Bonn");
        bytes old_file = harness::file_of({ann, jurgen});
        bytes new_file = harness::file_of({user_record(ann).raw(field::password + 5, {0x55}).raw(80, {1, 2}),
                                           user_record(jurgen).name("Jurgen").city("a\"b\x01")});
        new_file.insert(new_file.end(), {'Z', 'Z', 'Z'});
        dir.write_bytes("old.bbs", old_file);
        dir.write_bytes("new.bbs", new_file);
    }
};

TEST(UsersDiff, ShowsLooseBytesHiddenBytesAndAPartialRecord) {
    odd_files f;
    harness::tool_result d = users(f.dir, {"diff", "old.bbs", "new.bbs"});
    EXPECT_EQ(d.code, 1) << d.err;
    EXPECT_EQ(harness::output_lines(d.out),
              (std::vector<std::string>{
                  "--- old.bbs: 2 records",
                  "+++ new.bbs: 2 records and a partial record of 3 bytes",
                  "changed record 0: Ann Smith",
                  "  password byte 117, behind its text: 00 -> 55",
                  "  bytes 80..81, no field: 00 00 -> 01 02",
                  "changed record 1: J\u00fcrgen",
                  "  name: \"J\u00fcrgen\" -> \"Jurgen\"",
                  "  city: \"Bonn\" -> \"a\\\"b\\u0001\"",
                  "no partial record at the end of old.bbs",
                  "partial record 2 at the end of new.bbs, 3 bytes at offset 360: 5a 5a 5a",
                  "0 removed, 0 added, 2 changed, 0 the same",
              }));
}

TEST(UsersDiff, JsonGivesScriptsTheSame) {
    odd_files f;
    harness::tool_result d = users(f.dir, {"diff", "--format", "json", "old.bbs", "new.bbs"});
    EXPECT_EQ(d.code, 1) << d.err;
    json j = json::parse(d.out);
    EXPECT_EQ(j["old"], json::parse(R"({"file":"old.bbs","records":2,"partial":null})"));
    EXPECT_EQ(j["new"], json::parse(R"({"file":"new.bbs","records":2,
                                        "partial":{"number":2,"offset":360,"raw":"5a5a5a"}})"));
    EXPECT_EQ(j["same"], false);
    EXPECT_EQ(j["shortest"], true);
    EXPECT_EQ(j["counts"], json::parse(R"({"removed":0,"added":0,"changed":2,"same":0})"));
    ASSERT_EQ(j["changes"].size(), 2u);
    EXPECT_EQ(j["changes"][0], json::parse(R"({"change":"changed","old":0,"new":0,"name":"Ann Smith","fields":{},
        "hidden_bytes":[{"field":"password","offset":117,"old":"00","new":"55"}],
        "loose_bytes":[{"offset":80,"old":"0000","new":"0102"}]})"));
    EXPECT_EQ(j["changes"][1]["fields"],
              json::parse("{\"name\":{\"old\":\"J\u00fcrgen\",\"new\":\"Jurgen\"},"
                          "\"city\":{\"old\":\"Bonn\",\"new\":\"a\\\"b\\u0001\"}}"));

    // A purge's removed records carry their 180 bytes as the export's raw does,
    // numbers as stored, and deleted among the fields of a changed record.
    scratch_dir dir;
    dir.write_user_bbs(night_fixture());
    ASSERT_EQ(users(dir, {"export", "-o", "old.json"}).code, 0);
    bytes text = dir.read_bytes("old.json");
    json exported = json::parse(std::string(text.begin(), text.end()));
    ASSERT_EQ(users(dir, {"purge"}).code, 0);
    d = users(dir, {"diff", "--format", "json"});
    EXPECT_EQ(d.code, 1) << d.err;
    j = json::parse(d.out);
    EXPECT_EQ(j["counts"], json::parse(R"({"removed":2,"added":0,"changed":0,"same":4})"));
    ASSERT_EQ(j["changes"].size(), 2u);
    EXPECT_EQ(j["changes"][0], (json{{"change", "removed"}, {"old", 1}, {"name", "Bob Jones"},
                                     {"raw", exported[1]["raw"]}}));
    EXPECT_EQ(j["changes"][1]["old"], 3);
    // The head, one change a line (for grep), the close.
    EXPECT_EQ(harness::output_lines(d.out).size(), 4u);

    ASSERT_EQ(users(dir, {"mark-old", "30"}).code, 0);
    d = users(dir, {"diff", "--format", "json", "user.bak"});
    j = json::parse(d.out);
    bool found = false;
    for (const json& c : j["changes"])
        if (c["name"] == "Eve Park") {
            found = true;
            EXPECT_EQ(c["fields"]["deleted"], json::parse(R"({"old":false,"new":true})"));
        }
    EXPECT_TRUE(found) << d.out;

    // A file name that is not UTF-8 still gives JSON, and the exit code of a diff.
    dir.write_bytes("\xff.bbs", dir.read_bytes("user.bak"));
    d = users(dir, {"diff", "--format", "json", "\xff.bbs"});
    EXPECT_EQ(d.code, 1) << d.err;
    EXPECT_EQ(json::parse(d.out)["old"]["file"], "\ufffd.bbs");
}

// 0 the same, 1 they differ, 2 trouble, as diff(1); nothing but the report on
// standard output, and the same file never touched, even under another's lock.
TEST(UsersDiff, ExitCodesAsDiff) {
    scratch_dir dir;
    dir.write_user_bbs(night_fixture());
    dir.write_bytes("user.bak", dir.read_bytes("user.bbs"));
    dir.write_bytes("other.bbs", dir.read_bytes("user.bbs"));
    dir.write_bytes("other.bbs.bak", harness::file_of({user_record().name("Zed")}));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    const std::vector<std::string> before = dir.list();
    harness::held_lock lock(dir.file("user.bbs"));
    struct exit_case {
        std::vector<std::string> args;
        int code;
        std::string err;  // the start of standard error
    } cases[] = {
        {{"diff"}, 0, ""},
        {{"diff", "--format", "json"}, 0, ""},
        {{"diff", "user.bbs", "other.bbs"}, 0, ""},
        {{"--file", "other.bbs", "diff"}, 1, ""},  // against other.bbs.bak
        {{"diff", "missing.bbs"}, 2, "talvorin-users: cannot open missing.bbs: No such file"},
        {{"diff", "user.bak", "missing.bbs"}, 2, "talvorin-users: cannot open missing.bbs: No such file"},
        {{"--file", "missing.bbs", "diff"}, 2, "talvorin-users: cannot open missing.bbs: No such file"},
        {{"--file", "user.bak", "diff", "--wait", "0"}, 2, "talvorin-users: cannot open user.bak.bak: No such file"},
        {{"diff", "fifo"}, 2, "talvorin-users: cannot open fifo: Not a regular file"},
        {{"diff", "folder"}, 2, "talvorin-users: cannot open folder: Not a regular file"},
        {{"diff", "--format", "xml"}, 2, "--format: xml not in {text,json}"},
        {{"diff", "a", "b", "c"}, 2, "The following argument was not expected: c"},
        // An unset variable in a script: no silent comparison of the defaults.
        {{"diff", ""}, 2, "OLD: the name is empty"},
        {{"diff", "other.bbs.bak", ""}, 2, "NEW: the name is empty"},
    };
    for (const exit_case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        SCOPED_TRACE(what);
        harness::tool_result r = users(dir, c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        if (c.code == 0 && c.args.size() > 1 && c.args[1] == "--format") {
            EXPECT_EQ(json::parse(r.out)["same"], true);
        } else if (c.code == 0) {
            EXPECT_EQ(r.out, "") << "the same files print nothing";
        }
        if (c.code == 1) {
            EXPECT_EQ(harness::output_lines(r.out).front(), "--- other.bbs.bak: 1 record");
        }
    }
    EXPECT_EQ(dir.list(), before);
}

// Another program's replace removes the backup for a moment: diff reads again
// while --wait lasts, here until the backup is back, and compares.
TEST(UsersDiff, ReadsAgainWhileTheBackupIsMissing) {
    scratch_dir dir;
    dir.write_user_bbs(night_fixture());
    harness::tool_result r = harness::run_tool(
        "/bin/sh", {"-c", "(sleep 0.3; cp user.bbs .new && mv .new user.bak) & exec \"$0\" diff --wait 60", users_tool},
        dir.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

}  // namespace
