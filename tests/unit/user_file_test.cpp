// The record's fields, the deletion mark and record access.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "userfile/file_replace.h"
#include "userfile/record.h"
#include "userfile/user_file.h"

namespace {

std::vector<unsigned char> record_named(const char* name, const char* city = "") {
    std::vector<unsigned char> r(record_size, 0);
    put_text(r.data(), field::name, field::name_size, name);
    put_text(r.data(), field::city, field::city_size, city);
    return r;
}

// A read's result as a test says it: "nothing", "error" or "record at" its offset.
std::string said(const read_result& r) {
    switch (r.outcome) {
        case read_outcome::ok: return "record at " + std::to_string(r.offset);
        case read_outcome::nothing: return "nothing";
        case read_outcome::error: return "error";
    }
    return "?";
}

// A look at the name as a test says it: "same", "replaced" or the failed look's reason.
std::string seen(const name_look& look) {
    if (!look.looked()) return look.replaced ? "replaced and failed?" : file_error_text(look.error);
    return look.replaced ? "replaced" : "same";
}

TEST(Record, FieldsAreLittleEndian) {
    unsigned char r[record_size] = {};
    put_u16(r, field::credit, static_cast<uint16_t>(-32768));
    EXPECT_EQ(r[176], 0x00);
    EXPECT_EQ(r[177], 0x80);
    EXPECT_EQ(get_s16(r, field::credit), -32768);
    put_u16(r, field::calls, 0x1234);
    EXPECT_EQ(r[128], 0x34);
    EXPECT_EQ(get_u16(r, field::calls), 0x1234);
}

TEST(Record, StoredTextIsZeroFilledAndCut) {
    unsigned char r[record_size];
    std::memset(r, 0xAA, sizeof r);
    put_text(r, field::password, field::password_size, "A-PASSWORD-THAT-IS-TOO-LONG");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r + 112)), "A-PASSWORD-THAT");
    EXPECT_EQ(r[127], 0);
    EXPECT_EQ(r[128], 0xAA);  // the next field is untouched
}

TEST(Record, DeletionMark) {
    auto r = record_named("Ann", "A city name of thirty-three chars");
    EXPECT_FALSE(is_deleted(r.data()));
    mark_deleted(r.data());
    EXPECT_TRUE(is_deleted(r.data()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data() + 36)), "A city name of thirty-three cha");  // 31
    unmark_deleted(r.data());
    EXPECT_FALSE(is_deleted(r.data()));
    for (int i = 67; i < 72; ++i) EXPECT_EQ(r[i], 0);

    // A 35-character city ending in DEL bears the mark without anyone marking it.
    auto lucky = record_named("Bo", "12345678901234567890123456789012DEL");
    EXPECT_TRUE(is_deleted(lucky.data()));
    // Byte 67 is not looked at; byte 71 must be zero.
    r[67] = 'x';
    r[68] = 'D', r[69] = 'E', r[70] = 'L', r[71] = 0;
    EXPECT_TRUE(is_deleted(r.data()));
    r[71] = '!';
    EXPECT_FALSE(is_deleted(r.data()));
}

TEST(Record, NamesOfCodes) {
    struct {
        int16_t code;
        const char* name;
    } privileges[] = {{-2, "Twit     "}, {-3, "Twit     "}, {0, "Disgrace "}, {1, "Disgrace "}, {3, "Normal   "},
                      {8, "AsstSysop"}, {10, "Sysop    "}, {11, "Sysop    "}};
    for (auto& p : privileges) EXPECT_STREQ(privilege_name(p.code), p.name) << p.code;
    for (int16_t code : {-4, 12, -32768, 32767}) EXPECT_EQ(std::strlen(privilege_name(code)), 9u) << code;
    EXPECT_STREQ(help_name(2), "EXPERT ");
    EXPECT_STREQ(help_name(4), "REGULAR");
    EXPECT_STREQ(help_name(7), "NOVICE ");
    for (int16_t code : {0, 1, 8, -2}) EXPECT_EQ(std::strlen(help_name(code)), 7u) << code;
}

// Record access on a real file in a scratch folder, by its path.
class UserFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/talvorin-uf.XXXXXX";
        dir = mkdtemp(tmpl);
        path = dir + "/user.bbs";
    }
    void TearDown() override {
        (void)close_user_file(f);
        std::filesystem::remove_all(dir);
    }
    void write_file(const std::vector<unsigned char>& bytes) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    void append_to_file(const std::vector<unsigned char>& bytes) {
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    off_t position() { return ::lseek(f.fd, 0, SEEK_CUR); }
    std::string dir, path;
    user_file f;
    unsigned char buf[record_size] = {};
};

TEST_F(UserFile, MissingFileIsNotCreated) {
    EXPECT_FALSE(open_user_file(f, path));
    EXPECT_EQ(f.failed.step, file_step::open);
    EXPECT_EQ(f.failed.error, ENOENT);
    EXPECT_LT(f.fd, 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A folder, or anything else that is no regular file, is never opened as one.
TEST_F(UserFile, OnlyARegularFileIsOpened) {
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    EXPECT_FALSE(open_user_file(f, path));
    EXPECT_EQ(f.failed.step, file_step::open);
    EXPECT_EQ(f.failed.error, EISDIR);
    EXPECT_FALSE(open_locked(f, path));
    EXPECT_EQ(f.failed.step, file_step::open);
}

TEST_F(UserFile, EmptyFile) {
    write_file({});
    ASSERT_TRUE(open_user_file(f, path));
    EXPECT_EQ(f.path, path);
    EXPECT_EQ(f.count, 0u);
    std::memset(buf, 0x5A, sizeof buf);
    EXPECT_EQ(said(read_record(f, 0, buf)), "nothing");
    EXPECT_EQ(buf[0], 0x5A);
    EXPECT_EQ(said(find_user(f, "New Record", buf)), "nothing");
}

TEST_F(UserFile, PartialTrailingRecord) {
    auto a = record_named("Ann Able");
    std::vector<unsigned char> bytes = a;
    for (int i = 0; i < 20; ++i) bytes.push_back(static_cast<unsigned char>('a' + i));
    write_file(bytes);
    ASSERT_TRUE(open_user_file(f, path));
    EXPECT_EQ(f.size, 200);
    EXPECT_EQ(f.count, 1u);
    EXPECT_EQ(said(read_record(f, 0, buf)), "record at 0");
    EXPECT_EQ(said(read_record(f, 1, buf)), "record at 180");  // a short read counts
    EXPECT_EQ(buf[0], 'a');
    EXPECT_EQ(buf[19], 't');
    EXPECT_EQ(std::memcmp(buf + 20, a.data() + 20, 160), 0);  // the rest as it was
    EXPECT_EQ(said(read_record(f, 65535, buf)), "nothing");
    // Read in place, only a whole record counts, and the position stays.
    ASSERT_EQ(said(read_record(f, 0, buf)), "record at 0");
    EXPECT_EQ(said(read_record_at(f, 0, buf)), "record at 0");
    EXPECT_EQ(said(read_record_at(f, 180, buf)), "nothing");
    EXPECT_EQ(position(), 180);
}

TEST_F(UserFile, FindUserAndPositions) {
    std::vector<unsigned char> bytes;
    for (const char* n : {"Ann Able", "New Record", "Bo Brown", "New Record"}) {
        auto r = record_named(n);
        bytes.insert(bytes.end(), r.begin(), r.end());
    }
    write_file(bytes);
    ASSERT_TRUE(open_user_file(f, path));
    EXPECT_EQ(said(find_user(f, "New Record", buf)), "record at 180");
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "New Record");
    EXPECT_EQ(position(), 180);
    EXPECT_EQ(said(find_user(f, "New", buf)), "nothing");  // the whole name must match
    EXPECT_EQ(position(), 720);
    EXPECT_EQ(said(read_record(f, 2, buf)), "record at 360");
    EXPECT_EQ(position(), 540);
}

// The F search goes on from the position, from the next whole record on, and
// leaves the position at the record found.
TEST_F(UserFile, FindNamePartGoesOnFromThePosition) {
    std::vector<unsigned char> bytes;
    for (const char* n : {"Ann Brown", "Bo Clay", "Cy Brown"}) {
        auto r = record_named(n);
        bytes.insert(bytes.end(), r.begin(), r.end());
    }
    bytes.insert(bytes.end(), 20, 'B');  // a partial record is never a match
    write_file(bytes);
    ASSERT_TRUE(open_user_file(f, path));
    struct {
        off_t from;
        const char* part;
        std::string found;
    } cases[] = {
        {0, "Brown", "record at 0"},     {1, "Brown", "record at 360"},  {180, "Brown", "record at 360"},
        {360, "Brown", "record at 360"}, {361, "Brown", "nothing"},      {0, "Clay", "record at 180"},
        {0, "brown", "nothing"},         {0, "Dee", "nothing"},          {540, "B", "nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " " + c.part);
        ASSERT_EQ(::lseek(f.fd, c.from, SEEK_SET), c.from);
        read_result r = find_name_part(f, c.part, buf);
        EXPECT_EQ(said(r), c.found);
        if (r.ok()) {
            EXPECT_EQ(position(), r.offset);
            EXPECT_NE(std::strstr(reinterpret_cast<char*>(buf), c.part), nullptr);
        }
    }
}

// Records past the last number the editor shows are not searched.
TEST_F(UserFile, FindNamePartStopsAtTheLastNumber) {
    write_file({});
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(max_records) * record_size), 0);
    append_to_file(record_named("Zed Beyond"));
    ASSERT_TRUE(open_user_file(f, path));
    ASSERT_TRUE(position_at(f, static_cast<int32_t>((max_records - 1) * record_size)));
    EXPECT_EQ(said(find_name_part(f, "Zed", buf)), "nothing");
}

// A read the system refuses (a folder in the place of the file) is an error
// with its step and reason, told apart from a file that has nothing there.
TEST_F(UserFile, ReadErrorIsToldApartFromNothing) {
    f.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(f.fd, 0);
    std::memset(buf, 0x5A, sizeof buf);
    EXPECT_EQ(said(read_record(f, 0, buf)), "error");
    EXPECT_EQ(f.failed.step, file_step::read);
    EXPECT_EQ(f.failed.error, EISDIR);
    EXPECT_EQ(buf[0], 0x5A) << "the buffer keeps what it held";
    f.failed = {};
    EXPECT_EQ(said(find_user(f, "Ann Able", buf)), "error");
    EXPECT_EQ(f.failed.error, EISDIR);
    f.failed = {};
    EXPECT_EQ(said(find_name_part(f, "Ann", buf)), "error");
    EXPECT_EQ(f.failed.error, EISDIR);
    f.failed = {};
    EXPECT_EQ(said(read_record_at(f, 0, buf)), "error");
    EXPECT_EQ(f.failed.error, EISDIR);
}

TEST_F(UserFile, WriteInPlaceAndAppend) {
    auto a = record_named("Ann Able");
    write_file(a);
    ASSERT_TRUE(open_user_file(f, path));
    auto b = record_named("Bo Brown");
    append_result appended = append_record(f, b.data());
    EXPECT_TRUE(appended.appended);
    EXPECT_EQ(appended.offset, 180);
    EXPECT_FALSE(appended.partial_left);
    EXPECT_EQ(position(), 360);
    EXPECT_EQ(f.count, 2u) << "the count grows by the record appended";
    EXPECT_EQ(f.size, 360);
    EXPECT_TRUE(write_record(f, 0, b.data()));
    EXPECT_EQ(said(read_record(f, 0, buf)), "record at 0");
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "Bo Brown");
    // Never outside the file's records.
    EXPECT_FALSE(write_record(f, -1, b.data()));
    EXPECT_EQ(f.failed.step, file_step::seek);
    EXPECT_EQ(f.failed.error, EINVAL);
    EXPECT_EQ(std::filesystem::file_size(path), 360u);
}

// An append keeps the file on the record grid and within what 16-bit numbers
// reach: a partial record at the end, or a full file, gets nothing.
TEST_F(UserFile, AppendRefusesPartialEndAndFullFile) {
    auto a = record_named("Ann Able");
    struct {
        off_t size;
        file_step step;
    } cases[] = {
        {181, file_step::partial},
        {static_cast<off_t>(max_records) * record_size, file_step::full},
        {static_cast<off_t>(max_records) * record_size + 1, file_step::full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        write_file({});
        ASSERT_EQ(::truncate(path.c_str(), c.size), 0);
        ASSERT_TRUE(open_user_file(f, path));
        append_result r = append_record(f, a.data());
        EXPECT_FALSE(r.appended);
        EXPECT_EQ(f.failed.step, c.step);
        EXPECT_EQ(f.failed.error, 0);
        EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(c.size)) << "nothing written";
    }
}

// The count is taken again before commands that Find follows: it must leave the
// file position where the last read left it.
TEST_F(UserFile, CountingLeavesThePosition) {
    auto a = record_named("Ann Able");
    write_file({});
    ASSERT_TRUE(open_user_file(f, path));
    ASSERT_EQ(said(read_record(f, 0, buf)), "nothing");
    for (int i = 0; i < 3; ++i) append_to_file(a);
    EXPECT_EQ(said(read_record(f, 1, buf)), "record at 180");
    EXPECT_TRUE(count_records(f));
    EXPECT_EQ(f.count, 3u) << "the records appended since the open";
    EXPECT_EQ(position(), 360);
}

// The one look before a command: the records appended meanwhile are counted,
// the position stays, and a file put in the name's place is told, its count
// left to the reopen.
TEST_F(UserFile, ReplacedElseCountedLooksOnce) {
    auto a = record_named("Ann Able");
    write_file(a);
    ASSERT_TRUE(open_user_file(f, path));
    ASSERT_EQ(said(read_record(f, 0, buf)), "record at 0");
    append_to_file(a);
    EXPECT_EQ(seen(replaced_else_counted(f)), "same");
    EXPECT_EQ(f.count, 2u);
    EXPECT_EQ(f.size, 360);
    EXPECT_EQ(position(), 180);
    // Another program's new file put in place by a rename.
    {
        int fd = ::open((dir + "/user.new").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ASSERT_EQ(::rename((dir + "/user.new").c_str(), path.c_str()), 0);
    }
    EXPECT_EQ(seen(replaced_else_counted(f)), "replaced");
    EXPECT_EQ(f.count, 2u) << "the old file's count until the reopen";
    ASSERT_TRUE(reopen(f));
    EXPECT_EQ(seen(replaced_else_counted(f)), "same");
    EXPECT_EQ(f.count, 0u);
}

// A look that fails is neither "same" nor "replaced": it gives the system's
// reason, and the count stays as the last look left it. A name that is gone is
// no failure: the file held is no longer the one named.
TEST_F(UserFile, FailedLookGivesItsReason) {
    write_file(record_named("Ann Able"));
    struct look_case {
        const char* what;
        std::string path;  // the name the file is followed by
        bool close_held;   // the descriptor held is closed under it
        const char* seen;
    };
    const std::string too_long = dir + "/" + std::string(300, 'u');
    const look_case cases[] = {
        {"a name too long", too_long, false, "File name too long"},
        {"a name through a file", path + "/user.bbs", false, "Not a directory"},
        {"a descriptor closed", path, true, "Bad file descriptor"},
        {"a name gone", dir + "/gone.bbs", false, "replaced"},
    };
    for (const look_case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(open_user_file(f, path));
        f.count = 7;
        f.path = c.path;
        int dup_of_held = -1;
        if (c.close_held) {
            dup_of_held = f.fd;
            f.fd = ::dup(dup_of_held);
            ASSERT_GE(f.fd, 0);
            ::close(f.fd);
        }
        EXPECT_EQ(seen(replaced(f)), c.seen);
        EXPECT_EQ(seen(replaced_else_counted(f)), c.seen);
        EXPECT_EQ(f.count, 7u) << "no count from a look that did not find the file named";
        if (c.close_held) f.fd = dup_of_held;
        (void)close_user_file(f);
    }
}

// A name that cannot be opened now leaves the editor its file; one that names
// another file gets it in place of the old one.
TEST_F(UserFile, ReopenKeepsTheOldFileUntilTheNewOneIsOpen) {
    write_file(record_named("Ann Able"));
    ASSERT_TRUE(open_user_file(f, path));
    const int held = f.fd;
    ASSERT_EQ(::rename(path.c_str(), (dir + "/user.away").c_str()), 0);
    EXPECT_EQ(seen(replaced(f)), "replaced");
    EXPECT_FALSE(reopen(f));
    EXPECT_EQ(f.failed.step, file_step::open);
    EXPECT_EQ(f.failed.error, ENOENT);
    EXPECT_EQ(f.fd, held);
    EXPECT_EQ(said(read_record(f, 0, buf)), "record at 0");

    std::vector<unsigned char> two = record_named("Bo Brown");
    auto c = record_named("Cy Clay");
    two.insert(two.end(), c.begin(), c.end());
    write_file(two);
    EXPECT_EQ(seen(replaced(f)), "replaced");
    ASSERT_TRUE(reopen(f));
    EXPECT_EQ(seen(replaced(f)), "same");
    EXPECT_EQ(f.count, 2u);
    EXPECT_EQ(said(read_record(f, 0, buf)), "record at 0");
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "Bo Brown");
    EXPECT_EQ(::fcntl(held, F_GETFD), -1) << "the old file's handle is closed";
    EXPECT_TRUE(close_user_file(f));
    EXPECT_LT(f.fd, 0);
    EXPECT_EQ(seen(replaced(f)), "same") << "nothing open is nothing replaced";
}

// The open under the whole-file lock: a lock held elsewhere is waited for
// only while again says so, and a file replaced meanwhile is opened again, at
// once twice and then as again allows.
TEST_F(UserFile, OpenLockedWaitsAndFollowsReplacements) {
    auto records = [](int n) {
        std::vector<unsigned char> bytes;
        for (int i = 0; i < n; ++i) {
            auto r = record_named(("User " + std::to_string(i)).c_str());
            bytes.insert(bytes.end(), r.begin(), r.end());
        }
        return bytes;
    };
    // Another program's file put in place by a rename, already locked by it.
    int generation = 0;
    auto put_new_locked_file = [&]() {
        std::string next = dir + "/next";
        int fd = ::open(next.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        auto bytes = records(++generation);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        EXPECT_TRUE(lock_whole_file(fd));
        EXPECT_EQ(::rename(next.c_str(), path.c_str()), 0);
        return fd;
    };
    std::vector<int> errors;

    write_file(records(3));
    ASSERT_TRUE(open_locked(f, path));
    EXPECT_EQ(f.count, 3u) << "counted under the lock";
    int other = ::open(path.c_str(), O_RDWR);
    EXPECT_FALSE(lock_whole_file(other)) << "the lock is held";
    ::close(other);
    ASSERT_TRUE(close_user_file(f));

    // Held elsewhere: refused at once without again, and no file left open.
    int holder = ::open(path.c_str(), O_RDWR);
    ASSERT_TRUE(lock_whole_file(holder));
    EXPECT_FALSE(open_locked(f, path));
    EXPECT_EQ(f.failed.step, file_step::lock);
    EXPECT_TRUE(held_by_another(f.failed.error));
    EXPECT_LT(f.fd, 0);

    // Let go while waited for, but a new file took the name meanwhile: the
    // lock on the old one, once given, is not kept, and the new one is locked.
    ASSERT_TRUE(open_locked(f, path, [&](int error) {
        errors.push_back(error);
        int old = holder;
        holder = put_new_locked_file();
        ::close(old);
        if (errors.size() == 1) {
            ::close(holder);
            holder = -1;
        }
        return true;
    }));
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(f.count, 1u) << "the file that bears the name now";
    EXPECT_EQ(seen(replaced(f)), "same");
    ASSERT_TRUE(close_user_file(f));

    // Replaced at every round: after three rounds again is asked (EAGAIN)
    // whether to go on; no, and nothing is left open.
    errors.clear();
    holder = put_new_locked_file();
    EXPECT_FALSE(open_locked(f, path, [&](int error) {
        errors.push_back(error);
        if (errors.size() > 3) return false;
        int old = holder;
        holder = put_new_locked_file();
        ::close(old);
        return true;
    }));
    EXPECT_EQ(f.failed.step, file_step::replaced);
    EXPECT_EQ(f.failed.error, EAGAIN);
    ASSERT_EQ(errors.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(held_by_another(errors[i])) << i;
    EXPECT_EQ(errors[3], EAGAIN);
    EXPECT_LT(f.fd, 0);
    ::close(holder);
}

// The count of a file of more records than 16 bits can number: every record
// is counted, and the editor reaches at most 65535 of them; the low 16 bits of
// 65536 records would be none at all.
TEST_F(UserFile, CountAndWhatTheEditorReaches) {
    struct {
        off_t records;
        uint16_t reachable;
    } cases[] = {{0, 0}, {65534, 65534}, {65535, 65535}, {65536, 65535}, {70000, 65535}, {131072, 65535}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.records);
        write_file({});
        ASSERT_EQ(::truncate(path.c_str(), c.records * record_size), 0);  // a sparse file: quick to make
        ASSERT_TRUE(open_user_file(f, path));
        EXPECT_EQ(f.count, static_cast<uint32_t>(c.records));
        EXPECT_EQ(f.reachable(), c.reachable);
        EXPECT_EQ(f.size, c.records * record_size);
        EXPECT_TRUE(close_user_file(f));
    }
}

}  // namespace
