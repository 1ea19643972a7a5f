// Save ("S") and the other writers of the editor against a USER.BBS that another
// program changes while the editor runs: a record is written only over a whole
// record that the file holds at that moment.
#include <unistd.h>

#include <string>
#include <vector>

#include "editor_support.h"

namespace {

using namespace editor_e2e;

user_record user(int i) { return user_record().name("User " + std::to_string(i)).city("Leeds").calls(7); }

std::vector<user_record> users(int n) {
    std::vector<user_record> v;
    for (int i = 0; i < n; ++i) v.push_back(user(i));
    return v;
}

bytes first_bytes(const bytes& b, size_t n) { return bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// Record 11 shown and renamed, then another program cuts the file; S writes
// only while the file still holds all of record 11.
TEST(Save, OnlyOverAWholeRecordThatTheFileHoldsNow) {
    struct {
        const char* what;
        size_t cut_to;
        bool saved;
    } cases[] = {
        {"cut to 2 records", 2 * record_size, false},
        {"cut inside record 11", 11 * record_size + 50, false},
        {"cut to the end of record 11", 12 * record_size, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write_user_bbs(users(14));
        bytes cut = first_bytes(dir.read_bytes("user.bbs"), c.cut_to);
        auto p = start_editor(dir);
        ASSERT_TRUE(command(*p, "g11\r"));
        ASSERT_TRUE(command(*p, "nChanged\r"));
        ASSERT_EQ(::truncate(dir.file("user.bbs").c_str(), static_cast<off_t>(c.cut_to)), 0);
        ASSERT_TRUE(command(*p, "s"));
        std::string message =
            c.saved ? "Saving Record       " : "Nothing saved: record 11 is no longer whole in the file";
        ASSERT_TRUE(p->wait_console_at(24, 12, message));
        EXPECT_EQ(p->console().text(1, 14, 7), "Changed") << "the buffer stays";
        ASSERT_TRUE(quit(*p));
        bytes now = dir.read_bytes("user.bbs");
        if (c.saved) {
            ASSERT_EQ(now.size(), c.cut_to);
            EXPECT_EQ(harness::records_of(now).at(11), user_record(user(11)).name("Changed"));
            EXPECT_EQ(first_bytes(now, 11 * record_size), first_bytes(cut, 11 * record_size));
        } else {
            EXPECT_EQ(harness::escaped(now), harness::escaped(cut)) << "nothing written, no blank users";
        }
    }
}

// The old-users scan counted the records at the start; a file cut inside a
// record since then gets no mark behind its end.
TEST(Save, OldUsersMarkOnlyTheRecordsTheFileStillHolds) {
    scratch_dir dir;
    std::vector<user_record> old;
    for (int i = 0; i < 4; ++i) old.push_back(user(i).last_on("01 Jan 90  10:00:00a"));
    dir.write_user_bbs(old);
    auto p = start_editor(dir);
    const size_t cut_to = 2 * record_size + 50;
    ASSERT_EQ(::truncate(dir.file("user.bbs").c_str(), static_cast<off_t>(cut_to)), 0);
    ASSERT_TRUE(command(*p, "oy30\r"));
    ASSERT_TRUE(quit(*p));
    bytes now = dir.read_bytes("user.bbs");
    ASSERT_EQ(now.size(), cut_to);
    auto records = harness::records_of(now);
    EXPECT_EQ(records.at(0), user_record(old[0]).deleted());
    EXPECT_EQ(records.at(1), user_record(old[1]).deleted());
    bytes tail(now.begin() + 360, now.end());
    EXPECT_EQ(tail, first_bytes(old[2].to_bytes(), 50));
}

// Another program (the BBS) updates record 1 while the editor has it loaded:
// S asks before it overwrites that update.
TEST(Save, AsksBeforeOverwritingWhatAnotherProgramWrote) {
    const std::string question = "Record changed on disk! Save anyway (y/n)? > ";
    const user_record by_bbs = user_record(user(1)).calls(99);
    struct {
        const char* what;
        std::vector<std::string> before;  // commands before the other program's write
        bool bbs_writes;
        std::vector<std::string> after;   // commands after it, before the last S
        std::string answer;               // "" when S must not ask
        std::string message;              // what S leaves behind the prompt
        user_record record_1;             // record 1 in the file at the end
    } cases[] = {
        {"changed, answered n", {"g1\r", "nEditor\r"}, true, {}, "n", "Nothing saved.", by_bbs},
        {"changed, answered y", {"g1\r", "nEditor\r"}, true, {}, "y", "Saving Record       ",
         user_record(user(1)).name("Editor")},
        {"changed, saved, saved again", {"g1\r", "nEditor\r"}, true, {"sy", "nEditor Two\r"}, "",
         "Saving Record       ", user_record(user(1)).name("Editor Two")},
        {"unchanged", {"g1\r", "nEditor\r"}, false, {}, "", "Saving Record       ",
         user_record(user(1)).name("Editor")},
        {"changed, then read again", {"g1\r"}, true, {"b", "+", "nEditor\r"}, "", "Saving Record       ",
         user_record(by_bbs).name("Editor")},
        {"changed, then found again", {"g1\r"}, true, {"b", "fuser 1\r", "nEditor\r"}, "", "Saving Record       ",
         user_record(by_bbs).name("Editor")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write_user_bbs(users(3));
        auto p = start_editor(dir);
        for (const std::string& keys : c.before) ASSERT_TRUE(command(*p, keys));
        if (c.bbs_writes) dir.write_user_bbs({user(0), by_bbs, user(2)});
        for (const std::string& keys : c.after) ASSERT_TRUE(command(*p, keys));
        size_t mark = p->console().raw().size();
        if (c.answer.empty()) {
            ASSERT_TRUE(command(*p, "s"));
        } else {
            ASSERT_TRUE(type_until(*p, "s", question));
            EXPECT_NE(since(p->console(), mark).find("\033[24;1H\033[0;31;40m" + question), std::string::npos);
            ASSERT_TRUE(command(*p, c.answer));
        }
        ASSERT_TRUE(p->wait_console_at(24, 12, c.message));
        if (c.answer.empty()) {
            EXPECT_EQ(since(p->console(), mark).find(question), std::string::npos);
        }
        ASSERT_TRUE(quit(*p));
        auto records = dir.read_user_bbs();
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0], user(0));
        EXPECT_EQ(harness::escaped(records[1].to_bytes()), harness::escaped(c.record_1.to_bytes()));
        EXPECT_EQ(records[2], user(2));
    }
}

// The lock on the record is not held while the sysop answers: the BBS may
// write the record again meanwhile, and S then asks again before it writes
// over that.
TEST(Save, AsksAgainWhenTheRecordChangesWhileTheQuestionIsOpen) {
    const std::string question = "Record changed on disk! Save anyway (y/n)? > ";
    scratch_dir dir;
    dir.write_user_bbs(users(3));
    auto p = start_editor(dir);
    ASSERT_TRUE(command(*p, "g1\r"));
    ASSERT_TRUE(command(*p, "nEditor\r"));
    dir.write_user_bbs({user(0), user_record(user(1)).calls(98), user(2)});
    ASSERT_TRUE(type_until(*p, "s", question));
    dir.write_user_bbs({user(0), user_record(user(1)).calls(99), user(2)});
    ASSERT_TRUE(type_until(*p, "y", question));
    EXPECT_EQ(dir.read_user_bbs().at(1), user_record(user(1)).calls(99)) << "nothing written before the answer";
    ASSERT_TRUE(command(*p, "y"));
    ASSERT_TRUE(p->wait_console_at(24, 12, "Saving Record       "));
    ASSERT_TRUE(quit(*p));
    EXPECT_EQ(dir.read_user_bbs().at(1), user_record(user(1)).name("Editor"));
}

// A record created with & counts as read as it was appended.
TEST(Save, ARecordJustCreatedSavesWithoutAsking) {
    scratch_dir dir;
    dir.write_user_bbs(users(2));
    auto p = start_editor(dir);
    ASSERT_TRUE(command(*p, "&"));
    ASSERT_TRUE(command(*p, "nThird\r"));
    size_t mark = p->console().raw().size();
    ASSERT_TRUE(command(*p, "s"));
    ASSERT_TRUE(p->wait_console_at(24, 12, "Saving Record       "));
    EXPECT_EQ(since(p->console(), mark).find("Record changed"), std::string::npos);
    ASSERT_TRUE(quit(*p));
    auto records = dir.read_user_bbs();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].text(0, 36), "Third");
}

// Another program (a purge of talvorin-users, an import) puts a new user.bbs
// in place while the editor runs: a save through the old handle would land in
// what is now user.bak and be lost. S writes nothing and the editor follows the
// new file; & appends to the new file.
TEST(Save, AfterTheFileWasReplacedNothingGoesIntoTheOldOne) {
    scratch_dir dir;
    dir.write_user_bbs(users(4));
    auto p = start_editor(dir);
    ASSERT_TRUE(command(*p, "g2\r"));
    ASSERT_TRUE(command(*p, "nChanged\r"));
    // The replacement, as a rewriting program makes it: a new file renamed over
    // the name, the old one kept as the backup.
    const bytes old_bytes = dir.read_bytes("user.bbs");
    ASSERT_EQ(::link(dir.file("user.bbs").c_str(), dir.file("user.bak").c_str()), 0);
    dir.write_bytes("user.new", harness::file_of({user(10), user(11)}));
    ASSERT_EQ(::rename(dir.file("user.new").c_str(), dir.file("user.bbs").c_str()), 0);
    const bytes new_bytes = dir.read_bytes("user.bbs");

    ASSERT_TRUE(command(*p, "s"));
    ASSERT_TRUE(p->wait_console_at(24, 12, "Nothing saved: user.bbs was replaced; find the record again"));
    ASSERT_TRUE(command(*p, "&"));
    ASSERT_TRUE(p->wait_console_at(1, 14, "New Record"));
    EXPECT_EQ(p->console().text(1, 6, 5), "    2") << "the third record of the new file";
    ASSERT_TRUE(quit(*p));
    EXPECT_EQ(dir.read_bytes("user.bak"), old_bytes) << "nothing written into the old file";
    bytes now = dir.read_bytes("user.bbs");
    ASSERT_EQ(now.size(), 3 * record_size);
    EXPECT_EQ(first_bytes(now, 2 * record_size), new_bytes);
}

}  // namespace
