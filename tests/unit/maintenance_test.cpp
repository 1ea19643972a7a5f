// The purge and the scan for old users on real files in a scratch folder,
// through the results they return: no terminal, no editor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "platform/signals.h"
#include "userfile/old_users.h"
#include "userfile/purge.h"
#include "userfile/record.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;

struct user {
    const char* name;
    bool deleted = false;
    const char* last_on = "";
    int16_t credit = 0;
};

bytes record_of(const user& u) {
    bytes r(record_size, 0);
    put_text(r.data(), field::name, field::name_size, u.name);
    put_text(r.data(), field::city, field::city_size, "Leeds, UK");
    std::memcpy(r.data() + field::last_on, u.last_on, std::strlen(u.last_on));
    put_u16(r.data(), field::credit, static_cast<uint16_t>(u.credit));
    if (u.deleted) mark_deleted(r.data());
    return r;
}

bytes file_of(const std::vector<user>& users, size_t trailing = 0) {
    bytes f;
    for (const user& u : users) {
        bytes r = record_of(u);
        f.insert(f.end(), r.begin(), r.end());
    }
    f.insert(f.end(), trailing, 0x41);
    return f;
}

std::vector<std::string> names_in(const bytes& f) {
    std::vector<std::string> names;
    for (size_t at = 0; at + record_size <= f.size(); at += record_size)
        names.emplace_back(reinterpret_cast<const char*>(f.data() + at));
    return names;
}

class scratch : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/talvorin-maintenance-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    void write(const std::string& name, const bytes& b) const {
        std::ofstream out(path(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        ASSERT_TRUE(out.good());
    }
    bytes read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool exists(const std::string& name) const { return fs::exists(dir / name); }
    // Every name in the folder, sorted: no temporary file may be among them.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir;
};

// ---- Purge ------------------------------------------------------------------------------

struct purge_case {
    const char* what;
    std::vector<user> users;
    size_t trailing;                 // bytes of a partial record at the end
    std::vector<std::string> kept;   // names left, in order
    std::vector<uint32_t> dropped;   // the numbers of the records that go
};

const purge_case purge_cases[] = {
    {"none_deleted", {{"Ann Smith"}, {"Bob Jones"}}, 0, {"Ann Smith", "Bob Jones"}, {}},
    {"all_deleted", {{"Ann Smith", true}, {"Bob Jones", true}}, 0, {}, {0, 1}},
    {"mixed_keeps_order",
     {{"Ann Smith", true}, {"Bob Jones"}, {"Cy Young", true}, {"Di Evans"}, {"Ed Hall"}},
     0,
     {"Bob Jones", "Di Evans", "Ed Hall"},
     {0, 2}},
    {"partial_trailing_record", {{"Ann Smith"}, {"Bob Jones", true}}, 20, {"Ann Smith"}, {1}},
    {"empty_file", {}, 0, {}, {}},
};

void PrintTo(const purge_case& c, std::ostream* os) { *os << c.what; }

class purge_outcome : public scratch, public ::testing::WithParamInterface<purge_case> {};

TEST_P(purge_outcome, counts_and_files) {
    const purge_case& c = GetParam();
    const bytes old = file_of(c.users, c.trailing);
    write("user.bbs", old);
    write("user.bak", file_of({{"Old Backup"}}));

    purge_options options;
    options.list = true;
    purge_result r = purge_user_file(path("user.bbs").c_str(), options);

    ASSERT_TRUE(r.ok()) << static_cast<int>(r.failed) << ": " << std::strerror(r.error);
    EXPECT_EQ(r.kept, c.kept.size());
    EXPECT_EQ(r.purged, c.dropped.size());
    EXPECT_EQ(r.dropped, c.dropped);
    EXPECT_EQ(r.partial_bytes, c.trailing);
    bytes now = read("user.bbs");
    EXPECT_EQ(names_in(now), c.kept);
    EXPECT_EQ(now.size(), c.kept.size() * record_size) << "whole records only";
    EXPECT_EQ(read("user.bak"), old) << "USER.BAK is the whole file as it was";
    EXPECT_EQ(names(), (std::vector<std::string>{"user.bak", "user.bbs"}));
}

INSTANTIATE_TEST_SUITE_P(purge, purge_outcome, ::testing::ValuesIn(purge_cases),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(scratch, purge_dry_run_counts_and_writes_nothing) {
    const bytes old = file_of({{"Ann Smith", true}, {"Bob Jones"}, {"Cy Young", true}}, 7);
    write("user.bbs", old);
    purge_options options;
    options.dry_run = true;
    options.list = true;
    purge_result r = purge_user_file(path("user.bbs").c_str(), options);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.kept, 1u);
    EXPECT_EQ(r.purged, 2u);
    EXPECT_EQ(r.dropped, (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(r.partial_bytes, 7u);
    EXPECT_EQ(read("user.bbs"), old);
    EXPECT_FALSE(exists("user.bak"));
    EXPECT_EQ(names(), std::vector<std::string>{"user.bbs"});
}

// Each failure names its step and the system's reason, and leaves the user
// file and an older USER.BAK as they were, with no copy behind.
TEST_F(scratch, purge_of_a_missing_file_fails_at_opening_it) {
    purge_result r = purge_user_file(path("user.bbs").c_str());
    EXPECT_EQ(r.failed, purge_step::open_old);
    EXPECT_EQ(r.error, ENOENT);
    EXPECT_FALSE(exists("user.bak"));
    EXPECT_TRUE(names().empty());
}

// A name so long that the copy's temporary name beside it goes past the
// system's limit of a name: nothing can be made, for root neither.
TEST_F(scratch, purge_that_cannot_make_its_copy_fails_before_touching_anything) {
    const std::string name(240, 'u');
    const bytes old = file_of({{"Ann Smith", true}, {"Bob Jones"}});
    const bytes older_bak = file_of({{"Old Backup"}});
    write(name, old);
    write(name + ".bak", older_bak);
    purge_result r = purge_user_file(path(name).c_str());
    EXPECT_EQ(r.failed, purge_step::create_new);
    EXPECT_EQ(r.error, ENAMETOOLONG);
    EXPECT_EQ(read(name), old);
    EXPECT_EQ(read(name + ".bak"), older_bak);
    EXPECT_FALSE(r.temp_left);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// A file-size limit: the copy cannot grow past one record, as on a full disk.
TEST_F(scratch, purge_on_a_full_disk_fails_at_writing) {
    std::vector<user> users;
    for (int i = 0; i < 10; ++i) users.push_back({i == 3 ? "Gone" : "User", i == 3});
    const bytes old = file_of(users);
    const bytes older_bak = file_of({{"Old Backup"}});
    write("user.bbs", old);
    write("user.bak", older_bak);

    ignore_file_size_signal();  // as every program does at its start
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = record_size;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    purge_result r = purge_user_file(path("user.bbs").c_str());
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);

    EXPECT_EQ(r.failed, purge_step::write);
    EXPECT_EQ(r.error, EFBIG);
    EXPECT_EQ(read("user.bbs"), old);
    EXPECT_EQ(read("user.bak"), older_bak);
    EXPECT_EQ(names(), (std::vector<std::string>{"user.bak", "user.bbs"}));
    EXPECT_FALSE(r.temp_left);
}

// ---- Old users ---------------------------------------------------------------------------

// Sunday 1 March 2026 as a date record.
const unsigned char today[4] = {2026 & 0xFF, 2026 >> 8, 3, 1};

old_users_options older_than(uint16_t days) {
    old_users_options o;
    o.days = days;
    std::memcpy(o.today, today, sizeof o.today);
    o.list = true;
    return o;
}

int open_rw(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_CLOEXEC); }

// Records 1 and 2 lie together and go in one write. A month in capitals names
// no month: record 3 keeps the March carried from the records before it, so it
// is 703 days old, not 731.
const std::vector<user> scan_users = {
    {"Today", false, "01 Mar 26  09:00:00a"},
    {"Long Gone", false, "12 Mar 87  08:00:00a"},
    {"Empty Date", false, ""},
    {"Capital Month", false, "28 FEB 24"},
    {"In Credit", false, "12 Mar 87", 5},
    {"Exactly 730", false, "01 Mar 24"},
    {"Marked Again", true, "01 Jan 00"},
};

TEST_F(scratch, scan_marks_old_users_with_no_credit_and_writes_only_the_marks) {
    const bytes before = file_of(scan_users);
    write("user.bbs", before);
    int fd = open_rw(path("user.bbs"));
    ASSERT_GE(fd, 0);
    old_users_result r = scan_old_users(fd, static_cast<uint32_t>(scan_users.size()), older_than(730));
    ::close(fd);

    EXPECT_EQ(r.marked, 3u);
    EXPECT_EQ(r.records, (std::vector<uint32_t>{1, 2, 6}));
    EXPECT_EQ(r.unwritten + r.unread + r.failed_writes, 0u);
    bytes after = read("user.bbs");
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < scan_users.size(); ++i) {
        SCOPED_TRACE(scan_users[i].name);
        bytes expected(before.begin() + static_cast<long>(i * record_size),
                       before.begin() + static_cast<long>((i + 1) * record_size));
        bool marked = i == 1 || i == 2 || i == 6;
        if (marked) mark_deleted(expected.data());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), after.begin() + static_cast<long>(i * record_size)));
    }
}

TEST_F(scratch, scan_dry_run_counts_and_writes_nothing) {
    const bytes before = file_of(scan_users);
    write("user.bbs", before);
    int fd = ::open(path("user.bbs").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    old_users_options o = older_than(730);
    o.dry_run = true;
    old_users_result r = scan_old_users(fd, static_cast<uint32_t>(scan_users.size()), o);
    ::close(fd);
    EXPECT_EQ(r.marked, 3u);
    EXPECT_EQ(r.records, (std::vector<uint32_t>{1, 2, 6}));
    EXPECT_EQ(r.failed_writes, 0u);
    EXPECT_EQ(read("user.bbs"), before);
}

// The file grew shorter since it was counted, ending in a partial record: only
// the records it still holds whole are looked at, and nothing is written
// behind its end.
TEST_F(scratch, scan_of_a_file_cut_short_marks_only_whole_records) {
    const bytes whole = file_of({{"Long Gone", false, "12 Mar 87"}, {"Also Gone", false, "12 Mar 87"}});
    bytes cut(whole.begin(), whole.begin() + record_size + 50);
    write("user.bbs", cut);
    int fd = open_rw(path("user.bbs"));
    ASSERT_GE(fd, 0);
    old_users_result r = scan_old_users(fd, 5, older_than(30));
    ::close(fd);
    EXPECT_EQ(r.marked, 1u);
    EXPECT_EQ(r.records, (std::vector<uint32_t>{0}));
    EXPECT_EQ(r.unread, 0u);
    bytes after = read("user.bbs");
    ASSERT_EQ(after.size(), cut.size());
    EXPECT_TRUE(is_deleted(after.data()));
    EXPECT_TRUE(std::equal(cut.begin() + record_size, cut.end(), after.begin() + record_size))
        << "the partial record keeps its bytes";
}

// A mark that cannot be written is not counted as marked; the reason comes back.
// A file-size limit of one record refuses every write behind record 0, and
// does not end the process.
TEST_F(scratch, scan_counts_a_mark_only_when_written) {
    const bytes before = file_of(scan_users);
    write("user.bbs", before);
    int fd = open_rw(path("user.bbs"));
    ASSERT_GE(fd, 0);
    ignore_file_size_signal();  // as every program does at its start
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    rlimit small = limit;
    small.rlim_cur = record_size;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    old_users_result r = scan_old_users(fd, static_cast<uint32_t>(scan_users.size()), older_than(730));
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    ::close(fd);
    EXPECT_FALSE(r.locked);
    EXPECT_EQ(r.marked, 0u);
    EXPECT_TRUE(r.records.empty());
    EXPECT_EQ(r.unwritten, 3u);
    EXPECT_EQ(r.failed_writes, 2u) << "records 1 and 2 lie together and go in one write";
    EXPECT_EQ(r.write_error, EFBIG);
    EXPECT_EQ(r.read_error, 0);
    EXPECT_EQ(read("user.bbs"), before);
}

// Another program's lock on any byte of the file stops both before they touch
// anything; a temporary copy of the file's, which may be the lock holder's, stays.
TEST_F(scratch, purge_and_scan_stop_at_another_programs_lock) {
    const bytes old = file_of({{"Ann Smith", true}, {"Long Gone", false, "12 Mar 87"}});
    write("user.bbs", old);
    write(".user.bbs.talvorin-Ab12Cd", file_of({{"Other Copy"}}));
    int holder = open_rw(path("user.bbs"));
    ASSERT_GE(holder, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = record_size;
    lock.l_len = record_size;
    ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0);

    purge_result p = purge_user_file(path("user.bbs").c_str());
    EXPECT_EQ(p.failed, purge_step::locked);
    EXPECT_EQ(p.error, EAGAIN);
    int fd = open_rw(path("user.bbs"));
    ASSERT_GE(fd, 0);
    old_users_result s = scan_old_users(fd, 2, older_than(30));
    EXPECT_TRUE(s.locked);
    EXPECT_EQ(s.error, EAGAIN);
    EXPECT_EQ(s.marked, 0u);
    EXPECT_EQ(read("user.bbs"), old);
    EXPECT_EQ(read(".user.bbs.talvorin-Ab12Cd"), file_of({{"Other Copy"}}));
    EXPECT_FALSE(exists("user.bak"));

    // The lock given back, the same descriptor scans; and the scan gives its own
    // lock back at the end, so the purge after it gets one.
    ::close(holder);
    s = scan_old_users(fd, 2, older_than(30));
    ::close(fd);
    EXPECT_FALSE(s.locked);
    EXPECT_EQ(s.marked, 2u) << "an empty date is as old as 1900";
    p = purge_user_file(path("user.bbs").c_str());
    EXPECT_TRUE(p.ok()) << std::strerror(p.error);
    EXPECT_EQ(p.purged, 2u);
    // Now the lock holder, the purge takes the copy for a killed run's.
    EXPECT_EQ(names(), (std::vector<std::string>{"user.bak", "user.bbs"}));
}

// A dry run, as a folder cannot be opened for writing nor locked.
TEST_F(scratch, scan_that_cannot_read_says_how_many_records_and_why) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    old_users_options o = older_than(30);
    o.dry_run = true;
    old_users_result r = scan_old_users(fd, 3, o);
    ::close(fd);
    EXPECT_EQ(r.marked, 0u);
    EXPECT_EQ(r.unread, 3u);
    EXPECT_EQ(r.read_error, EISDIR);
}

}  // namespace
