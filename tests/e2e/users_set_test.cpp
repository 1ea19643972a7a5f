// talvorin-users set, mark, unmark and add on real files: each value kind
// changes only its own bytes and a bad one nothing, with the import's words;
// the record lock is the editor's Save's, whose S then sees the change; marks
// are the editor's D and U; add is the editor's Create, beside a BBS appending.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "editor_support.h"
#include "harness/tool_run.h"
#include "harness/traced_run.h"
#include "text/csv.h"
#include "userfile/record.h"

namespace {

using namespace editor_e2e;
using harness::held_lock;
using clock_type = std::chrono::steady_clock;

const std::string users_tool = std::string(TALVORIN_TOOLS_DIR) + "/talvorin-users";
// The clock given to the tool by users(), so that a date it stamps is known beforehand:
// AddAppendsTheEditorsNewRecord expects a stamp starting "15 Jun 26  12:00:" from this value and
// starts the editor's clock at the same moment.
const std::string today = "2026-06-15 12:00:00";

// Runs the tool once in the scratch directory, where its user.bbs is the one the test wrote, and
// returns only when the process has ended. A test can therefore compare the file right after the
// call, and one that needs something to happen while the tool waits has to call this from a second
// thread.
harness::tool_result users(const scratch_dir& dir, const std::vector<std::string>& args) {
    return harness::run_tool(users_tool, args, dir.path(), "", harness::faketime_env(today));
}

// Reads CSV text into rows of cells, the header as row 0. Any status other than a record ends the
// loop, an error just like the end of the text, and the error is not passed on. The caller notices
// broken text by the number of rows, which the import comparison asserts.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    csv_reader r = csv_open(text);
    std::vector<std::string> cells;
    const char* error = nullptr;
    size_t line = 0;
    while (csv_read(r, cells, &error, &line) == csv_status::record) rows.push_back(cells);
    return rows;
}

// Used for messages of which a test pins only a part. Where the whole wording matters, the tests
// compare the complete output instead.
bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Builds what a text field holds after set: the text, then zeros up to size. "Ruth Ann Castellano"
// is 19 characters, so in 36 bytes 17 zeros follow. Comparing the padded form proves that set also
// clears what stood behind the old text's NUL, such as the 'x' and 'y' that the fixture puts in
// record 1's name. A text longer than size is cut by the min, without a NUL.
bytes text_bytes(const std::string& s, size_t size) {
    bytes b(size, 0);
    std::memcpy(b.data(), s.data(), std::min(s.size(), size));
    return b;
}
// Low byte first. The masks make it serve signed and unsigned fields alike: 90 gives 5A 00, 65535
// gives FF FF, -5 gives FB FF and -32768 gives 00 80.
bytes le16(int v) { return {static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>((v >> 8) & 0xFF)}; }

// Bytes behind the texts' NULs and in no field, a code page 437 name, names
// that differ only in case, a name of 35 characters, a city that fills its
// field, and one of 35 characters that ends in DEL.
std::vector<user_record> fixture() {
    // Forty different bytes, none of them zero (11, 48, 85 and so on, modulo 256), so that a byte
    // cleared, shifted or copied to a wrong place in this stretch cannot pass for the original.
    bytes unknown(40);
    for (size_t i = 0; i < unknown.size(); ++i) unknown[i] = static_cast<unsigned char>(i * 37 + 11);
    return {
        user_record().name("Walter Pennington").city("Dayton, OH").calls(1843).privilege(10).last_on("01 Jan 27  10:00:00a"),
        user_record()
            .name("Ruth Castellano").raw(field::name + 20, {'x', 'y'})
            .city("Santa Fe, NM").raw(field::city + 25, {0xEE})
            .password("PW").calls(312).help_level(4).tabs(1).message_area(2).user_flags(0xD000).privilege(2)
            .last_on("31 Dec 26  07:02:40p").time_online(60).uploaded(100).downloaded(20).dl_limit(500)
            .file_area(3).width(80).length(24).credit(2500).debit(-300)
            .raw(72, unknown).baud(2400),
        user_record().raw(field::name, harness::to_bytes("J\x81rgen M\x94ller")).city("K\x94ln"),
        user_record().name("Ann Lee").city("Bath"),
        user_record().name("ANN LEE").city("Wells"),
        user_record().name(std::string(35, 'N')).city(std::string(35, 'C')),
        user_record().name("Ernest Holloway").city("Bangor, Maine, United States of DEL"),
        user_record().name("Dennis Crowe").city("Bakersfield, CA").deleted(),
    };
}

// The file with [at, at + size) of record n taken out: what set must leave alone.
bytes outside(const bytes& file, size_t n, size_t at, size_t size) {
    // Works on a copy. Because the rest of the file stays in, comparing two such results also
    // shows a change in another record or in the file's length. Record n has to reach as far as at
    // + size, or the iterators would run past the end.
    bytes b = file;
    b.erase(b.begin() + static_cast<long>(n * record_size + at), b.begin() + static_cast<long>(n * record_size + at + size));
    return b;
}
// The counterpart of outside(): just the bytes that the other leaves out, with the same demand
// that the file reaches that far. With both, a test accounts for each byte of the file once.
bytes inside(const bytes& file, size_t n, size_t at, size_t size) {
    return bytes(file.begin() + static_cast<long>(n * record_size + at),
                 file.begin() + static_cast<long>(n * record_size + at + size));
}

// ---- set -----------------------------------------------------------------------------------------

TEST(UsersSet, EachKindOfValueChangesOnlyItsOwnBytes) {
    // Each case sets values in record 1 (Ruth Castellano) of a fresh file, and the old values in
    // the expected lines are those of fixture(). The numeric cases include range ends: 65535 for a
    // word, 255 for a byte, -32768 for money. A new field of another kind needs its window of
    // bytes given here, since everything outside it must stay as it was.
    struct {
        const char* what;
        std::vector<std::string> args;  // behind "set 1"
        size_t at, size;                // the bytes that change
        // Left empty by the case of two fields: its window of 36 bytes starts at calls and takes
        // in the fields between it and time_online, so there is no single value to compare it
        // with.
        bytes now;                      // what they hold then
        // The whole of standard output without its newline, or empty where the case is only about
        // the bytes. Several fields changed in one call share one line, joined by commas.
        std::string line;
    } cases[] = {
        {"text", {"name=Ruth Ann Castellano"}, field::name, field::name_size, text_bytes("Ruth Ann Castellano", 36),
         "record 1 (Ruth Castellano): name \"Ruth Castellano\" -> \"Ruth Ann Castellano\""},
        {"text of code page 437 letters", {"city=K\u00f6ln, \u00c4\u00df"}, field::city, field::city_size,
         text_bytes("K\x94ln, \x8e\xe1", 36), "record 1 (Ruth Castellano): city \"Santa Fe, NM\" -> \"K\u00f6ln, \u00c4\u00df\""},
        {"text that fills the field", {"name=" + std::string(35, 'Z')}, field::name, field::name_size,
         text_bytes(std::string(35, 'Z'), 36), ""},
        {"text with control bytes, shown escaped", {"city=a\x1b[2J\"\\\n\x7f"}, field::city, field::city_size,
         text_bytes("a\x1b[2J\"\\\n\x7f", 36),
         "record 1 (Ruth Castellano): city \"Santa Fe, NM\" -> \"a\\u001b[2J\\\"\\\\\\n\\u007f\""},
        {"an empty text", {"password="}, field::password, field::password_size, bytes(16, 0),
         "record 1 (Ruth Castellano): password \"PW\" -> \"\""},
        {"number", {"time_online=90"}, field::time_online, 2, le16(90), "record 1 (Ruth Castellano): time_online 60 -> 90"},
        {"number at the top", {"calls=65535"}, field::calls, 2, le16(65535), ""},
        {"a byte", {"width=255"}, field::width, 1, {255}, ""},
        {"money in cents", {"credit=-5"}, field::credit, 2, le16(-5), "record 1 (Ruth Castellano): credit 2500 -> -5"},
        {"money at the bottom", {"debit=-32768"}, field::debit, 2, le16(-32768), ""},
        {"date", {"last_on=02 Jan 27  10:11:12a"}, field::last_on, 20, harness::to_bytes("02 Jan 27  10:11:12a"),
         "record 1 (Ruth Castellano): last_on \"31 Dec 26  07:02:40p\" -> \"02 Jan 27  10:11:12a\""},
        {"date that mark-old cannot read, forced", {"last_on=12/26/2026", "--force"}, field::last_on, 20,
         text_bytes("12/26/2026", 20), ""},
        {"privilege", {"privilege=10"}, field::privilege, 2, le16(10), "record 1 (Ruth Castellano): privilege 2 -> 10"},
        {"privilege below the table", {"privilege=-2"}, field::privilege, 2, le16(-2), ""},
        {"flags", {"user_flags=4097"}, field::user_flags, 2, le16(0x1001),
         "record 1 (Ruth Castellano): user_flags 53248 -> 4097"},
        {"the mark", {"deleted=TRUE"}, deletion_cut, 5, {0, 'D', 'E', 'L', 0},
         "record 1 (Ruth Castellano): deleted false -> true"},
        {"two fields", {"calls=313", "time_online=61"}, field::calls, 36, {},
         "record 1 (Ruth Castellano): calls 312 -> 313, time_online 60 -> 61"},
    };
    // Record 6's city of 35 characters ends in DEL: clearing the mark cuts it, and the line says so.
    {
        scratch_dir dir;
        dir.write_user_bbs(fixture());
        const bytes before = dir.read_bytes("user.bbs");
        // The city was never marked by a command: its 32nd character is a space and the three
        // behind it spell DEL, which is enough for the record to count as deleted. Hence the old
        // value is reported as true.
        harness::tool_result r = users(dir, {"set", "6", "deleted=false"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "record 6 (Ernest Holloway): deleted true -> false, city \"Bangor, Maine, United States of DEL\" -> "
                         "\"Bangor, Maine, United States of\"\n");
        EXPECT_EQ(outside(dir.read_bytes("user.bbs"), 6, deletion_cut, 5), outside(before, 6, deletion_cut, 5));
        // All five bytes become zero, the space before DEL included, which leaves the 31
        // characters "Bangor, Maine, United States of" and their NUL.
        EXPECT_EQ(inside(dir.read_bytes("user.bbs"), 6, deletion_cut, 5), bytes(5, 0));
    }
    // Record 7 is marked deleted: a new city keeps the mark, as the import keeps
    // it, and one the mark would cut is refused in the import's words.
    {
        scratch_dir dir;
        dir.write_user_bbs(fixture());
        const bytes before = dir.read_bytes("user.bbs");
        // 32 characters is the shortest city that is refused here: 31 characters, a NUL, DEL and a
        // last NUL make up the 36 bytes of the field.
        harness::tool_result r = users(dir, {"set", "7", "city=" + std::string(32, 'c')});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(holds(r.err, "field city: the record is marked deleted, and a city of more than 31 characters "
                                 "leaves no room for the mark")) << r.err;
        EXPECT_EQ(dir.read_bytes("user.bbs"), before);
        r = users(dir, {"set", "7", "city=Leeds"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "record 7 (Dennis Crowe): city \"Bakersfield, CA\" -> \"Leeds\"\n");
        // The mark lies inside the city field, so the comparison of the bytes outside that field
        // cannot see it. It has to be asked for separately.
        EXPECT_TRUE(dir.read_user_bbs().at(7).marked());
        EXPECT_EQ(outside(dir.read_bytes("user.bbs"), 7, field::city, field::city_size),
                  outside(before, 7, field::city, field::city_size));
    }
    // Each case gets its own directory and file, so the old values in the expected lines hold
    // whatever the cases before it wrote. A failed ASSERT leaves the whole test, not just this
    // case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write_user_bbs(fixture());
        const bytes before = dir.read_bytes("user.bbs");
        std::vector<std::string> args{"set", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        harness::tool_result r = users(dir, args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The cases without a line still have to succeed with an empty standard error. Only their
        // wording on standard output is left open.
        if (!c.line.empty()) {
            EXPECT_EQ(r.out, c.line + "\n");
        }
        const bytes after = dir.read_bytes("user.bbs");
        EXPECT_EQ(harness::escaped(outside(after, 1, c.at, c.size)), harness::escaped(outside(before, 1, c.at, c.size)));
        if (!c.now.empty()) {
            EXPECT_EQ(harness::escaped(inside(after, 1, c.at, c.size)), harness::escaped(c.now));
        }
        // Without this, a set that reported success and wrote nothing would pass the case of two
        // fields, whose new bytes are not compared.
        EXPECT_NE(after, before);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"user.bbs"}) << "no backup, no copy: written in place";
    }
}

// A bad value writes nothing and is said as the import says it, naming the
// field and its range.
TEST(UsersSet, ABadValueWritesNothingAndIsSaidAsTheImportSaysIt) {
    // The numbers come in pairs with the test before: 65536 against 65535, 256 against 255, -32769
    // against -32768. A number out of range is quoted in the message, while a text that is no
    // whole number, such as 1.50 or 0x10, only gets the range.
    struct {
        const char* what;
        std::string arg;
        std::string said;  // by set, behind "field "
    } cases[] = {
        {"calls too high", "calls=65536", "calls: 65536 is out of range: want a whole number from 0 to 65535"},
        {"calls far too high", "calls=99999999999999999999",
         "calls: 99999999999999999999 is out of range: want a whole number from 0 to 65535"},
        {"a byte too high", "width=256", "width: 256 is out of range: want a whole number from 0 to 255"},
        {"money below its range", "credit=-32769", "credit: -32769 is out of range: want a whole number from -32768 to 32767"},
        {"money in dollars", "debit=1.50", "debit: want a whole number from -32768 to 32767"},
        {"a privilege by its name", "privilege=Sysop", "privilege: want a whole number from -32768 to 32767"},
        {"flags in hexadecimal", "user_flags=0x10", "user_flags: want a whole number from 0 to 65535"},
        {"a name too long", "name=" + std::string(36, 'A'), "name: 36 characters, at most 35 fit"},
        {"a date too long", "last_on=" + std::string(21, '1'), "last_on: 21 characters, at most 20 fit"},
        {"a character the code page lacks", "city=Euro \u20ac", "city: the character U+20AC (\u20ac) is not in code page 437"},
        {"a city of 35 characters ending in DEL", "city=Albuquerque, New Mexico, USA ZIPDEL",
         "city: 35 characters ending in DEL: whole, the city would bear the deletion mark"},
        {"a mark that would cut the city", "deleted=true", ""},
        {"a mark neither true nor false", "deleted=yes", "deleted: want true or false"},
        {"an unknown field", "nickname=Al", "nickname: unknown field; the fields are name, city, password, calls"},
        {"a date mark-old cannot read", "last_on=12/26/2026", "last_on: \"12/26/2026\" is no date that mark-old can read"},
        {"a year of four digits, which mark-old would read as 20", "last_on=01 Jan 2027",
         "last_on: \"01 Jan 2027\" is no date that mark-old can read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write_user_bbs(fixture());
        const bytes before = dir.read_bytes("user.bbs");
        // Record 5: its city fills the field, which a mark would cut.
        harness::tool_result r = users(dir, {"set", "5", c.arg});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        // The one case with no text in the table is deleted=true. Record 5's city has 35
        // characters, so the mark's five bytes are not free, and set refuses with words about the
        // mark.
        std::string said = c.said.empty() ? "deleted: the mark needs the city's last five bytes" : c.said;
        EXPECT_TRUE(holds(r.err, "talvorin-users: field " + said)) << r.err;
        EXPECT_TRUE(holds(r.err, "; user.bbs not changed")) << r.err;
        EXPECT_EQ(dir.read_bytes("user.bbs"), before);
        // A test for the start of the string: rfind with position 0 can match nowhere else. Only
        // deleted=true stops here; the other cases go on to the import.
        if (c.arg.rfind("deleted=true", 0) == 0) continue;  // the import's own case is the city's

        // The import of the same value in record 5's row of the export says the same.
        size_t eq = c.arg.find('=');
        // Split at the first '=', so a value may itself contain one.
        std::string name = c.arg.substr(0, eq), value = c.arg.substr(eq + 1);
        // The export gives a table that the import accepts as it is. Changing one cell of it makes
        // that cell the only thing the import can object to.
        ASSERT_EQ(users(dir, {"export", "-o", "users.csv"}).code, 0);
        std::vector<std::vector<std::string>> rows = csv_rows(harness::to_string(dir.read_bytes("users.csv")));
        // The header and the eight records of fixture(). This also catches text that csv_rows()
        // could not read to its end.
        ASSERT_EQ(rows.size(), 9u);
        // The index of the field's column, or the number of columns when the header has no such
        // name, as with nickname.
        auto column = std::find(rows[0].begin(), rows[0].end(), name) - rows[0].begin();
        // For an unknown field the column is added at the end: its name in the header, recognised
        // by its address, and an empty cell in each record's row. All rows keep the same number of
        // cells, so the import meets the unknown name and not an uneven table.
        if (static_cast<size_t>(column) == rows[0].size())
            for (auto& row : rows) row.push_back(&row == &rows[0] ? name : "");
        // Record n stands in row n + 1, behind the header, so record 5 is row 6.
        rows[6][static_cast<size_t>(column)] = value;
        std::string csv;
        for (const auto& row : rows) csv_put_record(csv, row);
        dir.write_bytes("row.csv", harness::to_bytes(csv));
        harness::tool_result i = users(dir, {"import", "row.csv"});
        EXPECT_EQ(i.code, 1);
        // Words from " (dd Mmm yy)" onwards are left out of the comparison. Where the message does
        // not hold them, find gives npos and substr keeps the whole message.
        std::string common = said.substr(0, said.find(" (dd Mmm yy)"));
        // Only a part is compared, because the import may say more around it. The words from
        // "field " on have to be the same in both commands.
        EXPECT_TRUE(holds(i.err, "field " + common)) << i.err;
        EXPECT_EQ(dir.read_bytes("user.bbs"), before);
    }
}

// A new city on a record marked deleted keeps the mark, as the import keeps it,
// unless deleted is given too; a city too long for the mark is refused alike.
TEST(UsersSet, ANewCityKeepsTheDeletionMarkAsTheImportDoes) {
    const std::string long_city = "Albuquerque, New Mexico, USA 87101";  // 34 characters
    // The third case gives the long city before deleted=false and is still accepted, so the room
    // for the mark must be judged by what all the values together make of the record, not value by
    // value. The last case shows that a field other than the city leaves both the mark and the
    // city alone.
    struct {
        std::vector<std::string> values;
        int code;
        // The state of the file afterwards, for the refused case too, where it is the fixture's
        // own.
        bool marked;
        std::string city;
    } cases[] = {
        {{"city=Paris"}, 0, true, "Paris"},
        {{"city=" + long_city}, 1, true, "Bakersfield, CA"},
        {{"city=" + long_city, "deleted=false"}, 0, false, long_city},
        {{"calls=5"}, 0, true, "Bakersfield, CA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values[0]);
        scratch_dir dir;
        dir.write_user_bbs(fixture());
        const bytes before = dir.read_bytes("user.bbs");
        std::vector<std::string> args = {"set", "7"};
        args.insert(args.end(), c.values.begin(), c.values.end());
        harness::tool_result r = users(dir, args);
        ASSERT_EQ(r.code, c.code) << r.err;
        auto records = dir.read_user_bbs();
        ASSERT_EQ(records.size(), fixture().size());
        EXPECT_EQ(records[7].marked(), c.marked);
        // The text ends at its first NUL, so the DEL of a marked record is no part of it:
        // "Bakersfield, CA" is read with the mark in place.
        EXPECT_EQ(records[7].text(field::city, field::city_size), c.city);
        // Only the refused case goes on, to its message in full and to a file without any change.
        if (c.code == 0) continue;
        EXPECT_EQ(r.err, "talvorin-users: field city: the record is marked deleted, and a city of more than 31 "
                         "characters leaves no room for the mark (set deleted to false to unmark it); user.bbs not "
                         "changed\n");
        EXPECT_EQ(dir.read_bytes("user.bbs"), before);
    }
}

// Exit code 2 is for a command line that makes no sense whatever the file holds; a value, name or
// record that is refused gives 1, as the other tests check. The user.bbs here is sound and holds
// the records named, so the usage is the only reason to stop.
TEST(UsersSet, BadUsageExitsTwoAndWritesNothing) {
    struct {
        std::vector<std::string> args;
        // Part of standard error. "-1" is answered as a bad number, not as an unknown option, and
        // set takes --name once, while mark accepts it several times
        // (MarksByNameAndNoneWhenOneIsWrong).
        std::string said;
    } cases[] = {
        {{"set"}, "give the record's number N or --name NAME"},
        {{"set", "1"}, "give at least one FIELD=VALUE; the fields are name, city"},
        {{"set", "x", "calls=1"}, "N must be a whole number from 0 to 4294967295, not \"x\""},
        {{"set", "1", "calls"}, "\"calls\" is not FIELD=VALUE"},
        {{"set", "1", "=5"}, "\"=5\" is not FIELD=VALUE"},
        {{"set", "--name", "Ann Lee", "--name", "Bob", "calls=1"}, "--name once"},
        {{"set", "--name", "", "calls=1"}, "the name is empty"},
        {{"mark"}, "give the records' numbers N... or --name NAME"},
        {{"unmark", "1", "--name", "Ann Lee"}, "give numbers or --name, not both"},
        {{"mark", "1", "-1"}, "N must be a whole number"},
        {{"add"}, "give FIELD=VALUE..., name=NAME among them"},
        {{"add", "name"}, "\"name\" is not FIELD=VALUE"},
        {{"set", "1", "calls=1", "--wait", "x"}, "--wait: SECONDS must be a whole number"},
    };
    for (const auto& c : cases) {
        // The first two arguments serve as the case's label. Some cases have just one, so the
        // second must not be read unchecked.
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        scratch_dir dir;
        dir.write_user_bbs(fixture());
        const bytes before = dir.read_bytes("user.bbs");
        harness::tool_result r = users(dir, c.args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_TRUE(holds(r.err, c.said)) << r.err;
        EXPECT_EQ(dir.read_bytes("user.bbs"), before);
    }
}

// A dry run prints one line for each field given, in the order of the arguments, and names a field
// that already holds its value. A real set joins its changes in one line, and when none of the
// values differs it says so and writes nothing.
TEST(UsersSet, DryRunShowsEachFieldBeforeAndAfterAndWritesNothing) {
    scratch_dir dir;
    dir.write_user_bbs(fixture());
    // Keeps the file's mode, which is put back after the run.
    struct stat st {};
    ASSERT_EQ(stat(dir.file("user.bbs").c_str(), &st), 0);
    ::chmod(dir.file("user.bbs").c_str(), 0444);  // a dry run needs to read only
    const bytes before = dir.read_bytes("user.bbs");
    // The result is not checked until the mode is back, so that a failed ASSERT cannot leave the
    // file read-only.
    harness::tool_result r = users(dir, {"set", "1", "--dry-run", "time_online=90", "city=Taos, NM", "calls=312"});
    ::chmod(dir.file("user.bbs").c_str(), st.st_mode);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "record 1 (Ruth Castellano): time_online 60 -> 90\n"
              "record 1 (Ruth Castellano): city \"Santa Fe, NM\" -> \"Taos, NM\"\n"
              "record 1 (Ruth Castellano): calls 312 -> 312 (as it is)\n"
              "user.bbs: nothing written (dry run)\n");
    // The read-only mode alone proves little when the tests run as root, whom it does not stop.
    // The bytes are compared as well.
    EXPECT_EQ(dir.read_bytes("user.bbs"), before);

    // The same value again is no write at all.
    r = users(dir, {"set", "1", "calls=312", "name=Ruth Castellano"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "record 1 (Ruth Castellano): nothing to change, every field holds its value already\n");
    // The fixture has 'x' and 'y' behind this name. Writing the same name again would have zeroed
    // them, so their survival shows that an equal value is skipped and not rewritten.
    EXPECT_EQ(dir.read_bytes("user.bbs"), before) << "the bytes behind the name's NUL stay";
}

// The whole name, A to Z in either case; other letters as they are.
TEST(UsersSet, NameTakesTheWholeNameWithAToZFolded) {
    struct {
        const char* what;
        std::string name;
        int code;
        std::string said;  // on standard output when 0, else on standard error
    } cases[] = {
        {"as stored", "Ruth Castellano", 0, "record 1 (Ruth Castellano): calls 312 -> 7"},
        {"in other case", "rUTH cASTELLANO", 0, "record 1 (Ruth Castellano): calls 312 -> 7"},
        {"code page 437 letters as they are", "j\u00fcrgen m\u00f6ller", 0, "record 2 (J\u00fcrgen M\u00f6ller): calls 0 -> 7"},
        {"code page 437 letters in other case", "J\u00dcRGEN M\u00d6LLER", 1,
         "no record of user.bbs is named \"J\u00dcRGEN M\u00d6LLER\" (A to Z in either case); nothing written"},
        {"35 characters", std::string(35, 'n'), 0, "record 5 (" + std::string(35, 'N') + "): calls 0 -> 7"},
        {"part of a name", "Ruth", 1, "no record of user.bbs is named \"Ruth\""},
        {"names that differ only in case", "ann lee", 1,
         "2 records of user.bbs are named \"ann lee\": record 3 (Ann Lee), record 4 (ANN LEE); give the record's number; "
         "nothing written"},
        {"a character the code page lacks", "Ann \u20ac", 1, "--name \"Ann \u20ac\": the character U+20AC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write_user_bbs(fixture());
        const bytes before = dir.read_bytes("user.bbs");
        harness::tool_result r = users(dir, {"set", "--name", c.name, "calls=7"});
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.code == 0) {
            EXPECT_EQ(r.out, c.said + "\n");
        } else {
            EXPECT_TRUE(holds(r.err, c.said)) << r.err;
            EXPECT_EQ(dir.read_bytes("user.bbs"), before);
        }
    }
}

// set beside the editor: it writes while the editor shows the same record,
// and the editor's S then finds the record changed and asks.
TEST(UsersSet, TheEditorsSaveAfterwardsFindsTheRecordChanged) {
    // Both answers to the editor's question start from the same conflict: the editor holds record
    // 1 with a new name not yet saved, and the tool has since changed time_online in the file.
    // Each side changes a different field, so the record read at the end tells whose version it
    // is.
    for (const char* answer : {"n", "y"}) {
        SCOPED_TRACE(answer);
        scratch_dir dir;
        dir.write_user_bbs(fixture());
        auto p = start_editor(dir);
        ASSERT_TRUE(command(*p, "g1\r"));
        // Changed in the editor's memory only. The file still says "Ruth Castellano" when set
        // runs.
        ASSERT_TRUE(command(*p, "nRuth C\r"));
        harness::tool_result r = users(dir, {"set", "1", "time_online=90"});
        ASSERT_EQ(r.code, 0) << r.err;
        // The question has to appear on the first S; without it the editor would have written its
        // older copy over the tool's change unasked.
        ASSERT_TRUE(type_until(*p, "s", "Record changed on disk! Save anyway (y/n)? > "));
        ASSERT_TRUE(command(*p, answer));
        ASSERT_TRUE(quit(*p));
        user_record now = dir.read_user_bbs().at(1);
        // With "n" the tool's 90 stays and the editor's name is dropped. With "y" the editor's
        // whole record goes out, so time_online returns to the 60 it read before the tool ran: the
        // two changes are not merged.
        if (std::string(answer) == "n") {
            EXPECT_EQ(now.u16(field::time_online), 90);
            EXPECT_EQ(now.text(field::name, field::name_size), "Ruth Castellano");
        } else {
            EXPECT_EQ(now.u16(field::time_online), 60) << "the editor's record as the sysop saved it";
            EXPECT_EQ(now.text(field::name, field::name_size), "Ruth C");
        }
    }
}

// The editor on another record: set writes, and the editor's S saves its own.
TEST(UsersSet, RunsWhileTheEditorHasAnotherRecord) {
    scratch_dir dir;
    dir.write_user_bbs(fixture());
    auto p = start_editor(dir);
    // The editor has record 2 open, and the tool then writes the records on either side of it, 1
    // and 3. A write by either program that strayed over a record's edge would show in the other's
    // change.
    ASSERT_TRUE(command(*p, "g2\r"));
    ASSERT_TRUE(command(*p, "nJ\r"));
    ASSERT_EQ(users(dir, {"set", "1", "calls=1"}).code, 0);
    ASSERT_EQ(users(dir, {"mark", "3"}).code, 0);
    ASSERT_TRUE(command(*p, "s"));
    // The message of a save that went ahead, so the editor asked nothing: changes to the
    // neighbours do not count as a change to its own record.
    ASSERT_TRUE(p->wait_console_at(24, 12, "Saving Record       "));
    ASSERT_TRUE(quit(*p));
    auto now = dir.read_user_bbs();
    EXPECT_EQ(now.at(1).u16(field::calls), 1);
    EXPECT_EQ(now.at(2).text(field::name, field::name_size), "J");
    EXPECT_TRUE(now.at(3).marked());
}

// Another program's lock on the record's bytes (the editor saving, the BBS),
// or on the whole file (a purge): refused, or waited for with --wait; a lock
// on another record is none of set's business.
TEST(UsersSet, TheRecordsLockIsWaitedForOrRefused) {
    // Byte offset of record 1, and equally the length of a record. Record 1 takes the bytes from
    // rec1 to 2 * rec1 - 1, so the case of its last byte locks just that final one, and the case
    // of record 2 starts at the very next byte.
    const off_t rec1 = static_cast<off_t>(record_size);
    struct {
        const char* what;
        // A range for held_lock. Start 0 with length 0 is the whole file, as in fcntl's own locks,
        // where a length of 0 reaches to the end.
        off_t start, length;
        std::vector<std::string> args;
        // Whether the lock stands in the command's way. For add it is the lock on the last record
        // that does, although add writes behind that record.
        bool refused;
    } cases[] = {
        {"set, record 1 locked", rec1, record_size, {"set", "1", "calls=9"}, true},
        {"set, its last byte locked", 2 * rec1 - 1, 1, {"set", "1", "calls=9"}, true},
        {"set, the whole file locked", 0, 0, {"set", "1", "calls=9"}, true},
        {"set, record 2 locked", 2 * rec1, record_size, {"set", "1", "calls=9"}, false},
        {"mark, record 1 locked", rec1, record_size, {"mark", "1"}, true},
        {"unmark, record 7 locked", 7 * rec1, record_size, {"unmark", "7"}, true},
        {"add, the last record locked", 7 * rec1, record_size, {"add", "name=Zed New"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write_user_bbs(fixture());
        const bytes before = dir.read_bytes("user.bbs");
        // Taken before the tool starts and held through three runs: one without --wait, one whose
        // wait is too short, and one during which it is released.
        held_lock lock(dir.file("user.bbs"), c.start, c.length);
        harness::tool_result r = users(dir, c.args);
        if (!c.refused) {
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_NE(dir.read_bytes("user.bbs"), before);
            continue;
        }
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(holds(r.err, "user.bbs is locked by another program")) << r.err;
        EXPECT_EQ(dir.read_bytes("user.bbs"), before);

        // --wait and its seconds go last, so that the later run can replace the number through
        // back().
        std::vector<std::string> waiting = c.args;
        waiting.insert(waiting.end(), {"--wait", "1"});
        auto start = clock_type::now();
        r = users(dir, waiting);
        EXPECT_EQ(r.code, 1) << "the lock outlasts the wait";
        // Slightly less than the second asked for, to leave room for rounding in the clocks. A
        // tool that gave up at once would stay far below it.
        EXPECT_GE(clock_type::now() - start, std::chrono::milliseconds(950));
        EXPECT_EQ(dir.read_bytes("user.bbs"), before);

        // Releases the lock a second from now, while the main thread is inside the run with a wait
        // of 30 seconds. The thread uses the lock by reference and is joined before the lock goes
        // out of scope.
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            lock.release();
        });
        waiting.back() = "30";
        start = clock_type::now();
        r = users(dir, waiting);
        auto took = clock_type::now() - start;
        release.join();
        EXPECT_EQ(r.code, 0) << r.err;
        // The time is taken after the releasing thread was started, so its second may have begun a
        // little earlier. That is why 900 ms are asked for and not 1000.
        EXPECT_GE(took, std::chrono::milliseconds(900)) << "it met the lock";
        EXPECT_NE(dir.read_bytes("user.bbs"), before);
    }
}

// A file put in user.bbs's place meanwhile, or cut short: set writes into the
// file the name holds, and never past its end.
TEST(UsersSet, WritesOnlyARecordTheFileStillHolds) {
    scratch_dir dir;
    dir.write_user_bbs(fixture());
    // Leaves records 0 to 2 whole and 10 bytes of record 3. Those bytes do not count as a record,
    // so number 3 is not found; writing it would have made the file longer.
    ASSERT_EQ(::truncate(dir.file("user.bbs").c_str(), 3 * record_size + 10), 0);
    const bytes before = dir.read_bytes("user.bbs");
    harness::tool_result r = users(dir, {"set", "3", "calls=1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(holds(r.err, "record 3 not found: user.bbs holds 3 records; nothing written")) << r.err;
    EXPECT_EQ(dir.read_bytes("user.bbs"), before);
    EXPECT_EQ(users(dir, {"set", "2", "calls=1"}).code, 0) << "a partial record at the end is no hindrance";

    r = harness::run_tool(users_tool, {"--file", "nosuch.bbs", "set", "1", "calls=1"}, dir.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(holds(r.err, "cannot open nosuch.bbs")) << r.err;
    // The failed open must not leave an empty file under the mistyped name.
    EXPECT_FALSE(dir.exists("nosuch.bbs"));
}

// Another program puts a new file in user.bbs's place while set waits for
// the old file's record lock: set writes into the new file, never the old.
TEST(UsersSet, AFileReplacedWhileSetWaitsGetsTheChange) {
    scratch_dir dir;
    dir.write_user_bbs(fixture());
    // Kept for the last check, which compares it with the old file after the tool is done.
    const bytes old_file = dir.read_bytes("user.bbs");
    std::vector<user_record> renamed = fixture();
    // A different name in the new file lets the tool's message tell which of the two files it read
    // the record from.
    renamed[1].name("Ruth Renamed");
    dir.write_bytes("new.bbs", harness::file_of(renamed));
    // A second name for the same file. After the rename below, user.bbs no longer leads to it, and
    // old.bbs is the way to look at its bytes.
    ASSERT_EQ(::link(dir.file("user.bbs").c_str(), dir.file("old.bbs").c_str()), 0);
    // A lock belongs to the file and not to its name, so after the rename it still covers the old
    // file only. It has to be taken before the tool starts.
    held_lock lock(dir.file("user.bbs"), static_cast<off_t>(record_size), record_size);
    harness::tool_result r;
    // The tool's thread fills in r, so r may be read only after the join.
    std::thread tool([&] { r = users(dir, {"set", "1", "calls=7", "--wait", "30"}); });
    // Gives the tool time to open the old file and reach its lock. The rename must come after that
    // and before the release, so that the tool wakes up holding a lock on a file that user.bbs no
    // longer names.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(::rename(dir.file("new.bbs").c_str(), dir.file("user.bbs").c_str()), 0);
    lock.release();
    tool.join();
    ASSERT_EQ(r.code, 0) << r.err;
    // The new file's name for record 1, so the tool read the record afresh and did not carry over
    // what it had from the old file.
    EXPECT_EQ(r.out, "record 1 (Ruth Renamed): calls 312 -> 7\n");
    EXPECT_EQ(dir.read_user_bbs().at(1), user_record(renamed[1]).calls(7));
    EXPECT_EQ(dir.read_bytes("old.bbs"), old_file) << "nothing written into the file replaced";
}

// ---- mark and unmark --------------------------------------------------------------------------------

// Cities that the mark leaves whole, cuts, or that bear it by their own text.
std::vector<user_record> mark_fixture() {
    // The mark leaves 31 characters of a city. Record 1 has exactly that many and loses nothing,
    // record 2 loses two of its 33 and record 5 four of its 35. Record 3 counts as marked through
    // its own text and record 4 through a real mark. Record 6 carries stray bytes, which tool and
    // editor have to treat alike.
    return {
        user_record().name("Ann Smith").city("Leeds"),
        user_record().name("Bob Long").city(std::string(31, 'c')),
        user_record().name("Cy Longer").city(std::string(33, 'c')),
        user_record().name("Ernest Holloway").city("Bangor, Maine, United States of DEL"),
        user_record().name("Dennis Crowe").city("Bakersfield, CA").deleted(),
        user_record().name("Flo Full").city(std::string(35, 'C')),
        user_record().name("Gus Bytes").city("Rye").raw(70, {0x41, 0x42}),
    };
}

// The editor serves as the reference: the same records are marked or unmarked in one directory
// with its keys and in another with the tool, and the two files must agree byte for byte. The
// lines the tool prints are checked on their own, since the editor has no counterpart to them.
TEST(UsersSet, MarkAndUnmarkWriteWhatTheEditorsDAndUWrite) {
    struct {
        const char* what;
        std::string key;
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {"mark", "d", {"mark", "0", "1", "2", "3", "4", "5", "6"},
         {"record 0 (Ann Smith): marked as deleted",
          "record 1 (Bob Long): marked as deleted",
          "record 2 (Cy Longer): marked as deleted; the city is cut from \"" + std::string(33, 'c') + "\" to \"" +
              std::string(31, 'c') + "\"",
          "record 3 (Ernest Holloway): marked as deleted; the city is cut from \"Bangor, Maine, United States of DEL\" to "
          "\"Bangor, Maine, United States of\"",
          "record 4 (Dennis Crowe): marked as deleted already; nothing changed",
          "record 5 (Flo Full): marked as deleted; the city is cut from \"" + std::string(35, 'C') + "\" to \"" +
              std::string(31, 'C') + "\"",
          "record 6 (Gus Bytes): marked as deleted"}},
        {"unmark", "u", {"unmark", "0", "1", "2", "3", "4", "5", "6"},
         {"record 0 (Ann Smith): not marked as deleted; nothing changed",
          "record 1 (Bob Long): not marked as deleted; nothing changed",
          "record 2 (Cy Longer): not marked as deleted; nothing changed",
          "record 3 (Ernest Holloway): mark cleared; the city is cut from \"Bangor, Maine, United States of DEL\" to "
          "\"Bangor, Maine, United States of\"",
          "record 4 (Dennis Crowe): mark cleared",
          "record 5 (Flo Full): not marked as deleted; nothing changed",
          "record 6 (Gus Bytes): not marked as deleted; nothing changed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir by_editor, by_tool;
        by_editor.write_user_bbs(mark_fixture());
        by_tool.write_user_bbs(mark_fixture());
        auto p = start_editor(by_editor);
        // Each record is saved before the next is opened, including those on which the key changes
        // nothing.
        for (size_t i = 0; i < mark_fixture().size(); ++i) {
            ASSERT_TRUE(command(*p, "g" + std::to_string(i) + "\r"));
            ASSERT_TRUE(command(*p, c.key));
            ASSERT_TRUE(command(*p, "s"));
        }
        ASSERT_TRUE(quit(*p));

        // The lambda is called on the spot. It copies the arguments because c is const and the
        // real run below needs them without --dry-run.
        harness::tool_result dry = users(by_tool, [&] {
            auto a = c.args;
            a.push_back("--dry-run");
            return a;
        }());
        ASSERT_EQ(dry.code, 0) << dry.err;
        EXPECT_EQ(by_tool.read_bytes("user.bbs"), harness::file_of(mark_fixture()));

        harness::tool_result r = users(by_tool, c.args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(harness::output_lines(r.out), c.lines);
        EXPECT_EQ(harness::escaped(by_tool.read_bytes("user.bbs")), harness::escaped(by_editor.read_bytes("user.bbs")));
        // Two files that both stayed as they were would also be equal. This makes sure that the
        // commands did something.
        EXPECT_NE(by_tool.read_bytes("user.bbs"), harness::file_of(mark_fixture()));
    }
}

// One record of several that fails (its lock held by another program, or its
// read, write or sync failed by strace) stops only that record: its message says
// what it missed, never "nothing written" beside the others written, and a last
// line counts both; exit 1.
TEST(UsersSet, MarksOfSeveralSayWhichFailedAndWhichWereWritten) {
    // The injected errors use strace's form: the system call, the error, and with when=N which
    // call of that name fails, counted from 1. The third pread64 on the file is the one that reads
    // record 1 in "mark 0 1 2" and record 4 in "unmark 3 4". If the tool comes to read, write or
    // sync user.bbs more or fewer times, these numbers have to follow.
    struct {
        const char* what;
        std::vector<std::string> args;
        size_t locked;       // the record whose bytes another program locks (none: 99)
        std::string inject;  // on user.bbs alone ("" for none)
        std::string said, counted;  // the failed record's line, then the last line
        std::vector<std::string> out;
        // Records 3 and 4 carry the mark from the start. In the case of the failed sync record 1
        // is marked as well, although it counts as failed: the write went through, and only its
        // way to the disk is in doubt.
        std::vector<bool> marked;  // records 0 to 4 in the file afterwards
    } cases[] = {
        {"mark, record 1 locked", {"mark", "0", "1", "2"}, 1, "",
         "user.bbs is locked by another program (the editor, a purge, an import, the BBS); record 1 not marked as deleted",
         "2 records written, 1 failed (record 1)",
         {"record 0 (Ann Smith): marked as deleted", "record 2 (Cy Longer): marked as deleted; the city is cut from \"" +
                                                         std::string(33, 'c') + "\" to \"" + std::string(31, 'c') + "\""},
         {true, false, true, true, true}},
        {"mark, record 1 not read", {"mark", "0", "1", "2"}, 99, "pread64:error=EIO:when=3",
         "cannot read record 1 of user.bbs: Input/output error; record 1 not marked as deleted",
         "2 records written, 1 failed (record 1)",
         {"record 0 (Ann Smith): marked as deleted", "record 2 (Cy Longer): marked as deleted; the city is cut from \"" +
                                                         std::string(33, 'c') + "\" to \"" + std::string(31, 'c') + "\""},
         {true, false, true, true, true}},
        {"mark, record 0 not written", {"mark", "0", "1"}, 99, "pwrite64:error=EIO:when=1",
         "cannot write record 0 of user.bbs: Input/output error; it is as it was", "1 record written, 1 failed (record 0)",
         {"record 1 (Bob Long): marked as deleted"}, {false, true, false, true, true}},
        {"mark, record 1 not synced", {"mark", "0", "1"}, 99, "fsync:error=EIO:when=2",
         "the change may not have reached record 1 of user.bbs: Input/output error",
         "1 record written, 1 failed (record 1)",
         {"record 0 (Ann Smith): marked as deleted"}, {true, true, false, true, true}},
        {"unmark, record 4 not read", {"unmark", "3", "4"}, 99, "pread64:error=EIO:when=3",
         "cannot read record 4 of user.bbs: Input/output error; the mark of record 4 not cleared",
         "1 record written, 1 failed (record 4)",
         {"record 3 (Ernest Holloway): mark cleared; the city is cut from \"Bangor, Maine, United States of DEL\" to "
          "\"Bangor, Maine, United States of\""},
         {false, false, false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The skip leaves the whole test, the later cases included. The case with the lock comes
        // first and needs no strace, so it has run by then.
        if (!c.inject.empty() && !harness::can_trace()) GTEST_SKIP() << "strace cannot trace here";
        scratch_dir dir;
        dir.write_user_bbs(mark_fixture());
        // Declared outside the condition so that the lock lasts until the end of the round, beyond
        // the run of the tool.
        std::optional<held_lock> lock;
        if (c.locked != 99) lock.emplace(dir.file("user.bbs"), static_cast<off_t>(c.locked * record_size), record_size);
        harness::tool_result r;
        if (c.inject.empty()) {
            r = users(dir, c.args);
        } else {
            // Limiting the trace to user.bbs keeps calls on other files out of the count, so
            // when=N refers to the record file alone.
            r = harness::run_traced(users_tool, c.args, {.injects = {c.inject}, .paths = {dir.file("user.bbs")}},
                                    dir.path(), "", harness::faketime_env(today));
        }
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(harness::output_lines(r.out), c.out);
        // Compared in full: one line for the failed record, one with the counts, and nothing else.
        // The records that succeeded appear only on standard output.
        EXPECT_EQ(r.err, "talvorin-users: " + c.said + "\ntalvorin-users: user.bbs: " + c.counted + "\n");
        std::vector<user_record> now = dir.read_user_bbs();
        for (size_t i = 0; i < c.marked.size(); ++i) EXPECT_EQ(now.at(i).marked(), c.marked[i]) << "record " << i;
    }
}

// Marks by name, and a wrong number among several writes none of them.
TEST(UsersSet, MarksByNameAndNoneWhenOneIsWrong) {
    scratch_dir dir;
    dir.write_user_bbs(mark_fixture());
    const bytes before = dir.read_bytes("user.bbs");
    // Record 0 stands before the wrong number and is still not marked, so the numbers are all
    // checked before the first write.
    harness::tool_result r = users(dir, {"mark", "0", "9", "1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(holds(r.err, "record 9 not found: user.bbs holds 7 records; nothing written")) << r.err;
    EXPECT_EQ(dir.read_bytes("user.bbs"), before);

    r = users(dir, {"mark", "--name", "ann smith", "--name", "BOB LONG"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "record 0 (Ann Smith): marked as deleted\nrecord 1 (Bob Long): marked as deleted\n");
    r = users(dir, {"unmark", "--name", "Ann Smith"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto now = dir.read_user_bbs();
    EXPECT_FALSE(now.at(0).marked());
    EXPECT_TRUE(now.at(1).marked());
    // Marking and then clearing gives back the whole record, because the five bytes the mark uses
    // were zero behind "Leeds". A longer city would not come back, as the mark cuts it.
    EXPECT_EQ(now.at(0), mark_fixture().at(0));
}

// ---- add -----------------------------------------------------------------------------------------------

// The new record is the editor's Create's, with the name and fields given over it.
TEST(UsersSet, AddAppendsTheEditorsNewRecord) {
    for (bool fido : {false, true}) {
        SCOPED_TRACE(fido ? "fido" : "opus");
        scratch_dir by_editor, by_tool;
        by_editor.write_user_bbs(fixture());
        by_tool.write_user_bbs(fixture());
        std::vector<std::string> editor_args{"/si"};
        if (fido) editor_args.insert(editor_args.begin(), "fido");
        // The leading "@" lets the faked clock start at that time and run on from there, so the
        // seconds in the editor's stamp depend on how soon the new record is made.
        auto p = start_editor(by_editor, editor_args, false, "@" + today);
        ASSERT_TRUE(command(*p, "&"));
        ASSERT_TRUE(command(*p, "nZed New\r"));
        ASSERT_TRUE(command(*p, "s"));
        ASSERT_TRUE(quit(*p));

        std::vector<std::string> args{"add", "name=Zed New"};
        // The option goes in front of the command word, as "fido" goes in front of the editor's
        // other argument.
        if (fido) args.insert(args.begin(), "--fido");
        harness::tool_result r = users(by_tool, args);
        ASSERT_EQ(r.code, 0) << r.err;
        // The fixture has records 0 to 7, so the new one is number 8 and the file grows to nine
        // records.
        EXPECT_EQ(r.out, "record 8 (Zed New) added to user.bbs\n");
        bytes made = by_tool.read_bytes("user.bbs"), created = by_editor.read_bytes("user.bbs");
        ASSERT_EQ(made.size(), 9 * record_size);
        ASSERT_EQ(created.size(), 9 * record_size);
        // The stamp's seconds may differ between the two runs.
        EXPECT_EQ(harness::escaped(outside(made, 8, field::last_on + 17, 3)),
                  harness::escaped(outside(created, 8, field::last_on + 17, 3)));
        // The first 17 characters of the stamp, up to the colon before the seconds. The three left
        // out of the comparison above are the two digits of the seconds and the letter behind
        // them.
        EXPECT_EQ(harness::to_string(inside(made, 8, field::last_on, 17)), "15 Jun 26  12:00:");
    }
}

// Refusals first, each of which leaves the file untouched, then --force for a name that exists,
// and then the two conditions of the file itself that stop add: too many records and an end that
// is not on a record's boundary. The later steps share one directory, and each sets the file's
// length anew.
TEST(UsersSet, AddRefusesANameThereAlreadyTheLimitAndABrokenEnd) {
    struct {
        const char* what;
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {"a name there already", {"add", "name=ann LEE"},
         "the name \"ann LEE\" is already record 3 (Ann Lee) of user.bbs (A to Z in either case); nothing added (--force to add it anyway)"},
        {"a name of a deleted record", {"add", "name=dennis crowe"},
         "is already record 7 (Dennis Crowe) of user.bbs, marked as deleted"},
        {"no name", {"add", "city=Leeds"}, "a new user needs a name: give name=NAME; user.bbs not changed"},
        {"an empty name", {"add", "name="}, "a new user needs a name"},
        {"a bad value", {"add", "name=Zed", "credit=1e3"}, "field credit: want a whole number from -32768 to 32767"},
        {"a date mark-old cannot read", {"add", "name=Zed", "last_on=yesterday"}, "is no date that mark-old can read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write_user_bbs(fixture());
        const bytes before = dir.read_bytes("user.bbs");
        harness::tool_result r = users(dir, c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(holds(r.err, c.said)) << r.err;
        EXPECT_EQ(dir.read_bytes("user.bbs"), before);
    }

    // From here on one file is used throughout. The forced record becomes number 8 beside the
    // existing "Ann Lee" and "ANN LEE".
    scratch_dir dir;
    dir.write_user_bbs(fixture());
    harness::tool_result r = users(dir, {"add", "name=ann LEE", "--force", "city=Frome"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "record 8 (ann LEE) added to user.bbs\n");
    EXPECT_EQ(dir.read_user_bbs().at(8).text(field::city, field::city_size), "Frome");

    // The file of 65535 records that the editor's 16-bit numbers reach.
    ASSERT_EQ(::truncate(dir.file("user.bbs").c_str(), static_cast<off_t>(65535) * record_size), 0);
    // truncate also lengthens a file, filling it with zeros, so the limit is reached without
    // adding tens of thousands of users.
    r = users(dir, {"add", "name=One Too Many"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(holds(r.err, "user.bbs holds 65535 records, the most that the editor's and the BBS's 16-bit numbers reach; "
                             "nothing added")) << r.err;
    // One record fewer is the last length at which add still works: the new user gets number
    // 65534, and the file then holds 65535 records.
    ASSERT_EQ(::truncate(dir.file("user.bbs").c_str(), static_cast<off_t>(65534) * record_size), 0);
    r = users(dir, {"add", "name=The Last One"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "record 65534 (The Last One) added to user.bbs\n");

    // A partial record at the end: a record behind it would lie off the grid.
    ASSERT_EQ(::truncate(dir.file("user.bbs").c_str(), 3 * record_size + 7), 0);
    // The file is now 3 records and 7 bytes long.
    r = users(dir, {"add", "name=Zed"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(holds(r.err, "user.bbs ends in a partial record of 7 bytes")) << r.err;
    // Neither cut back to whole records nor filled up: add leaves the partial record for the user
    // to deal with.
    EXPECT_EQ(dir.read_bytes("user.bbs").size(), 3 * record_size + 7);
}

// Each step of add's append failed or killed (strace's fault injection): the
// file holds whole records, and the message says whether the user is there.
// TZ as a rule, not a file: the only lseek is add's own.
TEST(UsersSet, AddSaysTruthfullyWhatAFailedStepLeft) {
    // A failure in the write leaves 8 records and the message says that nothing was added. One in
    // lseek or fsync comes after the append, so there are 9 and the message has to admit that the
    // user is in the file, although the command fails.
    struct {
        // An entry that ends in "when=" gets the number of the record's own write appended, which
        // is found out by a run without a fault.
        const char* inject;
        size_t records;  // in the file afterwards
        // Empty for the killed runs, which get no chance to say anything. For them only the file
        // is checked.
        std::string said;
    } cases[] = {
        {"write:error=EIO:when=", 8, "cannot append to user.bbs: Input/output error; nothing added"},
        {"write:error=ENOSPC:when=", 8, "cannot append to user.bbs: No space left on device; nothing added"},
        {"write:signal=SIGKILL:when=", 8, ""},
        {"lseek:error=EIO", 9, "\"Zed New\" was appended to user.bbs, but its number cannot be told: Input/output error"},
        {"fsync:error=EIO", 9, "record 8 (Zed New) was appended to user.bbs, but may not have reached the disk: "
                               "Input/output error"},
        {"fsync:signal=SIGKILL", 9, ""},
    };
    const harness::env_list utc = {{"TZ", "UTC0"}};
    // Which write is the record's: a sanitizer build writes on its own too.
    std::string record_write;
    {
        scratch_dir dir;
        dir.write_user_bbs(fixture());
        // A normal add with its write calls logged to the file "writes". It has to use the same
        // arguments and environment as the runs below, or the counted position would not hold for
        // them.
        harness::tool_result r = harness::run_traced(users_tool, {"add", "name=Zed New"},
                                                     {.trace = "write", .log = "writes"}, dir.path(), "", utc);
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<std::string> writes = harness::output_lines(harness::to_string(dir.read_bytes("writes")));
        // strace shows the data in quotes, and a record begins with the name, so a quote directly
        // before Zed New picks the record's write. The message "record 8 (Zed New) added" has a
        // bracket there and does not match. The count starts at 1, as when= does, hence i + 1.
        for (size_t i = 0; i < writes.size() && record_write.empty(); ++i)
            if (holds(writes[i], "\"Zed New")) record_write = std::to_string(i + 1);
        ASSERT_FALSE(record_write.empty()) << harness::to_string(dir.read_bytes("writes"));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inject);
        scratch_dir dir;
        dir.write_user_bbs(fixture());
        const bytes before = dir.read_bytes("user.bbs");
        std::string inject = c.inject;
        if (inject.back() == '=') inject += record_write;
        harness::tool_result r =
            harness::run_traced(users_tool, {"add", "name=Zed New"}, {.injects = {inject}}, dir.path(), "", utc);
        // Any code but 0, since a killed process does not end with the tool's own exit code.
        EXPECT_NE(r.code, 0);
        EXPECT_EQ(r.out, "");
        if (!c.said.empty()) {
            EXPECT_EQ(r.err, "talvorin-users: " + c.said + "\n");
        }
        const bytes after = dir.read_bytes("user.bbs");
        // Exactly 8 or 9 records, never a part of one, whichever step was hit.
        ASSERT_EQ(after.size(), c.records * record_size);
        // The records that were there before are compared byte for byte. Only what lies behind
        // them may differ between the cases.
        EXPECT_EQ(bytes(after.begin(), after.begin() + static_cast<long>(before.size())), before);
        if (c.records == 9) {
            EXPECT_EQ(dir.read_user_bbs().at(8).text(field::name, field::name_size), "Zed New");
        }
    }
}

// A BBS appending users without any lock while add runs again and again:
// every record of both lands whole, once, on the 180-byte grid.
TEST(UsersSet, AddBesideABbsAppendingLosesNoRecord) {
    scratch_dir dir;
    dir.write_user_bbs(fixture());
    const int tool_users = 25;
    // Shared by the two threads while both run, and therefore atomic.
    std::atomic<bool> failed{false}, stop{false};
    // A plain int, because only the appending thread touches it until the join. The loop's bound
    // and the checks at the end both rest on it.
    int bbs_users = 0;
    // It appends for as long as the tool runs.
    std::thread bbs([&] {
        // With O_APPEND the system puts each write at the file's current end, so this program
        // needs no position of its own and cannot overwrite what add has just written.
        int fd = ::open(dir.file("user.bbs").c_str(), O_WRONLY | O_APPEND);
        if (fd < 0) {
            failed = true;
            return;
        }
        // The bound keeps the file below the 65535 records at which add refuses: 8 from the
        // fixture, at most 50000 here and 25 from the tool make 50033.
        for (; !stop && bbs_users < 50000; ++bbs_users) {
            bytes rec = user_record().name("BBS " + std::to_string(bbs_users)).to_bytes();
            // A short write counts as a failure too, since it would put the records behind it off
            // the grid.
            if (::write(fd, rec.data(), rec.size()) != static_cast<ssize_t>(rec.size())) failed = true;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        ::close(fd);
    });
    std::set<size_t> numbers;
    for (int k = 0; k < tool_users; ++k) {
        harness::tool_result r = users(dir, {"add", "name=Tool " + std::to_string(k), "--wait", "10"});
        EXPECT_EQ(r.code, 0) << r.err;
        if (r.code != 0) break;
        // The number follows "record " and stoul stops at the space behind it: "record 12 (Tool 3)
        // added" gives 12. The next check rebuilds the whole line from that number.
        size_t n = std::stoul(r.out.substr(std::string("record ").size()));
        numbers.insert(n);
        EXPECT_EQ(r.out, "record " + std::to_string(n) + " (Tool " + std::to_string(k) + ") added to user.bbs\n");
    }
    stop = true;
    // Makes bbs_users final and readable here, and guarantees that no append is under way when the
    // file is read.
    bbs.join();
    ASSERT_FALSE(failed);
    bytes file = dir.read_bytes("user.bbs");
    // The total has to come out exactly: one record overwritten would make the file shorter, one
    // appended twice would make it longer.
    ASSERT_EQ(file.size(), (fixture().size() + static_cast<size_t>(bbs_users) + tool_users) * record_size);
    auto all = harness::records_of(file);
    // A multiset, so that a name that landed twice counts as 2 and is not hidden.
    std::multiset<std::string> names;
    for (const auto& rec : all) names.insert(rec.text(field::name, field::name_size));
    for (int i = 0; i < bbs_users; ++i) EXPECT_EQ(names.count("BBS " + std::to_string(i)), 1u) << i;
    for (int k = 0; k < tool_users; ++k) EXPECT_EQ(names.count("Tool " + std::to_string(k)), 1u) << k;
    int k = 0;
    // The number add reported must lead to one of the tool's records even when the BBS appended
    // just before or after it. A number worked out from an outdated length would point at a BBS
    // record.
    for (size_t n : numbers) EXPECT_EQ(all.at(n).text(field::name, 4), "Tool") << n << " " << k++;
}

}  // namespace
