// The record's fields, the deletion mark and record access.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "state/state.h"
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

// Record access on a real file in a scratch folder.
class UserFile : public ::testing::Test {
  protected:
    void SetUp() override {
        state = program_state{};
        char tmpl[] = "/tmp/talvorin-uf.XXXXXX";
        dir = mkdtemp(tmpl);
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    void TearDown() override {
        if (state.user_file >= 0) close_user_file();
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
    void write_file(const std::vector<unsigned char>& bytes) {
        int fd = ::open("user.bbs", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    off_t position() { return ::lseek(state.user_file, 0, SEEK_CUR); }
    std::string dir;
    std::filesystem::path old;
};

TEST_F(UserFile, MissingFileIsNotCreated) {
    EXPECT_FALSE(open_user_file());
    EXPECT_FALSE(std::filesystem::exists("user.bbs"));
}

TEST_F(UserFile, EmptyFile) {
    write_file({});
    ASSERT_TRUE(open_user_file());
    count_records();
    EXPECT_EQ(state.record_count, 0);
    std::memset(state.user_record_buf, 0x5A, sizeof state.user_record_buf);
    EXPECT_EQ(said(read_record(0)), "nothing");
    EXPECT_EQ(state.user_record_buf[0], 0x5A);
    EXPECT_EQ(said(find_user("New Record")), "nothing");
}

TEST_F(UserFile, PartialTrailingRecord) {
    auto a = record_named("Ann Able");
    std::vector<unsigned char> bytes = a;
    for (int i = 0; i < 20; ++i) bytes.push_back(static_cast<unsigned char>('a' + i));
    write_file(bytes);
    ASSERT_TRUE(open_user_file());
    count_records();
    EXPECT_EQ(state.file_size, 200);
    EXPECT_EQ(state.record_count, 1);
    EXPECT_EQ(said(read_record(0)), "record at 0");
    EXPECT_EQ(said(read_record(1)), "record at 180");  // a short read counts
    EXPECT_EQ(state.user_record_buf[0], 'a');
    EXPECT_EQ(state.user_record_buf[19], 't');
    EXPECT_EQ(std::memcmp(state.user_record_buf + 20, a.data() + 20, 160), 0);  // the rest as it was
    EXPECT_EQ(said(read_record(65535)), "nothing");
}

TEST_F(UserFile, FindUserAndPositions) {
    std::vector<unsigned char> bytes;
    for (const char* n : {"Ann Able", "New Record", "Bo Brown", "New Record"}) {
        auto r = record_named(n);
        bytes.insert(bytes.end(), r.begin(), r.end());
    }
    write_file(bytes);
    ASSERT_TRUE(open_user_file());
    EXPECT_EQ(said(find_user("New Record")), "record at 180");
    EXPECT_EQ(position(), 180);
    EXPECT_EQ(said(find_user("New")), "nothing");  // the whole name must match
    EXPECT_EQ(position(), 720);
    EXPECT_EQ(said(read_record(2)), "record at 360");
    EXPECT_EQ(position(), 540);
}

// A read the system refuses (a folder in the place of the file) is an error
// with its reason, told apart from a file that has nothing there.
TEST_F(UserFile, ReadErrorIsToldApartFromNothing) {
    state.user_file = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(state.user_file, 0);
    std::memset(state.user_record_buf, 0x5A, sizeof state.user_record_buf);
    state.user_file_errno = 0;
    EXPECT_EQ(said(read_record(0)), "error");
    EXPECT_EQ(state.user_file_errno, EISDIR);
    EXPECT_EQ(state.user_record_buf[0], 0x5A) << "the buffer keeps what it held";
    state.user_file_errno = 0;
    EXPECT_EQ(said(find_user("Ann Able")), "error");
    EXPECT_EQ(state.user_file_errno, EISDIR);
}

TEST_F(UserFile, WriteInPlaceAndAppend) {
    auto a = record_named("Ann Able");
    write_file(a);
    ASSERT_TRUE(open_user_file());
    auto b = record_named("Bo Brown");
    EXPECT_EQ(write_record(12345, b.data(), true), 180);  // append ignores the offset
    EXPECT_EQ(position(), 360);
    EXPECT_EQ(write_record(0, b.data(), false), 180);
    count_records();
    EXPECT_EQ(state.record_count, 2);
    EXPECT_EQ(said(read_record(0)), "record at 0");
    EXPECT_STREQ(reinterpret_cast<char*>(state.user_record_buf), "Bo Brown");
    EXPECT_EQ(write_record(-1, b.data(), false), -1);  // never outside the file's records
}

// The count is taken again before commands that Find follows: it must leave the
// file position where the last read left it.
TEST_F(UserFile, CountingLeavesThePosition) {
    auto a = record_named("Ann Able");
    write_file({});
    ASSERT_TRUE(open_user_file());
    ASSERT_EQ(said(read_record(0)), "nothing");
    int fd = ::open("user.bbs", O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(::write(fd, a.data(), a.size()), static_cast<ssize_t>(a.size()));
    ::close(fd);
    EXPECT_EQ(said(read_record(1)), "record at 180");
    count_records();
    EXPECT_EQ(state.record_count, 3) << "the records appended since the open";
    EXPECT_EQ(position(), 360);
}

// A name that cannot be opened now leaves the editor its file; one that names
// another file gets it in place of the old one.
TEST_F(UserFile, ReopenKeepsTheOldFileUntilTheNewOneIsOpen) {
    write_file(record_named("Ann Able"));
    ASSERT_TRUE(open_user_file());
    const int held = state.user_file;
    ASSERT_EQ(::rename("user.bbs", "user.away"), 0);
    EXPECT_TRUE(user_file_replaced());
    EXPECT_FALSE(reopen_user_file());
    EXPECT_EQ(state.user_file_errno, ENOENT);
    EXPECT_EQ(state.user_file, held);
    EXPECT_EQ(said(read_record(0)), "record at 0");

    std::vector<unsigned char> two = record_named("Bo Brown");
    auto c = record_named("Cy Clay");
    two.insert(two.end(), c.begin(), c.end());
    write_file(two);
    EXPECT_TRUE(user_file_replaced());
    ASSERT_TRUE(reopen_user_file());
    EXPECT_FALSE(user_file_replaced());
    EXPECT_EQ(state.record_count, 2);
    EXPECT_EQ(said(read_record(0)), "record at 0");
    EXPECT_STREQ(reinterpret_cast<char*>(state.user_record_buf), "Bo Brown");
    EXPECT_EQ(::fcntl(held, F_GETFD), -1) << "the old file's handle is closed";
}

// The count of a file of more records than 16 bits can number stays at the most
// the editor can reach; the low 16 bits of 65536 records would be none at all.
TEST_F(UserFile, CountStopsAt65535) {
    struct {
        off_t records;
        uint16_t counted;
    } cases[] = {{65534, 65534}, {65535, 65535}, {65536, 65535}, {70000, 65535}, {131072, 65535}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.records);
        write_file({});
        ASSERT_EQ(::truncate("user.bbs", c.records * record_size), 0);  // a sparse file: quick to make
        ASSERT_TRUE(open_user_file());
        count_records();
        EXPECT_EQ(state.record_count, c.counted);
        EXPECT_EQ(state.file_size, c.records * record_size);
        close_user_file();
    }
}

}  // namespace
