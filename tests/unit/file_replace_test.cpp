// The names a rewrite of the user file gives its backup and its temporary copy.
#include <gtest/gtest.h>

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

}  // namespace
