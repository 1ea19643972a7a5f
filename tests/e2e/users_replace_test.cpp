// talvorin-users purge and import on user files of any name beside user.bbs:
// the file rewritten is never lost, its backup is named after it and is no
// other file's, and the temporary copies that a killed run left are removed by
// the next writer, only they. Every file of the folder is checked, name and bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "harness/tool_run.h"

namespace {

using harness::bytes;
using harness::scratch_dir;
using harness::user_record;

const std::string users_tool = std::string(TALVORIN_TOOLS_DIR) + "/talvorin-users";

user_record live(const std::string& name) { return user_record().name(name).city("Leeds, UK").calls(4); }
user_record gone(const std::string& name) { return live(name).deleted(); }

// A user file of three records, the middle one deleted, named after who holds it.
std::vector<user_record> three_of(const std::string& who) {
    return {live(who + " One"), gone(who + " Two"), live(who + " Three")};
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every entry of a folder: a file's bytes, a link's target, a folder as such.
using folder_state = std::map<std::string, std::string>;

folder_state state_of(const std::string& path) {
    folder_state out;
    for (const auto& e : std::filesystem::directory_iterator(path)) {
        std::string name = e.path().filename();
        if (e.is_symlink()) out[name] = "link to " + std::filesystem::read_symlink(e.path()).string();
        else if (e.is_directory()) out[name] = "a folder";
        else if (e.is_fifo()) out[name] = "a FIFO";
        else out[name] = read_file(e.path().string());
    }
    return out;
}

// The names that are not a copy of target's by their pattern, beside one that is.
const std::vector<std::string> temp_like_suffixes = {".talvorin-Ab12C", ".talvorin-Ab12Cd~", ".talvorin-Ab-2Cd"};

struct replace_case {
    const char* what;
    std::string target;  // the real file rewritten, in the folder
    std::string file;    // as --file names it
    std::string from;    // the folder the tool runs in, below the scratch folder ("" for itself)
    std::string backup;  // the backup's name; "" when the rewrite is refused
    std::string shown;   // the backup as the tool names it
};

const replace_case replace_cases[] = {
    {"user.bbs", "user.bbs", "user.bbs", "", "user.bak", "user.bak"},
    {"user.bak, where user.bbs was moved", "user.bak", "user.bak", "", "user.bak.bak", "user.bak.bak"},
    {"user.tmp", "user.tmp", "user.tmp", "", "user.tmp.bak", "user.tmp.bak"},
    {"test.bbs beside user.bbs", "test.bbs", "test.bbs", "", "test.bbs.bak", "test.bbs.bak"},
    {"test.bbs from another folder", "test.bbs", "../test.bbs", "work", "test.bbs.bak", "../test.bbs.bak"},
    {"a link to test.bbs", "test.bbs", "link.bbs", "", "test.bbs.bak", "test.bbs.bak"},
    {"user, whose NAME.bak is user.bbs's backup", "user", "user", "", "", ""},
};

// A folder holding user.bbs and its backup, files of the other names, a copy of
// each file's left by a killed run, names only like the target's copies, a
// folder named as a copy of it, and a link.
void fill(const scratch_dir& dir, const std::string& target) {
    dir.write_user_bbs(three_of("Bbs"));
    dir.write_bytes("user.bak", harness::file_of(three_of("Bak")));
    dir.write_bytes("user.tmp", harness::file_of(three_of("Tmp")));
    dir.write_bytes("test.bbs", harness::file_of(three_of("Test")));
    dir.write_bytes("user", harness::file_of(three_of("Plain")));
    for (const char* name : {"user.bbs", "user.bak", "user.tmp", "test.bbs", "user"})
        dir.write_bytes("." + std::string(name) + ".talvorin-Ab12Cd", harness::to_bytes("a killed run's copy"));
    for (const std::string& suffix : temp_like_suffixes)
        dir.write_bytes("." + target + suffix, harness::to_bytes("not ours"));
    dir.write_bytes(target + ".talvorin-Ab12Cd", harness::to_bytes("not ours: no dot"));
    ASSERT_EQ(mkdir(dir.file("." + target + ".talvorin-Dir123").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("work").c_str(), 0755), 0);
    ASSERT_EQ(symlink("test.bbs", dir.file("link.bbs").c_str()), 0);
}

// The folder after a rewrite of target to now: its old bytes under the backup's
// name, its own copy left by a killed run gone, everything else as it was.
folder_state expected_after(folder_state before, const replace_case& c, const bytes& now) {
    if (c.backup.empty()) return before;
    before[c.backup] = before[c.target];
    before[c.target] = std::string(now.begin(), now.end());
    before.erase("." + c.target + ".talvorin-Ab12Cd");
    return before;
}

harness::tool_result users_in(const scratch_dir& dir, const replace_case& c, std::vector<std::string> args) {
    args.insert(args.begin(), {"--file", c.file});
    return harness::run_tool(users_tool, args, c.from.empty() ? dir.path() : dir.file(c.from));
}

void PrintTo(const replace_case& c, std::ostream* os) { *os << c.what; }

class users_replace : public ::testing::TestWithParam<replace_case> {};

TEST_P(users_replace, purge) {
    const replace_case& c = GetParam();
    scratch_dir dir;
    fill(dir, c.target);
    const folder_state before = state_of(dir.path());
    harness::tool_result r = users_in(dir, c, {"purge"});
    const std::vector<user_record> old = harness::records_of(harness::to_bytes(before.at(c.target)));
    const bytes purged = harness::file_of({old[0], old[2]});
    if (c.backup.empty()) {
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.file + " has no backup name of its own"), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(r.out, c.file + ": 1 record purged, 2 kept; the old file is " + c.shown + "\n");
    }
    EXPECT_EQ(state_of(dir.path()), expected_after(before, c, purged));
}

TEST_P(users_replace, import) {
    const replace_case& c = GetParam();
    scratch_dir dir, input;
    fill(dir, c.target);
    const std::string zeros(360, '0');
    input.write_bytes("in.json", harness::to_bytes(R"([{"raw": ")" + zeros + R"(", "name": "New One"}, {"raw": ")" +
                                                   zeros + R"(", "name": "New Two"}])"));
    const folder_state before = state_of(dir.path());
    harness::tool_result r = users_in(dir, c, {"import", input.file("in.json")});
    if (c.backup.empty()) {
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.file + " has no backup name of its own"), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(r.out, c.file + ": 2 records written; the old file is " + c.shown + "\n");
    }
    const bytes imported = harness::file_of({user_record().name("New One"), user_record().name("New Two")});
    EXPECT_EQ(state_of(dir.path()), expected_after(before, c, imported));
}

INSTANTIATE_TEST_SUITE_P(names, users_replace, ::testing::ValuesIn(replace_cases),
                         [](const auto& info) {
                             std::string name = info.param.what;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// A hidden file named after user.bbs: the copy an import writes, under its
// temporary name.
std::string temporary_in(const scratch_dir& dir) {
    for (const std::string& name : dir.list())
        if (name.rfind(".user.bbs.", 0) == 0) return name;
    return "";
}

// An import killed while it writes a big file leaves user.bbs as it was and its
// copy behind; the next import removes the copy.
TEST(UsersReplace, AKilledImportLeavesNothingTheNextOneDoesNotRemove) {
    scratch_dir dir, input;
    std::vector<user_record> records;
    for (int i = 0; i < 20000; ++i) records.push_back(live("User " + std::to_string(i)));
    dir.write_user_bbs(records);
    const bytes old = dir.read_bytes("user.bbs");
    harness::tool_result e = harness::run_tool(users_tool, {"export", "-o", input.file("in.json")}, dir.path());
    ASSERT_EQ(e.code, 0) << e.err;
    // One user renamed: an import that changes no byte would replace nothing.
    {
        std::ifstream in(input.file("in.json"), std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        size_t at = text.find("\"User 0\"");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 8, "\"User Zero\"");
        std::ofstream(input.file("in.json"), std::ios::binary) << text;
    }

    std::string left;
    for (int attempt = 0; attempt < 10 && left.empty(); ++attempt) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(dir.path().c_str()) != 0) _exit(127);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl(users_tool.c_str(), users_tool.c_str(), "import", input.file("in.json").c_str(), nullptr);
            _exit(127);
        }
        // Killed as soon as its copy is seen; an import that ends first is run again.
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (!temporary_in(dir).empty()) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                left = temporary_in(dir);
                break;
            }
        }
        // A finished import made user.bak; the next attempt starts from the same folder.
        std::filesystem::remove(dir.file("user.bak"));
    }
    if (left.empty()) GTEST_SKIP() << "every import ended before its copy could be seen";
    EXPECT_EQ(dir.read_bytes("user.bbs"), old);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{left, "user.bbs"}));

    harness::tool_result next = harness::run_tool(users_tool, {"import", input.file("in.json")}, dir.path());
    ASSERT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(dir.read_user_bbs().at(0).text(0, 36), "User Zero");
    EXPECT_EQ(dir.read_bytes("user.bak"), old);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"user.bak", "user.bbs"}));
}

// A --file that names a FIFO or a device is no user file: no command waits on
// it, reads it forever or puts a plain file in its place.
TEST(UsersReplace, AFileThatIsNoRegularFileIsRefusedByEveryCommand) {
    scratch_dir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.file("zero").c_str()), 0);
    dir.write_bytes("in.json", bytes{'[', ']'});
    const folder_state before = state_of(dir.path());
    const std::vector<std::vector<std::string>> commands = {
        {"list"}, {"show", "0"}, {"check"}, {"stats"}, {"export"}, {"purge"}, {"purge", "--dry-run"},
        {"mark-old", "30"}, {"mark-old", "30", "--dry-run"}, {"import", "in.json"}, {"import", "--force", "in.json"}};
    for (const char* name : {"pipe", "zero"}) {
        for (std::vector<std::string> args : commands) {
            // Only the FIFO for the writers: a fault there must not cost the machine its /dev/zero.
            bool writes = args[0] == "import" || (args.size() == 1 && args[0] == "purge") ||
                          (args[0] == "mark-old" && args.size() == 2);
            if (writes && std::string(name) == "zero") continue;
            std::string shown = std::string(name) + " " + args[0] + (args.size() > 1 ? " " + args[1] : "");
            args.insert(args.begin(), {"--file", name});
            harness::tool_result r = harness::run_tool(users_tool, args, dir.path());
            EXPECT_EQ(r.code, 1) << shown << ": " << r.err;
            EXPECT_NE(r.err.find("cannot open " + std::string(name)), std::string::npos) << shown << ": " << r.err;
            EXPECT_NE(r.err.find(": Not a regular file"), std::string::npos) << shown << ": " << r.err;
        }
    }
    EXPECT_EQ(state_of(dir.path()), before);
    struct stat st;
    ASSERT_EQ(lstat(dir.file("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Two imports at once where there is no user file yet: the one that finds
// the other's new file in place when it comes to put its own there fails and
// says so; it never replaces that file without a backup. Each import either
// fails or leaves its records, and when both are done the first is the backup.
TEST(UsersReplace, TwoImportsMakingTheFileAtOnceLoseNeither) {
    scratch_dir input;
    input.write_bytes("a.json", harness::to_bytes(R"([{"name": "From A"}])"));
    input.write_bytes("b.json", harness::to_bytes(R"([{"name": "From B"}])"));
    // Whose records a file holds: new records, so their date stamps are today's.
    auto whose = [](const bytes& file) -> std::string {
        std::string text(file.begin(), file.end());
        if (file.size() != 180) return "neither";
        return text.rfind("From A", 0) == 0 ? "A" : text.rfind("From B", 0) == 0 ? "B" : "neither";
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        scratch_dir dir;
        harness::tool_result ra;
        std::thread first([&] { ra = harness::run_tool(users_tool, {"import", input.file("a.json")}, dir.path()); });
        harness::tool_result rb = harness::run_tool(users_tool, {"import", input.file("b.json")}, dir.path());
        first.join();
        ASSERT_TRUE(ra.code == 0 || rb.code == 0) << ra.err << rb.err;
        for (const harness::tool_result* r : {&ra, &rb})
            if (r->code != 0) {
                EXPECT_EQ(r->code, 1);
                EXPECT_NE(r->err.find("appeared while the new one was written"), std::string::npos) << r->err;
            }
        const std::string now = whose(dir.read_bytes("user.bbs"));
        if (ra.code == 0 && rb.code == 0) {
            ASSERT_TRUE(dir.exists("user.bak")) << "one import's file was replaced without a backup";
            const std::string bak = whose(dir.read_bytes("user.bak"));
            EXPECT_TRUE((now == "A" && bak == "B") || (now == "B" && bak == "A")) << now << " " << bak;
        } else {
            EXPECT_EQ(now, ra.code == 0 ? "A" : "B");
            EXPECT_EQ(dir.list(), std::vector<std::string>{"user.bbs"});
        }
    }
}

// A user file with a second name (a hard link, from another folder say): the
// rewrite gives the new file to the name given only, the other name keeps the
// old file, and the tool says so rather than let that name's reader believe it
// purged or imported.
TEST(UsersReplace, ASecondNameOfTheFileKeepsTheOldOneAndIsSaid) {
    const std::vector<std::vector<std::string>> commands = {{"purge"}, {"import", "--force", "in.json"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        scratch_dir dir, input;
        input.write_bytes("in.json", harness::to_bytes(R"([{"name": "New One"}])"));
        dir.write_user_bbs(three_of("Bbs"));
        const bytes old = dir.read_bytes("user.bbs");
        ASSERT_EQ(link(dir.file("user.bbs").c_str(), dir.file("board.bbs").c_str()), 0);
        std::vector<std::string> args;
        for (const std::string& a : command) args.push_back(a == "in.json" ? input.file(a) : a);
        harness::tool_result r = harness::run_tool(users_tool, args, dir.path());
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "talvorin-users: warning: user.bbs had another name (a hard link), which still names the old "
                         "file\n");
        EXPECT_EQ(dir.read_bytes("board.bbs"), old);
        EXPECT_EQ(dir.read_bytes("user.bak"), old);
        EXPECT_NE(dir.read_bytes("user.bbs"), old);
    }
}

// A backup name taken by a folder: the purge fails with exit 30 and says which
// step and which name, not only "user.bbs", and the folder is left as it was.
TEST(UsersReplace, APurgeStoppedByTheBackupsNameSaysSo) {
    scratch_dir dir;
    dir.write_user_bbs(three_of("Bbs"));
    ASSERT_EQ(mkdir(dir.file("user.bak").c_str(), 0755), 0);
    const folder_state before = state_of(dir.path());
    harness::tool_result r = harness::run_tool(users_tool, {"purge"}, dir.path());
    EXPECT_EQ(r.code, 30) << r.out << r.err;
    EXPECT_EQ(r.err,
              "talvorin-users: purge failed: cannot replace the old user.bak: Is a directory; nothing purged, user.bbs "
              "and user.bak as they were\n");
    EXPECT_EQ(state_of(dir.path()), before);
}

}  // namespace
