// User files of many records: record numbers are 16 bits, so the editor reaches
// records 0 to 65534. Numbers past 32767 are taken as typed, a full file gets no
// 65536th record, and a file that holds more never shows a number wrapped.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "editor_support.h"

namespace {

using namespace editor_e2e;

const user_record filler = user_record().name("Filler User").city("Leeds").calls(3);

// n copies of the filler with the named records put in at their numbers.
bytes file_of_many(size_t n, const std::vector<std::pair<size_t, user_record>>& named) {
    bytes file(n * record_size);
    for (size_t i = 0; i < n; ++i) std::memcpy(file.data() + i * record_size, filler.data().data(), record_size);
    for (const auto& [at, r] : named) std::memcpy(file.data() + at * record_size, r.data().data(), record_size);
    return file;
}

std::string number_label(unsigned n) {
    char label[16];
    std::snprintf(label, sizeof label, "Name[%5u]: ", n);
    return label;
}

struct step {
    std::string keys;
    std::string message;  // "" when the command leaves none
    unsigned shown;       // the record number on row 1 afterwards
    std::string name;
};

void run_steps(program& p, const std::vector<step>& steps) {
    for (const step& s : steps) {
        SCOPED_TRACE(s.keys);
        size_t mark = p.console().raw().size();
        ASSERT_TRUE(command(p, s.keys));
        if (!s.message.empty()) {
            ASSERT_TRUE(p.wait_console_at(24, 12, s.message));
        } else {
            EXPECT_EQ(since(p.console(), mark).find("\033[0;31;40m"), std::string::npos) << "no message";
        }
        EXPECT_EQ(p.console().text(1, 1, 13), number_label(s.shown)) << p.console().dump();
        EXPECT_EQ(p.console().text(1, 14, static_cast<int>(s.name.size())), s.name);
    }
}

const std::string no_such_number = "ERROR: No such record number   ";
const std::string full = "Error creating Record! The file is full: 65535 records";

TEST(LargeFile, GotoPast32767) {
    scratch_dir dir;
    bytes file = file_of_many(40001, {{32768, user_record().name("Just Past")}, {40000, user_record().name("Last One")}});
    dir.write_bytes("user.bbs", file);
    auto p = start_editor(dir);
    run_steps(*p, {
                      {"g40000", "", 40000, "Last One"},
                      {"g40001", no_such_number, 40000, "Last One"},
                      {"g32768", "", 32768, "Just Past"},
                      {"e", "", 40000, "Last One"},
                      {"g99999", no_such_number, 40000, "Last One"},
                  });
    ASSERT_TRUE(quit(*p));
    EXPECT_EQ(dir.read_bytes("user.bbs"), file);
}

TEST(LargeFile, CreateOnAFullFileWritesNothing) {
    scratch_dir dir;
    bytes file = file_of_many(65535, {{65534, user_record().name("Last One")}});
    dir.write_bytes("user.bbs", file);
    auto p = start_editor(dir);
    run_steps(*p, {
                      {"e", "", 65534, "Last One"},
                      {"&", full, 65534, "Last One"},
                      {"s", "Nothing saved: the new record was not created", 65534, "Last One"},
                      {"g65534", "", 65534, "Last One"},
                      {"b", "", 0, "Filler User"},
                      {"+", "", 1, "Filler User"},
                  });
    ASSERT_TRUE(quit(*p));
    EXPECT_EQ(dir.read_bytes("user.bbs"), file);
}

// More than 65535 records: the first 65535 work as in any file, the rest are
// out of reach, and no command shows a number that wrapped.
TEST(LargeFile, BeyondTheLastNumberNothingIsReachedOrWrapped) {
    scratch_dir dir;
    bytes file = file_of_many(70000, {{65534, user_record().name("Last Reachable")},
                                      {65535, user_record().name("Out Of Reach")},
                                      {69999, user_record().name("Out Of Reach Too")}});
    dir.write_bytes("user.bbs", file);
    auto p = start_editor(dir);
    run_steps(*p, {
                      {"e", "", 65534, "Last Reachable"},
                      {"+", "", 65534, "Last Reachable"},
                      {"g65535", no_such_number, 65534, "Last Reachable"},
                      {"b", "", 0, "Filler User"},
                      {"fout of\r", "No such user         ", 0, "Filler User"},
                      {"flast\r", "", 65534, "Last Reachable"},
                      {"&", full, 65534, "Last Reachable"},
                  });
    ASSERT_TRUE(quit(*p));
    EXPECT_EQ(dir.read_bytes("user.bbs"), file);
}

}  // namespace
