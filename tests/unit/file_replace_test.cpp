// The names a rewrite of the user file gives its backup and its temporary copy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "userfile/file_replace.h"

namespace {

TEST(backup_name, is_made_from_the_files_own_name) {
    struct {
        const char* file;
        const char* backup;
    } cases[] = {
        {"/bbs/user.bbs", "/bbs/user.bak"},  // where the BBS looks for it
        {"/bbs/user.bak", "/bbs/user.bak.bak"},
        {"/bbs/user.tmp", "/bbs/user.tmp.bak"},
        {"/bbs/test.bbs", "/bbs/test.bbs.bak"},
        {"/bbs/USER.BBS", "/bbs/USER.BBS.bak"},
        {"/bbs/.users", "/bbs/.users.bak"},
        {"/user.bbs", "/user.bak"},
        {"user.bbs", "user.bak"},
        {"/bbs/user.bbs.d/users", "/bbs/user.bbs.d/users.bak"},
        {"/bbs/user", ""},  // user.bak is user.bbs's
    };
    for (const auto& c : cases) EXPECT_EQ(backup_path_of(c.file), c.backup) << c.file;
}

// Files of one folder whose names differ only where the old rules confused
// them: every backup is another name than every file's, and no two are one.
TEST(backup_name, never_is_a_file_nor_another_files_backup) {
    const std::vector<std::string> names = {"user.bbs", "user.bak", "user.bak.bak", "user.tmp", "user.dat",
                                            "test.bbs", "test.bak", "test",         "test.dat", "user.bbs.bak"};
    std::set<std::string> files(names.begin(), names.end()), backups;
    for (const std::string& name : names) {
        std::string backup = backup_path_of("/bbs/" + name);
        ASSERT_FALSE(backup.empty()) << name;
        EXPECT_NE(backup, "/bbs/" + name);
        EXPECT_TRUE(backups.insert(backup).second) << name << ": " << backup << " is another file's backup too";
    }
}

TEST(temporary_name, is_ours_only_with_the_files_name_and_six_letters) {
    struct {
        const char* name;
        bool ours;
    } cases[] = {
        {".user.bbs.talvorin-Ab12Cd", true},
        {".user.bbs.talvorin-000000", true},
        {".user.bbs.talvorin-Ab12C", false},     // five
        {".user.bbs.talvorin-Ab12Cde", false},   // seven
        {".user.bbs.talvorin-Ab-2Cd", false},    // not mkstemp's letters
        {"user.bbs.talvorin-Ab12Cd", false},     // not hidden
        {".user.bak.talvorin-Ab12Cd", false},    // another file's
        {".user.bbs.Ab12Cd", false},             // an older build's pattern, or anyone's
        {".user.bbs.talvorin-Ab12Cd~", false},
        {".test.user.bbs.talvorin-Ab12Cd", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_temporary_of(c.name, "user.bbs"), c.ours) << c.name;
}

// The old file's name while a replace runs carries the new file's inode, so that a
// killed run can be judged; only digits after the file's own name make one.
TEST(pending_backup_name, carries_the_new_files_inode) {
    EXPECT_EQ(pending_backup_path("/bbs/user.bbs", 1234), "/bbs/.user.bbs.talvorin-bak-1234");
    struct {
        const char* name;
        bool ours;
        unsigned long long inode;
    } cases[] = {
        {".user.bbs.talvorin-bak-1234", true, 1234},
        {".user.bbs.talvorin-bak-18446744073709551615", true, 18446744073709551615ULL},
        {".user.bbs.talvorin-bak-18446744073709551616", false, 0},  // past 64 bits
        {".user.bbs.talvorin-bak-", false, 0},
        {".user.bbs.talvorin-bak-12a", false, 0},
        {".user.bak.talvorin-bak-12", false, 0},  // another file's
        {"user.bbs.talvorin-bak-12", false, 0},
        {".user.bbs.talvorin-bak12", false, 0},
    };
    for (const auto& c : cases) {
        unsigned long long inode = 0;
        EXPECT_EQ(is_pending_backup_of(c.name, "user.bbs", &inode), c.ours) << c.name;
        if (c.ours) {
            EXPECT_EQ(inode, c.inode) << c.name;
        }
        // Never taken for an unfinished copy, which a writer removes unlooked.
        EXPECT_FALSE(is_temporary_of(c.name, "user.bbs")) << c.name;
    }
}

// A name that another program gave a new file by a rename after the old one was
// read: the replace is refused and changes nothing, with and without a backup,
// so the other program's change is not undone (nor made the backup).
TEST(replace, refuses_a_name_renamed_to_another_file_since_it_was_read) {
    char made[] = "/tmp/talvorin-replace-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const std::string dir = made;
    auto write = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (bool keep_backup : {true, false}) {
        SCOPED_TRACE(keep_backup ? "with a backup" : "without a backup");
        const std::string file = dir + "/user.bbs", bak = dir + "/user.bak";
        write(file, "read");
        struct stat read_from {};
        ASSERT_EQ(::stat(file.c_str(), &read_from), 0);
        write(dir + "/other", "theirs");
        ASSERT_EQ(::rename((dir + "/other").c_str(), file.c_str()), 0);

        replace_options options;
        options.keep_backup = keep_backup;
        options.read_from = read_from;
        const std::string data = "ours";
        replace_result r = replace_file(file, keep_backup ? bak : "", reinterpret_cast<const unsigned char*>(data.data()),
                                        data.size(), options);
        EXPECT_FALSE(r.replaced);
        EXPECT_EQ(r.failed, replace_step::place);
        EXPECT_EQ(r.failed_error, replaced_by_another);
        EXPECT_NE(r.error.find("was put in place by another program meanwhile"), std::string::npos) << r.error;
        EXPECT_EQ(read(file), "theirs");
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"user.bbs"});

        // The file it was read from still there: replaced as asked.
        ASSERT_EQ(::stat(file.c_str(), &read_from), 0);
        options.read_from = read_from;
        r = replace_file(file, keep_backup ? bak : "", reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         options);
        EXPECT_TRUE(r.replaced) << r.error;
        EXPECT_EQ(read(file), "ours");
        if (keep_backup) {
            EXPECT_EQ(read(bak), "theirs");
        }
        std::filesystem::remove(file);
        std::filesystem::remove(bak);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
