// talvorin-users on real files in a scratch folder: exports that come back byte
// for byte, edits that touch only their own bytes, bad imports that leave the
// file alone, the checks, the filters of list, the lock against a second writer.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/tool_run.h"
#include "text/csv.h"
#include "userfile/record.h"

namespace {

using harness::bytes;
using harness::scratch_dir;
using harness::user_record;
using json = nlohmann::ordered_json;

// The build passes the tools folder in as the string literal TALVORIN_TOOLS_DIR. The tests start
// the built program as a child process and judge it by its exit code, its two output streams and
// the files it leaves behind.
const std::string users_tool = std::string(TALVORIN_TOOLS_DIR) + "/talvorin-users";

// The clock of the runs that look at dates: a Monday, noon.
const char* const today = "2026-06-15 12:00:00";

// Each run starts in the scratch folder, so the names the tests pass and the names in the tool's
// messages are relative, and user.bbs is found without --file. A failing exit code is handed back
// in the result for the test to judge, since many tests here want 1 or 2.
harness::tool_result users(const scratch_dir& dir, const std::vector<std::string>& args,
                           const harness::env_list& env = {}) {
    // The fourth argument is the child's standard input. A test that has to pipe an export in
    // calls run_tool itself, as the round trip below does.
    return harness::run_tool(users_tool, args, dir.path(), "", env);
}

// Use this for whatever compares last_on with the present or stamps a new record. Run by the real
// clock, a user who is 5 days old in the fixtures would be older on each later day, and the
// expected lists would go stale.
harness::tool_result users_today(const scratch_dir& dir, const std::vector<std::string>& args) {
    return users(dir, args, harness::faketime_env(today));
}

// The range constructor keeps NUL bytes, which a constructor from a char pointer would stop at.
// Inputs with a NUL in them therefore survive the trip through a string.
std::string text_of(const bytes& b) { return std::string(b.begin(), b.end()); }

// The parentheses pick the constructor of a count and a value. Braces would ask for a list of two
// elements instead.
bytes repeated(unsigned char c, size_t n) { return bytes(n, c); }

// Columns a line takes: its UTF-8 characters (all of them one column wide here).
size_t columns(const std::string& line) {
    // Bytes of the form 10xxxxxx continue a character, so counting the others counts characters.
    // "Köln" is 5 bytes and gives 4. A wide or a combining character would be counted wrongly, so
    // lines with such names need another measure.
    return static_cast<size_t>(std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Reads with the project's own CSV reader. The header comes back as row 0, so record n of an
// export stands in row n + 1; the tests that edit rows[2] are editing record 1.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    csv_reader r = csv_open(text);
    std::vector<std::string> cells;
    const char* error = nullptr;
    size_t line = 0;
    // The status outlives the loop because the loop stops on the end of the text and on a
    // malformed line alike, and the check behind it must tell the two apart.
    csv_status st;
    while ((st = csv_read(r, cells, &error, &line)) == csv_status::record) rows.push_back(cells);
    // A malformed line fails the test with its place, but the rows read before it are still
    // returned. A caller that goes on to index rows has to count on getting fewer than it hoped
    // for.
    EXPECT_EQ(st, csv_status::end) << "line " << line << ": " << (error ? error : "");
    return rows;
}

// The way back from csv_rows: each record is appended to the same string, and the writer decides
// what needs quotes. Rows may thus be edited as plain cells, commas and quotes included.
std::string csv_text(const std::vector<std::vector<std::string>>& rows) {
    std::string out;
    for (const auto& row : rows) csv_put_record(out, row);
    return out;
}

// ---- The record fixture -------------------------------------------------------------------------
// Bytes no field covers, bytes behind the texts' NULs, code page 437 letters,
// the texts CSV must quote, a deleted record, one that counts as deleted without
// a mark, texts that fill their fields, and an empty record.
std::vector<user_record> fixture() {
    // The step of 37 is odd, so no two of the 40 bytes are equal: 11, 48, 85 and so on, with the
    // eighth wrapping from 270 to 14. A byte lost, swapped or shifted by the tool therefore shows
    // up, which a constant filling would hide.
    bytes unknown(40);
    for (size_t i = 0; i < unknown.size(); ++i) unknown[i] = static_cast<unsigned char>(i * 37 + 11);
    // Tests refer to these records by position, 0 for Ann Smith up to 5 for the empty one, so new
    // ones belong at the end, and the count of 6 in the field test goes up with them. Within a
    // record the order of the calls matters too: raw comes after the text it sits behind. "Ann
    // Smith" takes bytes 0 to 8 with its NUL at 9, and "xyz" is put from byte 10 on.
    return {
        user_record()
            .name("Ann Smith").raw(field::name + 10, {'x', 'y', 'z'})
            .city("Dayton, OH").raw(field::city + 20, {0xEE, 0x01})
            .password("PW").raw(field::password + 5, {0x55})
            .calls(1843).help_level(2).tabs(1).message_area(1).user_flags(0xD000).privilege(10)
            .last_on("14 Dec 20  07:45:12p").time_online(38).uploaded(5120).downloaded(812).dl_limit(2048)
            .file_area(1).width(80).length(25).credit(2500).debit(-300)
            .raw(72, unknown).raw(field::baud, {0x34, 0x12}),
        user_record()
            .raw(field::name, harness::to_bytes("J\x81rgen M\x94ller"))
            .raw(field::city, harness::to_bytes("\xB0\xB1\xB2 \"Quoted\", comma"))
            .password("a\nb\r\x01")
            .last_on("03 Jan 87  02:05:09p")
            .help_level(9).privilege(-3).user_flags(0xFFFF).credit(-32768).debit(32767).width(255).length(0)
            .raw(72, repeated(0xFF, 40)).baud(0xFFFF),
        user_record().name("Dennis Crowe").city("Bakersfield, California, USA").deleted().calls(21),
        user_record().name("Ernest Holloway").city("Bangor, Maine, United States of DEL"),
        user_record()
            .raw(field::name, repeated('N', field::name_size))
            .raw(field::city, repeated('C', field::city_size))
            .raw(field::password, repeated('P', field::password_size)),
        user_record(),
    };
}

// ---- Export and import ---------------------------------------------------------------------------
TEST(UsersTool, ExportThenImportGivesTheSameBytesInJsonAndCsv) {
    // Each format works in a folder of its own, so the listing of the folder at the end of the
    // first half cannot be upset by the other format's export.
    for (const char* format : {"json", "csv"}) {
        SCOPED_TRACE(format);
        scratch_dir dir;
        dir.write_user_bbs(fixture());
        const bytes before = dir.read_bytes("user.bbs");
        std::string name = std::string("users.") + format;
        harness::tool_result e = users(dir, {"export", "--format", format, "-o", name});
        ASSERT_EQ(e.code, 0) << e.err;
        // An export that can say everything about the file has nothing to warn of, even with
        // unterminated texts and unknown bytes in it.
        EXPECT_EQ(e.err, "");
        harness::tool_result i = users(dir, {"import", name});
        ASSERT_EQ(i.code, 0) << i.err;
        // Equality of the whole file is the strongest check there is here: it covers the bytes
        // behind the NULs and the unknown bytes 72 to 111, which no named field carries and which
        // can come back only by way of raw.
        EXPECT_EQ(dir.read_bytes("user.bbs"), before);
        // Not a byte changed: no replace, so no backup of the same bytes either.
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"user.bbs", name}));

        // The same export from standard input, as a pipe gives it, over a file
        // that has changed since (hence --force).
        dir.write_user_bbs({user_record().name("Someone Else")});
        // The name "-" has no ending to tell the format by, so --format is given here. The file
        // now holds one record of another user, and the import has to bring back all six.
        i = harness::run_tool(users_tool, {"import", "--force", "--format", format, "-"}, dir.path(),
                              text_of(dir.read_bytes(name)));
        ASSERT_EQ(i.code, 0) << i.err;
        EXPECT_EQ(dir.read_bytes("user.bbs"), before);
    }
}

// A spreadsheet or an editor often leaves blank lines at the end of a CSV file.
// Without --format, export -o chooses the format by the name as the import
// reads it: a name ending in .csv (any case) is CSV, so that "export -o
// users.csv" opens in a spreadsheet and imports back; --format has the last word.
TEST(UsersTool, ExportToACsvNameWritesCsv) {
    // Each case is the tail of the export's command line, and starts is the beginning of the text
    // that must come out. The header of a CSV and the opening bracket of a JSON array tell the
    // formats apart.
    struct {
        std::vector<std::string> args;
        const char* starts;
    } cases[] = {
        {{"-o", "users.csv"}, "number,name,city,"},
        {{"-o", "USERS.CSV"}, "number,name,city,"},
        {{"-o", "users.json"}, "[\n{\"number\":0,"},
        {{"-o", "users.txt"}, "[\n{\"number\":0,"},
        {{"--format", "json", "-o", "users.csv"}, "[\n{\"number\":0,"},
        {{"--format", "csv", "-o", "users.json"}, "number,name,city,"},
    };
    for (const auto& c : cases) {
        // The file name must stay the last argument of each case, because it is taken from there
        // for reading the result and for importing it.
        const std::string name = c.args.back();
        SCOPED_TRACE(c.args.size() == 2 ? name : c.args[1] + " " + name);
        scratch_dir dir;
        dir.write_user_bbs(fixture());
        const bytes before = dir.read_bytes("user.bbs");
        std::vector<std::string> args = {"export"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        harness::tool_result e = users(dir, args);
        ASSERT_EQ(e.code, 0) << e.err;
        // rfind with position 0 can match at the very start and nowhere else, so this asks whether
        // the text begins with c.starts without searching the rest. The same idiom checks usage
        // messages further down.
        EXPECT_EQ(text_of(dir.read_bytes(name)).rfind(c.starts, 0), 0u) << text_of(dir.read_bytes(name)).substr(0, 40);
        // Read back by its name alone where the name says the format.
        if (c.args.size() == 2) {
            // Cases with --format are left out of this step, since there the name contradicts the
            // contents: users.csv holding JSON would be read as CSV. The two-argument cases also
            // cover users.txt, which is read back as JSON.
            harness::tool_result i = users(dir, {"import", name});
            ASSERT_EQ(i.code, 0) << i.err;
            EXPECT_EQ(dir.read_bytes("user.bbs"), before);
        }
    }
}

// "-o -" is standard output, as "import -" is standard input: a pipe into jq
// gets the export, and no file named "-" is made.
TEST(UsersTool, ExportToDashGoesToStandardOutput) {
    // The plain export without -o is the yardstick, so the test does not depend on the details of
    // either format.
    for (const char* format : {"json", "csv"}) {
        SCOPED_TRACE(format);
        scratch_dir dir;
        dir.write_user_bbs(fixture());
        harness::tool_result plain = users(dir, {"export", "--format", format});
        harness::tool_result dash = users(dir, {"export", "--format", format, "-o", "-"});
        ASSERT_EQ(dash.code, 0) << dash.err;
        EXPECT_EQ(dash.err, "");
        EXPECT_EQ(dash.out, plain.out);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"user.bbs"});
    }
}

// One blank line ended by CR LF and one ended by LF alone are put behind the last record. If
// either were taken for a row, the import would fail on the missing cells or write a seventh
// record, and the bytes would differ.
TEST(UsersTool, BlankLinesInACsvImportHoldNoRecord) {
    scratch_dir dir;
    dir.write_user_bbs(fixture());
    const bytes before = dir.read_bytes("user.bbs");
    harness::tool_result e = users(dir, {"export", "--format", "csv", "-o", "users.csv"});
    ASSERT_EQ(e.code, 0) << e.err;
    dir.write_bytes("users.csv", harness::to_bytes(text_of(dir.read_bytes("users.csv")) + "\r\n\n"));
    harness::tool_result i = users(dir, {"import", "users.csv"});
    ASSERT_EQ(i.code, 0) << i.err;
    EXPECT_EQ(dir.read_bytes("user.bbs"), before);
}

// Without --format and without -o the export is JSON on standard output. The test fixes the names,
// the order and the types of the fields, on which scripts that read the export rely.
TEST(UsersTool, ExportNamesEveryFieldWithTextsInUtf8) {
    scratch_dir dir;
    dir.write_user_bbs(fixture());
    harness::tool_result e = users(dir, {"export"});
    ASSERT_EQ(e.code, 0) << e.err;
    json all = json::parse(e.out);
    ASSERT_EQ(all.size(), 6u);
    std::vector<std::string> keys;
    // The json alias is the ordered kind, which keeps keys as they stand in the text. The default
    // kind sorts them, and this comparison could then say nothing about the export's own order.
    for (auto it = all[0].begin(); it != all[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"number", "name", "city", "password", "calls", "help_level", "tabs",
                                              "nulls", "message_area", "user_flags", "privilege", "last_on",
                                              "time_online", "baud", "uploaded", "downloaded", "dl_limit",
                                              "file_area", "width", "length", "credit", "debit", "deleted", "raw"}));
    EXPECT_EQ(all[0]["name"], "Ann Smith");  // up to the NUL, not the bytes behind it
    // The fixture stores the bytes 0x34, 0x12 and the export must give 0x1234, so 16-bit fields
    // lie low byte first.
    EXPECT_EQ(all[0]["baud"], 0x1234);
    EXPECT_EQ(all[0]["debit"], -300);
    EXPECT_EQ(all[1]["number"], 1);
    EXPECT_EQ(all[1]["name"], "J\u00fcrgen M\u00f6ller");
    EXPECT_EQ(all[1]["city"], "\u2591\u2592\u2593 \"Quoted\", comma");
    EXPECT_EQ(all[1]["last_on"], "03 Jan 87  02:05:09p");
    EXPECT_EQ(all[1]["credit"], -32768);
    EXPECT_EQ(all[1]["width"], 255);
    EXPECT_EQ(all[2]["deleted"], true);
    EXPECT_EQ(all[2]["city"], "Bakersfield, California, USA");
    EXPECT_EQ(all[3]["deleted"], true);  // "DEL" at the end of a 35-character city is the mark
    // This name fills its 36 bytes without a NUL. The export must stop at the end of the field and
    // not run on into the city behind it.
    EXPECT_EQ(all[4]["name"], std::string(36, 'N'));
    EXPECT_EQ(all[5]["deleted"], false);
    std::string raw = all[1]["raw"];
    // Two digits for each of the record's 180 bytes.
    EXPECT_EQ(raw.size(), 360u);
    EXPECT_EQ(raw.substr(0, 6), "4a8172");  // 'J', 0x81, 'r'
    // Byte n of the record stands at digit 2 * n, so the unknown bytes from 72 on begin at digit
    // 144. The fixture filled them with 0xFF in this record.
    EXPECT_EQ(raw.substr(2 * 72, 4), "ffff");
}

// Follows one damaged file through the export, the refused import and the forced import. The fault
// is handled differently in each: a warning with exit code 0, an error, and again a warning.
TEST(UsersTool, ATrailingPartialRecordIsLeftOutOfTheExportAndStopsTheImport) {
    scratch_dir dir;
    bytes file = harness::file_of({user_record().name("Ann Smith"), user_record().name("Bob Jones")});
    // Two whole records take 360 bytes and the file ends at 380. The remainder is called record 2
    // in the messages because records count from 0.
    file.insert(file.end(), 20, 'Z');
    dir.write_bytes("user.bbs", file);
    harness::tool_result e = users(dir, {"export", "--format", "csv"});
    ASSERT_EQ(e.code, 0) << e.err;
    EXPECT_EQ(e.err, "talvorin-users: warning: user.bbs: record 2 is a partial record of 20 bytes at the end of the "
                     "file; not exported\n");
    auto rows = csv_rows(e.out);
    ASSERT_EQ(rows.size(), 3u);  // the header and the two whole records
    EXPECT_EQ(rows[2][1], "Bob Jones");

    // The import writes whole records only. The partial record may be a user
    // the BBS is adding right now: refused, and --force leaves it out, saying
    // so as the purge does and where it is kept.
    dir.write_bytes("users.csv", harness::to_bytes(e.out));
    // The input agrees with both whole records, so the partial one is the sole reason left for a
    // refusal.
    harness::tool_result i = users(dir, {"import", "users.csv"});
    EXPECT_EQ(i.code, 1);
    EXPECT_EQ(i.err, "talvorin-users: user.bbs: record 2 is a partial record of 20 bytes at the end of the file "
                     "(a user being added?), which the import would leave out; user.bbs not changed (try again, or "
                     "--force to leave it out)\n");
    EXPECT_EQ(dir.read_bytes("user.bbs"), file);
    EXPECT_FALSE(dir.exists("user.bak"));
    i = users(dir, {"import", "--force", "users.csv"});
    ASSERT_EQ(i.code, 0) << i.err;
    EXPECT_EQ(i.err, "talvorin-users: warning: a partial record of 20 bytes at the end of user.bbs was left out; "
                     "user.bak keeps it\n");
    // The backup is the old file with its 20 extra bytes, so what --force leaves out can still be
    // recovered.
    EXPECT_EQ(dir.read_bytes("user.bak"), file);
    EXPECT_EQ(dir.read_user_bbs(), (std::vector<user_record>{user_record().name("Ann Smith"), user_record().name("Bob Jones")}));
}

// One field edited in the export changes that field's bytes in the file, and no other byte.
TEST(UsersTool, AnEditedFieldChangesOnlyItsOwnBytes) {
    // The offset counts from the start of the record, and expected lists the bytes of the whole
    // field, not just the new text, so that leftovers of the old value are caught.
    struct edit {
        size_t record;
        const char* field;
        json value;
        size_t offset;
        bytes expected;  // the field's bytes afterwards
    };
    // Gives a text as its field must hold it, filled up with zeros. The text may be as long as the
    // field, as "15 Jun 26  12:00:00p" is with its 20 characters, and then no NUL follows; a
    // longer one would be copied past the end of b.
    auto text_bytes = [](const std::string& text, size_t size) {
        bytes b(size, 0);
        std::copy(text.begin(), text.end(), b.begin());
        return b;
    };
    // Numbers are expected low byte first and negative ones in two's complement: -5 is 0xFFFB and
    // so FB FF, 2400 is 0x0960 and so 60 09. The deletion mark takes bytes 67 to 71: a NUL, DEL, a
    // NUL. Record 2 has a city of 28 characters, bytes 36 to 63, so taking its mark away leaves
    // the city whole.
    const edit edits[] = {
        {0, "name", "Ann Jones", field::name, text_bytes("Ann Jones", 36)},  // "xyz" behind the old NUL goes too
        {0, "city", "K\u00f6ln", field::city, text_bytes("K\x94ln", 36)},
        {0, "password", "NEW", field::password, text_bytes("NEW", 16)},
        {0, "last_on", "01 Jan 99", field::last_on, text_bytes("01 Jan 99", 20)},
        {1, "last_on", "15 Jun 26  12:00:00p", field::last_on, text_bytes("15 Jun 26  12:00:00p", 20)},
        {0, "calls", 7, field::calls, {7, 0}},
        {0, "credit", -5, field::credit, {0xFB, 0xFF}},
        {0, "width", 132, field::width, {132}},
        {0, "user_flags", 1, field::user_flags, {1, 0}},
        {0, "privilege", -2, field::privilege, {0xFE, 0xFF}},
        {0, "baud", 2400, field::baud, {0x60, 0x09}},
        {0, "deleted", true, 67, {0, 'D', 'E', 'L', 0}},
        {2, "deleted", false, 67, {0, 0, 0, 0, 0}},
    };
    for (const edit& ed : edits) {
        SCOPED_TRACE(std::string(ed.field) + " of record " + std::to_string(ed.record));
        scratch_dir dir;
        dir.write_user_bbs(fixture());
        const bytes before = dir.read_bytes("user.bbs");
        harness::tool_result e = users(dir, {"export"});
        ASSERT_EQ(e.code, 0) << e.err;
        json all = json::parse(e.out);
        // The row's raw still holds the old bytes of the field. The import must let the edited
        // field win over raw and yet take from raw what no field covers.
        all[ed.record][ed.field] = ed.value;
        dir.write_bytes("edited.json", harness::to_bytes(all.dump()));
        harness::tool_result i = users(dir, {"import", "edited.json"});
        ASSERT_EQ(i.code, 0) << i.err;
        bytes after = dir.read_bytes("user.bbs");
        ASSERT_EQ(after.size(), before.size());
        bytes want = before;
        // The file wanted is the old one with the field's bytes laid over it. For deleted of
        // record 2 that starts at 2 * 180 + 67 = 427.
        std::copy(ed.expected.begin(), ed.expected.end(), want.begin() + static_cast<long>(ed.record * record_size + ed.offset));
        // Comparing byte by byte lets a failure name the place: index 427 is reported as record 2,
        // byte 67. Comparing the two vectors whole would leave that sum to the reader.
        for (size_t k = 0; k < after.size(); ++k)
            ASSERT_EQ(after[k], want[k]) << "record " << k / record_size << ", byte " << k % record_size;
    }
}

// The CSV counterpart of the test above, with one cell that holds a comma and quotes, so that the
// quoting has to work on the way in as well.
TEST(UsersTool, AnEditedCsvCellChangesOnlyItsField) {
    scratch_dir dir;
    dir.write_user_bbs(fixture());
    const bytes before = dir.read_bytes("user.bbs");
    harness::tool_result e = users(dir, {"export", "--format", "csv"});
    ASSERT_EQ(e.code, 0) << e.err;
    auto rows = csv_rows(e.out);
    ASSERT_EQ(rows[0][2], "city");
    // Row 2 is record 1, since the header is row 0, and column 2 has just been checked to be the
    // city.
    rows[2][2] = "Ulm, \"Donau\"";
    dir.write_bytes("edited.csv", harness::to_bytes(csv_text(rows)));
    harness::tool_result i = users(dir, {"import", "edited.csv"});
    ASSERT_EQ(i.code, 0) << i.err;
    bytes want = before;
    // The new city is wanted with zeros behind it over all 36 bytes, so nothing of the old, longer
    // city may remain. It starts at 180 + 36 = 216 in the file.
    bytes city(36, 0);
    std::string text = "Ulm, \"Donau\"";
    std::copy(text.begin(), text.end(), city.begin());
    std::copy(city.begin(), city.end(), want.begin() + record_size + field::city);
    EXPECT_EQ(dir.read_bytes("user.bbs"), want);
}

// The deletion mark lives in the city's last bytes, so a new city wipes it.
// A row that leaves deleted out (the column deleted, or jq's del) leaves the
// record deleted, as every field it leaves out; only deleted unmarks it.
TEST(UsersTool, ANewCityKeepsTheDeletionMarkUnlessTheRowUnmarks) {
    // The mark needs the last five of the city's 36 bytes: a NUL at 31, DEL at 32 to 34 and a NUL
    // at 35. Positions 0 to 30 are left for the text, which makes 31 characters.
    const std::string long_city = "Bakersfield, California, United";  // 31 characters, the most the mark leaves
    // deleted has three states, because a row without the key must behave differently from one
    // that says false. marked is looked at just where the import goes through; a refused case is
    // compared with the old bytes instead.
    struct {
        const char* what;
        std::string city;
        std::optional<bool> deleted;  // none: left out of the row
        bool force;                   // and raw left out too: the row goes over the file's record
        int code;
        bool marked;
    } cases[] = {
        {"deleted left out", "Fresno, CA", {}, false, 0, true},
        {"deleted and raw left out, over the file's record", "Fresno, CA", {}, true, 0, true},
        {"deleted left out, 31 characters", long_city, {}, false, 0, true},
        {"deleted true", "Fresno, CA", true, false, 0, true},
        {"deleted false", "Fresno, CA", false, false, 0, false},
        {"deleted left out, a city the mark would cut", long_city + "XX", {}, false, 1, true},
        {"deleted false, a long city", long_city + "XX", false, false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write_user_bbs({user_record().name("Ann Smith"), user_record().name("Dennis Crowe").city("Bakersfield").deleted()});
        const bytes before = dir.read_bytes("user.bbs");
        harness::tool_result e = users(dir, {"export"});
        ASSERT_EQ(e.code, 0) << e.err;
        json all = json::parse(e.out);
        all[1]["city"] = c.city;
        // Both rows are trimmed, not just the edited one, as a column deleted in a spreadsheet or
        // a jq filter would do it. Ann, who is not marked, must come through that unmarked.
        for (auto& r : all) {
            if (!c.deleted) r.erase("deleted");
            // A row that keeps its number but has no raw cannot be compared with the file and is
            // refused without --force. With --force it is laid over the record the file holds, and
            // the mark has to come from there.
            if (c.force) r.erase("raw");
        }
        // This comes after the loop, which takes deleted out when the case has no value for it.
        if (c.deleted) all[1]["deleted"] = *c.deleted;
        dir.write_bytes("edited.json", harness::to_bytes(all.dump()));
        std::vector<std::string> args = {"import", "edited.json"};
        if (c.force) args.push_back("--force");
        harness::tool_result i = users(dir, args);
        ASSERT_EQ(i.code, c.code) << i.err;
        if (c.code != 0) {
            EXPECT_EQ(i.err, "talvorin-users: edited.json: line 1, record 1, field city: the record is marked deleted, and a city "
                             "of more than 31 characters leaves no room for the mark (set deleted to false to unmark "
                             "it); user.bbs not changed\n");
            EXPECT_EQ(dir.read_bytes("user.bbs"), before);
            continue;
        }
        auto records = dir.read_user_bbs();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].marked(), c.marked);
        // Reading the city as a text shows that the mark was put behind it and did not cut it,
        // also for the city of 31 characters that ends right before the mark's first NUL.
        EXPECT_EQ(records[1].text(field::city, field::city_size), c.city);
        EXPECT_EQ(records[0], user_record().name("Ann Smith"));
    }
}

// A row with neither raw nor number has no record to start from, so it is built on the values a
// new user gets. It also shows that such an input replaces the file without --force: Old User is
// gone afterwards.
TEST(UsersTool, ARecordWithoutRawGetsTheNewRecordDefaultsOfItsLayout) {
    struct {
        std::vector<std::string> layout;
        // The user_flags a new record gets in this layout. The More flag is bit 0x0001 with --fido
        // and 0x8000 without it, and the wrong layout would switch on some other bit.
        uint16_t more;
    } layouts[] = {{{}, 0x8000}, {{"--fido"}, 0x0001}};
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.more);
        scratch_dir dir;
        dir.write_user_bbs({user_record().name("Old User")});
        dir.write_bytes("new.json", harness::to_bytes(R"([{"name": "Zed Zero", "calls": 3}])"));
        std::vector<std::string> args = l.layout;
        // The layout option belongs to the tool and not to the command, so it goes in front of
        // import.
        args.insert(args.end(), {"import", "new.json"});
        harness::tool_result i = users_today(dir, args);
        ASSERT_EQ(i.code, 0) << i.err;
        auto records = dir.read_user_bbs();
        ASSERT_EQ(records.size(), 1u);
        // The stamp of Create at the clock's noon: 20 characters, no NUL.
        std::string stamp(records[0].data().begin() + field::last_on, records[0].data().begin() + field::last_on + 20);
        // Positions 17 and 18 are the seconds, which are left open because the run may take a
        // moment. The stamp found in the file then goes into the record wanted, so that the
        // comparison below still covers each of the 180 bytes.
        EXPECT_EQ(stamp.substr(0, 17), "15 Jun 26  12:00:");
        EXPECT_EQ(stamp.substr(19), "p");
        user_record want = user_record().name("Zed Zero").calls(3).last_on(stamp).help_level(6).message_area(1)
                               .tabs(1).user_flags(l.more).file_area(1).width(80).length(24);
        EXPECT_EQ(records[0], want);
    }
}

// Writing a file anew and renaming it over the old name would turn the link into a plain file if
// the link were not followed first. The test looks at the link, the target's mode, the contents
// and the place of the backup.
TEST(UsersTool, ImportThroughALinkReplacesTheRealFileAndKeepsItsMode) {
    scratch_dir dir;
    ASSERT_EQ(mkdir(dir.file("data").c_str(), 0755), 0);
    dir.write_bytes("data/users.dat", harness::file_of({user_record().name("Ann Smith").calls(1)}));
    // The mode is set outright because the one a new file gets depends on the umask. 0640 differs
    // from the usual 0644, so a replacement made with the default mode would be noticed.
    ASSERT_EQ(chmod(dir.file("data/users.dat").c_str(), 0640), 0);
    ASSERT_EQ(symlink("data/users.dat", dir.file("user.bbs").c_str()), 0);
    const bytes before = dir.read_bytes("data/users.dat");
    // A raw of zeros makes the row a complete record: the new-record defaults stay out, and the
    // result equals an otherwise empty record named Bob.
    dir.write_bytes("in.json", harness::to_bytes(R"([{"raw": ")" + std::string(360, '0') + R"(", "name": "Bob"}])"));
    harness::tool_result i = users(dir, {"import", "in.json"});
    ASSERT_EQ(i.code, 0) << i.err;
    struct stat st {};
    // lstat describes the link itself and stat what it points to. Both are needed here, the first
    // for the link and the second for the mode of the real file.
    ASSERT_EQ(lstat(dir.file("user.bbs").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(dir.file("data/users.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.read_user_bbs(), std::vector<user_record>{user_record().name("Bob")});
    // For a file called user.bbs the backup is user.bak, as other tests show, but for users.dat it
    // is the full name with .bak behind it.
    EXPECT_EQ(dir.read_bytes("data/users.dat.bak"), before) << "the backup is named after the real file";
    std::vector<std::string> in_data;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("data"))) in_data.push_back(e.path().filename());
    // A directory is read in no particular order, so the names are sorted before they are
    // compared. The exact list also shows that no temporary file stays behind in the target's
    // folder.
    std::sort(in_data.begin(), in_data.end());
    EXPECT_EQ(in_data, (std::vector<std::string>{"users.dat", "users.dat.bak"}));
}

// Three imports in a row on the same folder, and the order matters: the first finds no file, the
// second finds the very bytes it would write, the third finds a different record. A backup appears
// in the third step alone.
TEST(UsersTool, ImportMakesAUserFileWhereThereIsNone) {
    scratch_dir dir;
    dir.write_bytes("in.csv", harness::to_bytes("name,raw\r\nAnn Smith," + std::string(360, '0') + "\r\n"));
    harness::tool_result i = users(dir, {"import", "in.csv"});
    ASSERT_EQ(i.code, 0) << i.err;
    // The message leaves out the part about a backup, since there was no old file to keep.
    EXPECT_EQ(i.out, "user.bbs: 1 record written\n");
    EXPECT_EQ(dir.read_user_bbs(), std::vector<user_record>{user_record().name("Ann Smith")});
    EXPECT_FALSE(dir.exists("user.bak"));
    // Once more, over the file just made: the same bytes, so nothing is replaced.
    i = users(dir, {"import", "in.csv"});
    ASSERT_EQ(i.code, 0) << i.err;
    EXPECT_EQ(i.out, "user.bbs: 1 record, not a byte changed; user.bbs and user.bak left as they were\n");
    EXPECT_FALSE(dir.exists("user.bak"));
    // A changed record: now with its backup.
    dir.write_bytes("in.csv", harness::to_bytes("name,raw\r\nAnn Smyth," + std::string(360, '0') + "\r\n"));
    i = users(dir, {"import", "in.csv"});
    ASSERT_EQ(i.code, 0) << i.err;
    EXPECT_EQ(i.out, "user.bbs: 1 record written; the old file is user.bak\n");
}

// Each bad import: exit 1, a message naming the record and the field, and the
// folder as it was.
TEST(UsersTool, BadImportsNameRecordAndFieldAndLeaveTheFileAlone) {
    // This folder serves to make one good export in each format. The cases spoil copies of it and
    // import them in folders of their own.
    scratch_dir base;
    base.write_user_bbs({user_record().name("Ann Smith").city("Dayton"), user_record().name("Bob Jones")});
    harness::tool_result ej = users(base, {"export"});
    harness::tool_result ec = users(base, {"export", "--format", "csv"});
    ASSERT_EQ(ej.code, 0);
    ASSERT_EQ(ec.code, 0);
    const json good = json::parse(ej.out);
    const auto good_rows = csv_rows(ec.out);
    // Sets one field of record 1 in a copy of the good export. Assigning to a key the object lacks
    // adds it, which is how the case of the unknown field gets its nickname.
    auto json_with = [&](const char* field, const json& value) {
        json j = good;
        j[1][field] = value;
        return j.dump();
    };
    // The column is looked up in the header and must exist there; for an unknown name the index
    // would lie past the end of the row. Unknown columns are therefore written out as text in the
    // table.
    auto csv_with = [&](const char* column, const std::string& value) {
        auto rows = good_rows;
        size_t c = static_cast<size_t>(std::find(rows[0].begin(), rows[0].end(), column) - rows[0].begin());
        rows[2][c] = value;
        return csv_text(rows);
    };
    // place is where the message must point, down to the last part before its colon, and reason is
    // a piece of the explanation. Both are matched as parts of the message, so the wording around
    // them may change.
    struct bad {
        const char* what;
        std::string file;  // its extension gives the format
        std::string text;
        std::string place;
        std::string reason;
    };
    // A number written as JSON may hold, but no double can.
    auto huge = [&](const char* field, const std::string& number) {
        std::string text = json_with(field, 1234567);
        return text.replace(text.find("1234567"), 7, number);
    };
    // Cuts the text right before the last raw key, so record 1 breaks off after a comma and the
    // reader runs into the end of the input inside it.
    std::string truncated = ej.out.substr(0, ej.out.rfind("\"raw\""));
    // The export as it writes it, a record a line, with record 1's value edited in place.
    auto as_written = [&](const char* field, const std::string& value) {
        std::string text = ej.out;
        // The inner finds give the second line break, which ends record 0, and the search for the
        // field starts from there. Starting at the top would hit record 0.
        size_t at = text.find(std::string("\"") + field + "\":", text.find('\n', text.find('\n') + 1));
        // The value is taken to end at the next comma or brace, which fits numbers but would cut a
        // text that has a comma in it.
        size_t from = text.find(':', at) + 1, to = text.find_first_of(",}", from);
        return text.replace(from, to - from, value);
    };
    auto rows_short = good_rows;
    // The last cell goes, and the row is now shorter than the header. A short row must not be
    // taken for one whose last field is blank.
    rows_short[2].pop_back();
    const bad cases[] = {
        {"a character code page 437 lacks", "in.json", json_with("city", "Euro \u20ac"), "record 1, field city", "U+20AC"},
        {"a name too long", "in.json", json_with("name", std::string(36, 'A')), "record 1, field name", "at most 35"},
        {"a last_on too long", "in.json", json_with("last_on", std::string(21, '1')), "record 1, field last_on", "at most 20"},
        {"calls above 65535", "in.json", json_with("calls", 65536), "record 1, field calls", "out of range"},
        {"credit below -32768", "in.json", json_with("credit", -32769), "record 1, field credit", "out of range"},
        {"width above 255", "in.json", json_with("width", 256), "record 1, field width", "out of range"},
        {"a number as text", "in.json", json_with("calls", "12"), "record 1, field calls", "whole number"},
        {"a fraction", "in.json", json_with("nulls", 1.5), "record 1, field nulls", "whole number"},
        {"an unknown field", "in.json", json_with("nickname", "Al"), "record 1, field nickname", "unknown field"},
        {"raw too short", "in.json", json_with("raw", "00ff"), "record 1, field raw", "360"},
        {"raw not hex", "in.json", json_with("raw", std::string(359, '0') + "g"), "record 1, field raw", "hexadecimal"},
        {"deleted not a truth value", "in.json", json_with("deleted", "yes"), "record 1, field deleted", "true or false"},
        {"a NUL inside a text", "in.json", json_with("password", std::string("a\0b", 3)), "record 1, field password", "NUL"},
        {"a mark over a long city", "in.json",
         [&] { json j = good; j[1]["city"] = std::string(33, 'C'); j[1]["deleted"] = true; return j.dump(); }(),
         "record 1, field deleted", "31"},
        {"malformed JSON", "in.json", truncated, "record 1", "malformed JSON"},
        {"calls out of range in the export as written", "in.json", as_written("calls", "70000"),
         "line 3, record 1, field calls", "70000 is out of range"},
        {"not an array", "in.json", good[0].dump(), "record 0", "array"},
        {"a character CSV", "in.csv", csv_with("city", "Euro \u20ac"), "line 3, record 1, field city", "U+20AC"},
        {"a number cell that is none", "in.csv", csv_with("width", "wide"), "record 1, field width", "whole number"},
        {"a CSV number out of range", "in.csv", csv_with("debit", "40000"), "record 1, field debit", "out of range"},
        {"two signs", "in.csv", csv_with("credit", "+-5"), "record 1, field credit", "whole number"},
        {"digits then text, too long for any field", "in.csv", csv_with("calls", "99999999999999999999x"),
         "record 1, field calls", "whole number"},
        {"an unclosed quote", "in.csv", ec.out + "\"Cara,", "line 4, record 2", "malformed line"},
        {"a row short of a cell", "in.csv", csv_text(rows_short), "record 1", "malformed line"},
        {"an unknown column", "in.csv", "name,nickname\r\nAnn,Al\r\n", "field nickname", "unknown field"},
        // Numbers beyond a double stop the JSON reader, which names where.
        {"calls of 1e400", "in.json", huge("calls", "1e400"), "record 1, field calls", "1e400 is out of range: want a whole number from 0 to 65535"},
        {"credit of -1e400", "in.json", huge("credit", "-1e400"), "record 1, field credit", "-1e400 is out of range"},
        {"nulls of 1e309", "in.json", huge("nulls", "1e309"), "record 1, field nulls", "1e309 is out of range"},
        {"a number of 1e400", "in.json", huge("number", "1e400"), "record 1, field number", "1e400 is out of range"},
        {"a number of 2^32", "in.json", json_with("number", 4294967296u), "record 1, field number", "out of range"},
        {"a number as text", "in.json", json_with("number", "1"), "record 1, field number", "whole number"},
        {"a CSV number that is none", "in.csv", csv_with("number", "0x1"), "record 1, field number", "whole number"},
        {"a CSV number of 20 digits", "in.csv", csv_with("calls", "99999999999999999999"), "record 1, field calls",
         "99999999999999999999 is out of range: want a whole number from 0 to 65535"},
        {"a CSV record number of 20 digits", "in.csv", csv_with("number", "-99999999999999999999"),
         "record 1, field number", "-99999999999999999999 is out of range: want a whole number from 0 to 4294967295"},
        {"a key twice", "in.json", R"([{"name": "Ann"}, {"name": "Bob", "calls": 3, "name": "Bert"}])",
         "record 1, field name", "named twice; user.bbs"},
        {"raw twice", "in.json", R"([{"raw": "00", "raw": "11"}])", "record 0, field raw", "named twice"},
        {"a value under no field name", "in.csv", "name,\r\nAnn,x\r\n", "line 2, record 0", "column 2"},
        {"an empty field name", "in.csv", "name,,city\r\nAnn,,Ulm\r\n", "line 1", "column 2 has no field name"},
        // A name from the input reaches the terminal only as printable bytes.
        {"a column named by control bytes", "in.csv", "name,\x1b]2;x\x07\xff\r\nAnn,1\r\n",
         "line 1, field \\x1b]2;x\\x07\\xff", "unknown field"},
        {"a key of control bytes", "in.json", R"([{"name": "Ann", "\u001b[2J": 1}])",
         "record 0, field \\x1b[2J", "unknown field"},
    };
    for (const bad& b : cases) {
        SCOPED_TRACE(b.what);
        scratch_dir dir;
        // The file holds a different user from the export, so most inputs built from it would be
        // turned down as changed even if their fault went unnoticed. That is why the place and the
        // reason are checked below and not just the exit code. The bytes at 100 lie outside the
        // named fields and would be missed if the record were rebuilt from them.
        dir.write_user_bbs({user_record().name("Cara Old").raw(100, {1, 2, 3})});
        const bytes before = dir.read_bytes("user.bbs");
        dir.write_bytes(b.file, harness::to_bytes(b.text));
        harness::tool_result i = users(dir, {"import", b.file});
        EXPECT_EQ(i.code, 1) << i.err;
        // The colon added to the place makes it match in full: "record 1" alone would also be
        // found in "record 1, field calls" or in "record 12".
        EXPECT_NE(i.err.find(b.place + ":"), std::string::npos) << i.err;
        EXPECT_NE(i.err.find(b.reason), std::string::npos) << i.err;
        EXPECT_NE(i.err.find("user.bbs not changed"), std::string::npos) << i.err;
        // The escape byte is what starts a terminal's control sequences. Two cases carry it in a
        // field name, and the message must spell it as \x1b.
        EXPECT_EQ(i.err.find('\x1b'), std::string::npos) << i.err;
        EXPECT_EQ(dir.read_bytes("user.bbs"), before);
        // The listing is expected in the order of the names, and it also rules out a backup or a
        // half-written temporary file.
        EXPECT_EQ(dir.list(), (std::vector<std::string>{b.file, "user.bbs"}));
    }
}

// ---- What changed since the export ------------------------------------------------------------------
// Export, edit a city as jq would, and meanwhile the BBS writes the file: the
// import names what it would undo and writes nothing; --force imports anyway.
TEST(UsersTool, ImportRefusesToUndoWhatTheFileGainedSinceTheExport) {
    // The state at the time of the export. The cases vary it for the file at import time, while
    // edited, further down, is the same state with the sysop's one change.
    const std::vector<user_record> exported = {
        user_record().name("Ann Smith").city("Dayton").calls(12),
        user_record().name("Bob Jones").city("Erie").calls(57),
        user_record().name("Cara Old").city("Nome").calls(3).deleted(),
    };
    // The vector comes in by value, so each case changes a copy, and exported stays as it is for
    // the next case and for the export itself.
    auto with = [&](std::vector<user_record> file, auto change) {
        change(file);
        return file;
    };
    // The lines are listed in the order the tool must print them. EXT stands for the ending of the
    // input, since each case is run once with JSON and once with CSV. Erasing Bob moves Cara to
    // number 1, so number 1 now shows another user and number 2 is gone, which gives two lines for
    // one purge.
    struct {
        const char* what;
        std::vector<user_record> now;  // the file when the import runs
        std::vector<std::string> lines;  // what the refusal names; none: imported
    } cases[] = {
        {"nothing changed", exported, {}},
        {"calls raised", with(exported, [](auto& f) { f[1].calls(999); }),
         {"user.bbs: record 1 (Bob Jones) changed since the export"}},
        {"a user registered", with(exported, [](auto& f) { f.push_back(user_record().name("Dan New")); }),
         {"user.bbs: record 3 (Dan New) added since the export (or left out of users.EXT)"}},
        {"both, and the edited record too",
         with(exported, [](auto& f) {
             // Record 0 gets a change from the BBS on top of the sysop's new city. The edited
             // row's raw still tells what the export saw, so the BBS's part can be told from the
             // sysop's.
             f[0].calls(13);
             f[1].calls(999);
             f.push_back(user_record().name("Dan New"));
             f.push_back(user_record().name("Eve Newer"));
         }),
         {"user.bbs: record 0 (Ann Smith) changed since the export",
          "user.bbs: record 1 (Bob Jones) changed since the export",
          "user.bbs: record 3 (Dan New) added since the export (or left out of users.EXT)",
          "user.bbs: record 4 (Eve Newer) added since the export (or left out of users.EXT)"}},
        {"the last one purged meanwhile", with(exported, [](auto& f) { f.pop_back(); }),
         {"user.bbs: record 2 (Cara Old in users.EXT) is not in the file, which holds records 0 to 1"}},
        // The purge moved Cara to Bob's number: the one who went is named too.
        {"one purged, the next moved up", with(exported, [](auto& f) { f.erase(f.begin() + 1); }),
         {"user.bbs: record 1 (Bob Jones in users.EXT, Cara Old now) changed since the export",
          "user.bbs: record 2 (Cara Old in users.EXT) is not in the file, which holds records 0 to 1"}},
    };
    for (const char* format : {"json", "csv"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(format) + ": " + c.what);
            scratch_dir dir;
            dir.write_user_bbs(exported);
            const std::string name = std::string("users.") + format;
            ASSERT_EQ(users(dir, {"export", "-o", name, "--format", format}).code, 0);
            // The sysop's edit: record 0 moves to Kent.
            std::string text = text_of(dir.read_bytes(name));
            // The word can be replaced in the text itself because the city is the one place it is
            // spelled out; in raw the same letters are hex digits. The row's raw thus keeps the
            // old city, as after an edit by hand.
            text.replace(text.find("Dayton"), 6, "Kent");
            dir.write_bytes(name, harness::to_bytes(text));
            std::vector<user_record> edited = exported;
            edited[0].city("Kent");

            // Written after the export and before the import, this plays the part of the BBS.
            dir.write_user_bbs(c.now);
            const bytes now = dir.read_bytes("user.bbs");
            harness::tool_result i = users(dir, {"import", name});
            // With nothing changed in between, the sysop's edit goes through without --force. The
            // check must not mistake the edit itself for a change in the file.
            if (c.lines.empty()) {
                EXPECT_EQ(i.code, 0) << i.err;
                EXPECT_EQ(dir.read_user_bbs(), edited);
                continue;
            }
            EXPECT_EQ(i.code, 1);
            auto lines = harness::output_lines(i.err);
            // One line for each record named and a closing line with the advice. A count that is
            // off means a record was named twice, or one too many.
            ASSERT_EQ(lines.size(), c.lines.size() + 1) << i.err;
            for (size_t k = 0; k < c.lines.size(); ++k) {
                std::string want = c.lines[k];
                // Each pass looks for the next EXT and stops when there is none. Neither "json"
                // nor "csv" contains EXT, so the loop comes to an end.
                for (size_t ext; (ext = want.find("EXT")) != std::string::npos;) want.replace(ext, 3, format);
                EXPECT_EQ(lines[k], "talvorin-users: " + want);
            }
            EXPECT_NE(lines.back().find("user.bbs not changed (export again, or --force to import anyway)"),
                      std::string::npos) << lines.back();
            EXPECT_EQ(dir.read_bytes("user.bbs"), now);
            EXPECT_EQ(dir.list(), (std::vector<std::string>{"user.bbs", name}));

            harness::tool_result f = users(dir, {"import", "--force", name});
            EXPECT_EQ(f.code, 0) << f.err;
            // The forced result is the export with the edit, whatever the file held: Bob's calls
            // go from 999 back to 57, and users added meanwhile are gone. What is lost that way is
            // in user.bak, which the next line compares with the file before the import.
            EXPECT_EQ(dir.read_user_bbs(), edited);
            EXPECT_EQ(dir.read_bytes("user.bak"), now);
        }
    }
}

// An input of no records at all (the export of a board that had no users yet,
// a jq filter that kept none, a CSV of its header only) would leave an empty
// user file: every record the file holds is named, as one added since the
// export, and --force empties the file.
TEST(UsersTool, AnInputWithoutRecordsDoesNotEmptyTheFile) {
    // The inputs are empty in four ways, two for each format, among them an array with a line
    // break inside and a CSV header followed by a blank line. All four have to be treated alike.
    const std::vector<user_record> now = {user_record().name("Ann Smith"), user_record().name("Bob Jones")};
    struct {
        const char* name;
        const char* text;
    } inputs[] = {{"users.json", "[]"}, {"users.json", "[\n]\n"}, {"users.csv", "name,city\n"},
                  {"users.csv", "number,name,raw\r\n\r\n"}};
    for (const auto& in : inputs) {
        SCOPED_TRACE(std::string(in.name) + ": " + in.text);
        scratch_dir dir;
        dir.write_user_bbs(now);
        const bytes old = dir.read_bytes("user.bbs");
        dir.write_bytes(in.name, harness::to_bytes(in.text));
        harness::tool_result i = users(dir, {"import", in.name});
        EXPECT_EQ(i.code, 1) << i.out;
        auto lines = harness::output_lines(i.err);
        // One line for each of the two users and the closing line.
        ASSERT_EQ(lines.size(), 3u) << i.err;
        const std::string left_out = std::string(" added since the export (or left out of ") + in.name + ")";
        EXPECT_EQ(lines[0], "talvorin-users: user.bbs: record 0 (Ann Smith)" + left_out);
        EXPECT_EQ(lines[1], "talvorin-users: user.bbs: record 1 (Bob Jones)" + left_out);
        EXPECT_EQ(dir.read_bytes("user.bbs"), old);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"user.bbs", in.name}));

        harness::tool_result f = users(dir, {"import", "--force", in.name});
        EXPECT_EQ(f.code, 0) << f.err;
        // After --force the file is there and has no bytes in it; it is not removed. The backup
        // still has both users.
        EXPECT_EQ(dir.read_bytes("user.bbs"), bytes());
        EXPECT_EQ(dir.read_bytes("user.bak"), old);
    }
}

// Only what carries a number and raw can be compared: hand-made records and
// new CSV rows are not, and a record left out of the middle is no addition.
TEST(UsersTool, RecordsWithoutNumberAndRawAreNotCompared) {
    // The input mixes four kinds of rows, and the file changes in between as well. The import has
    // to go through without --force, so nothing here may be taken for a conflict.
    scratch_dir dir;
    dir.write_user_bbs({user_record().name("Ann Smith"), user_record().name("Bob Jones"),
                        user_record().name("Cara Old")});
    harness::tool_result e = users(dir, {"export"});
    ASSERT_EQ(e.code, 0);
    json all = json::parse(e.out);
    // After this, index 1 is Cara, whose number is still 2. From here on the place of a row and
    // its number no longer agree, and the comparison has to go by the number.
    all.erase(1);                                 // Bob left out on purpose
    // A brace list of pairs that each begin with a string becomes a JSON object, so this adds a
    // row and not an array of arrays.
    all.push_back({{"name", "Dan New"}});         // a new user without number or raw
    all.push_back({{"raw", all[0]["raw"]}, {"name", "Ann Twin"}});  // raw without number
    dir.write_bytes("edited.json", harness::to_bytes(all.dump()));
    // Bob has been called since the export, but no row speaks of him. His number is below the
    // highest one exported, so he counts as left out on purpose and not as added.
    dir.write_user_bbs({user_record().name("Ann Smith"), user_record().name("Bob Jones").calls(5),
                        user_record().name("Cara Old")});
    harness::tool_result i = users(dir, {"import", "edited.json"});
    ASSERT_EQ(i.code, 0) << i.err;
    auto records = dir.read_user_bbs();
    // Ann, Cara, Dan and the twin, in the order of the rows: a row's place in the input decides
    // its new place in the file, not its number.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1].text(field::name, field::name_size), "Cara Old");
    EXPECT_EQ(records[2].text(field::name, field::name_size), "Dan New");
    EXPECT_EQ(records[3].text(field::name, field::name_size), "Ann Twin");

    // An input without numbers is no export: it replaces the file as it stands.
    dir.write_bytes("new.json", harness::to_bytes(R"([{"name": "Only One"}])"));
    i = users(dir, {"import", "new.json"});
    ASSERT_EQ(i.code, 0) << i.err;
    EXPECT_EQ(dir.read_user_bbs().size(), 1u);
}

// ---- Rows that cannot be compared --------------------------------------------------------------
// The records of a board with bytes no field covers, as the sample has them.
std::vector<user_record> board() {
    // A different pattern from the fixture's, and again without a value that occurs twice. Both
    // users carry the same one, so a forced import that drops it is seen on either.
    bytes unknown(40);
    for (size_t i = 0; i < unknown.size(); ++i) unknown[i] = static_cast<unsigned char>(i * 7 + 3);
    return {
        user_record().name("Ann Smith").city("Dayton").calls(12).last_on("10 Jun 26  07:45:12a").raw(72, unknown),
        user_record().name("Bob Jones").city("Erie").calls(2210).last_on("11 Jun 26  08:00:00p").raw(72, unknown).baud(2400),
    };
}

// The CSV of an export without some of its columns, as a spreadsheet leaves it.
std::string csv_without(const std::string& csv, const std::vector<std::string>& columns) {
    // Takes the names of columns the header must have; one it lacks would give an index past the
    // end of the row and an erase out of range.
    auto rows = csv_rows(csv);
    std::vector<size_t> drop;
    for (const std::string& c : columns)
        drop.push_back(static_cast<size_t>(std::find(rows[0].begin(), rows[0].end(), c) - rows[0].begin()));
    // Sorting the reversed range puts the highest index first. Of columns 13 and 23, taking 13 out
    // first would move the other to 22, and the second erase would hit the wrong place.
    std::sort(drop.rbegin(), drop.rend());
    for (auto& row : rows)
        for (size_t d : drop) row.erase(row.begin() + static_cast<std::ptrdiff_t>(d));
    return csv_text(rows);
}

// A row with a number but no raw cannot be compared with the file: refused,
// naming each row. --force starts each from the file's record as it is now:
// the bytes no field covers and the columns left out stay as the file has
// them; the row's cells are put over them (the BBS's calls too, as asked).
// A new row numbered past the export's end, where the BBS has added a user
// since, is refused naming that user; --force puts its fields over that user.
TEST(UsersTool, ARowWithANumberButNoRawIsRefusedAndForceKeepsTheFilesBytes) {
    // exported is what the export sees, now the same board after Bob has been called. Cases that
    // need another state of the file spell it out themselves.
    const std::vector<user_record> exported = board();
    std::vector<user_record> now = exported;
    now[1].calls(641);  // the BBS, after the export
    // input gets the text of both exports and turns one into the file to import, so a case can
    // start from whichever suits it. forced is the point of the test: it tells, field by field,
    // which side wins when a row is laid over a record.
    struct {
        const char* what;
        std::string name;
        std::function<std::string(const std::string& json, const std::string& csv)> input;
        std::vector<user_record> file;       // the file when the import runs
        std::vector<std::string> lines;      // the refusal's lines but the last
        std::vector<user_record> forced;     // the file after --force
    } cases[] = {
        {"CSV without raw and baud, one city edited", "users.csv",
         [](const std::string&, const std::string& csv) {
             // The calls column stays in this input. After --force Bob's count is therefore the
             // export's 2210 and not the BBS's 641, while his baud of 2400 and his unknown bytes,
             // which the CSV no longer has, come from the file.
             std::string t = csv_without(csv, {"raw", "baud"});
             return t.replace(t.find("Erie"), 4, "Kent");
         },
         now,
         {"users.csv: line 2, record 0: number 0 has no raw to compare with record 0 of user.bbs (Ann Smith)",
          "users.csv: line 3, record 1: number 1 has no raw to compare with record 1 of user.bbs (Bob Jones)"},
         {exported[0], user_record(now[1]).city("Kent").calls(2210)}},
        {"JSON without raw, calls left out", "users.json",
         [](const std::string& j, const std::string&) {
             json all = json::parse(j);
             // Here calls is taken out along with raw. The row says nothing about the count, so
             // Bob keeps the 641 the BBS has written, and his record comes out as the file had it.
             for (auto& r : all) r.erase("raw"), r.erase("calls");
             all[0]["name"] = "Ann Jones";
             return all.dump();
         },
         now,
         {"users.json: record 0: number 0 has no raw to compare with record 0 of user.bbs (Ann Smith)",
          "users.json: record 1: number 1 has no raw to compare with record 1 of user.bbs (Bob Jones)"},
         {user_record(exported[0]).name("Ann Jones"), now[1]}},
        {"a new row numbered past the end, the BBS added a user there", "users.json",
         [](const std::string& j, const std::string&) {
             json all = json::parse(j);
             // The export held records 0 and 1, so 2 is the next free number as far as the sysop
             // can know. After --force the row's name lies over Zed, and his calls and the two
             // bytes at 72 are kept.
             all.push_back({{"number", 2}, {"name", "Sysop Added"}});
             return all.dump();
         },
         {exported[0], exported[1], user_record().name("Zed New").calls(1).raw(72, {9, 9})},
         {"users.json: record 2: a new record numbered 2, but record 2 of user.bbs (Zed New) was added since the export"},
         {exported[0], exported[1], user_record().name("Sysop Added").calls(1).raw(72, {9, 9})}},
        // Without numbers the records of the file are known by their bytes: a
        // user added and a record the BBS changed are in no raw.
        {"CSV without the number column", "users.csv",
         [](const std::string&, const std::string& csv) { return csv_without(csv, {"number"}); },
         {exported[0], now[1], user_record().name("Zed New").calls(1)},
         {"user.bbs: record 1 (Bob Jones) is in no raw of users.csv, which has no numbers: changed or added since "
          "the export, or left out of it",
          "user.bbs: record 2 (Zed New) is in no raw of users.csv, which has no numbers: changed or added since "
          "the export, or left out of it"},
         exported},
        // Numbered past the file's end, the new row still leaves out the user the BBS added.
        {"a new row numbered past the file's end, the BBS added a user before it", "users.json",
         [](const std::string& j, const std::string&) {
             json all = json::parse(j);
             // No record 3 exists to lay this row over, so it starts from the new-record defaults.
             // It becomes record 2 after --force, because it is the third row. A last_on is given
             // to keep the day of the test run out of the expected record.
             all.push_back({{"number", 3}, {"name", "Sysop Added"}, {"last_on", "12 Jun 26  09:00:00a"}});
             return all.dump();
         },
         {exported[0], exported[1], user_record().name("Zed New").calls(1)},
         {"user.bbs: record 2 (Zed New) added since the export (or left out of users.json)"},
         {exported[0], exported[1],
          user_record().name("Sysop Added").last_on("12 Jun 26  09:00:00a").help_level(6).message_area(1).tabs(1)
              .user_flags(0x8000).file_area(1).width(80).length(24)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write_user_bbs(exported);
        // Both exports are made before the file is changed, whichever of them the case uses, so
        // that they show the same board.
        harness::tool_result ej = users(dir, {"export"}), ec = users(dir, {"export", "--format", "csv"});
        ASSERT_EQ(ej.code, 0);
        ASSERT_EQ(ec.code, 0);
        dir.write_bytes(c.name, harness::to_bytes(c.input(ej.out, ec.out)));
        // From here on the file is the one of the case, and the input is as old as the export.
        dir.write_user_bbs(c.file);
        const bytes before = dir.read_bytes("user.bbs");
        harness::tool_result i = users(dir, {"import", c.name});
        EXPECT_EQ(i.code, 1);
        auto lines = harness::output_lines(i.err);
        ASSERT_EQ(lines.size(), c.lines.size() + 1) << i.err;
        for (size_t k = 0; k < c.lines.size(); ++k) EXPECT_EQ(lines[k], "talvorin-users: " + c.lines[k]);
        // Just two pieces of the closing line are checked, because its middle differs between the
        // kinds of refusal in this table.
        EXPECT_NE(lines.back().find("user.bbs not changed"), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find("--force"), std::string::npos) << lines.back();
        EXPECT_EQ(dir.read_bytes("user.bbs"), before);
        EXPECT_FALSE(dir.exists("user.bak"));

        harness::tool_result f = users(dir, {"import", "--force", c.name});
        ASSERT_EQ(f.code, 0) << f.err;
        EXPECT_EQ(dir.read_user_bbs(), c.forced);
        EXPECT_EQ(dir.read_bytes("user.bak"), before);
    }

    // A new row numbered past the export's end where the file has no record:
    // a new user (from the new-record defaults), as a filled-down column gives.
    scratch_dir dir;
    // The counterpart of the refused case: the same number past the export's end, but no one has
    // been added there, so no --force is needed.
    dir.write_user_bbs(exported);
    harness::tool_result ec = users(dir, {"export", "--format", "csv"});
    auto rows = csv_rows(ec.out);
    // The row gets as many cells as the header; a shorter one would be refused as malformed. Cells
    // 0 and 1 are number and name, as the header of the export has them.
    std::vector<std::string> fresh(rows[0].size());
    fresh[0] = "2";
    fresh[1] = "Cy New";
    rows.push_back(fresh);
    dir.write_bytes("users.csv", harness::to_bytes(csv_text(rows)));
    harness::tool_result i = users(dir, {"import", "users.csv"});
    ASSERT_EQ(i.code, 0) << i.err;
    auto records = dir.read_user_bbs();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].text(field::name, field::name_size), "Cy New");
    // Adding a row must not touch its neighbours, so Bob's record is compared with all its 180
    // bytes.
    EXPECT_EQ(bytes(records[1].data().begin(), records[1].data().end()), exported[1].to_bytes());
}

// What a row sets that the file must not take, and inputs that contradict
// themselves: each refused naming the record and the field, and with --force
// too where the input itself is wrong. A value the row's own raw holds is no
// change, and comes back byte for byte.
TEST(UsersTool, ImportRefusesWhatTheRowsWouldBreak) {
    // Bob's record has two values that the import turns down when a row sets them: a city of 35
    // characters ending in DEL, which counts as a deletion mark, and a last_on that is no date.
    // They are in the file already, and so an untouched row with them has to pass.
    const std::vector<user_record> file = {
        user_record().name("Ann Smith").city("Dayton").last_on("10 Jun 26  07:45:12a"),
        user_record().name("Bob Jones").city("Bangor, Maine, United States of DEL").last_on("garbled"),
    };
    auto edited = [](std::function<void(json&)> edit) {
        return [edit](const std::string& j) {
            json all = json::parse(j);
            edit(all);
            return all.dump();
        };
    };
    // code and forced_code part two kinds of refusal. With 1 and 1 the input itself is wrong and
    // --force cannot help; with 1 and 0 the sysop may insist, as with a date that mark-old cannot
    // read.
    struct {
        const char* what;
        std::string name;
        std::function<std::string(const std::string& json)> input;
        int code, forced_code;  // without and with --force
        std::vector<std::string> says;  // each a line of the refusal (without and with --force alike)
    } cases[] = {
        {"an export twice over (jq '. + .')", "in.json", edited([](json& a) { json twice = a; for (const auto& r : twice) a.push_back(r); }), 1, 1,
         {"in.json: record 2, field number: 0 again (record 0 has it too): each record of the file is imported once "
          "(leave number out of a copy); user.bbs not changed"}},
        {"a city of 35 characters ending in DEL", "in.json",
         edited([](json& a) { a[0]["city"] = "Albuquerque, New Mexico, USA ZIPDEL"; }), 1, 1,
         {"in.json: line 1, record 0, field city: 35 characters ending in DEL: whole, the city would bear the deletion mark "
          "(to mark the record, set deleted to true and keep the city to 31 characters); user.bbs not changed"}},
        // deleted true is no way out either: the mark would cut the city.
        {"a city ending in DEL beside deleted true", "in.json",
         edited([](json& a) { a[0]["city"] = "Albuquerque, New Mexico, USA ZIPDEL"; a[0]["deleted"] = true; }), 1, 1,
         {"in.json: line 1, record 0, field city: 35 characters ending in DEL: whole, the city would bear the deletion mark "
          "(to mark the record, set deleted to true and keep the city to 31 characters); user.bbs not changed"}},
        {"the same city raw already holds", "in.json", edited([](json&) {}), 0, 0, {}},
        {"a new row's city ending in DEL", "in.json",
         edited([](json& a) { a.push_back({{"name", "Cy"}, {"city", "Bangor, Maine, United States of DEL"}}); }), 1, 1,
         {"in.json: line 1, record 2, field city: 35 characters ending in DEL"}},
        {"a last_on the old-users rule cannot read", "in.json",
         edited([](json& a) { a[0]["last_on"] = "12/26/2026"; a.push_back({{"name", "Cy"}, {"last_on", "Dec 26 2026"}}); }), 1, 0,
         {"in.json: record 0, field last_on: \"12/26/2026\" is no date that mark-old can read (dd Mmm yy)",
          "in.json: record 2, field last_on: \"Dec 26 2026\" is no date that mark-old can read (dd Mmm yy)",
          "in.json: 2 records would look as if last called in 1900, and the next mark-old would mark them; user.bbs "
          "not changed (write the date as dd Mmm yy, or --force to import anyway)"}},
        {"an unreadable last_on that raw already holds", "in.json", edited([](json& a) { a[1]["calls"] = 5; }), 0, 0, {}},
        {"a NUL and more text after the array", "in.json",
         [](const std::string& j) { return j + std::string("\0[{\"name\": \"Eve\"}]", 18); }, 1, 1,
         {"in.json: line 5: a NUL byte: an export holds none; user.bbs not changed"}},
        {"UTF-16, as a spreadsheet's Unicode text", "in.csv",
         [](const std::string&) {
             // The two bytes are the byte order mark of little-endian UTF-16. Behind it each ASCII
             // character is followed by a zero byte, which is all the encoding does to such text.
             std::string t = "\xFF\xFE";
             for (char ch : std::string("number\tname\r\n0\tAnn\r\n")) t += std::string{ch, '\0'};
             return t;
         },
         1, 1, {"in.csv: line 1: the text is UTF-16: want UTF-8, as the export writes it; user.bbs not changed"}},
        {"UTF-16 without its byte order mark", "in.json",
         [](const std::string& j) {
             // The same without the mark, so the tool has to recognise the encoding by its zero
             // bytes. It must say so and not report a stray NUL, as in the case of the NUL behind
             // the array.
             std::string t;
             for (char ch : j) t += std::string{ch, '\0'};
             return t;
         },
         1, 1, {"in.json: line 1: the text is UTF-16: want UTF-8, as the export writes it; user.bbs not changed"}},
        {"a tab-separated CSV", "in.csv", [](const std::string&) { return std::string("number\tname\r\n0\tAnn\r\n"); }, 1, 1,
         {"in.csv: line 1: the cells are separated by tabs: want , or ; between them, as the export writes them; "
          "user.bbs not changed"}},
        {"calls of 2^64", "in.json",
         [](const std::string& j) {
             // The nine characters replaced are "calls":0 with its quotes, and the first match is
             // in record 0. The number is one more than an unsigned 64-bit integer holds, and
             // editing the text keeps its digits as they are.
             std::string t = j;
             return t.replace(t.find("\"calls\":0"), 9, "\"calls\":18446744073709551616");
         },
         1, 1,
         {"in.json: line 2, record 0, field calls: 18446744073709551616 is out of range: want a whole number from 0 to 65535; "
          "user.bbs not changed"}},
        {"calls of 2^63", "in.json",
         [](const std::string& j) {
             // One more than the largest signed 64-bit integer. A reader that put it into such a
             // type would see a negative number, and the message must show the digits as written.
             std::string t = j;
             return t.replace(t.find("\"calls\":0"), 9, "\"calls\":9223372036854775808");
         },
         1, 1, {"in.json: line 2, record 0, field calls: 9223372036854775808 is out of range: want a whole number from 0 to 65535"}},
        {"calls of 7.0, a whole number", "in.json",
         [](const std::string& j) {
             // JSON has one kind of number, and some programs write whole ones with a fraction of
             // zero. 7.0 is taken, unlike the 1.5 among the bad imports.
             std::string t = j;
             return t.replace(t.find("\"calls\":0"), 9, "\"calls\":7.0");
         },
         0, 0, {}},
        {"a copied row numbered past the end of the file", "in.json",
         edited([](json& a) { json copy = a[1]; copy["number"] = 2; a.push_back(copy); }), 1, 0,
         {"user.bbs: record 2 (Bob Jones in in.json) is not in the file, which holds records 0 to 1"}},
        {"the code page's graphics for control bytes", "in.json",
         edited([](json& a) { a[0]["name"] = "\u263a Ann \u2302"; }), 0, 0, {}},
    };
    for (const auto& c : cases) {
        // Each case is run in a fresh folder with and without --force, so the first run cannot
        // leave anything for the second.
        for (bool force : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (force ? ", --force" : ""));
            scratch_dir dir;
            dir.write_user_bbs(file);
            harness::tool_result e = users(dir, {"export"});
            ASSERT_EQ(e.code, 0);
            dir.write_bytes(c.name, harness::to_bytes(c.input(e.out)));
            const bytes before = dir.read_bytes("user.bbs");
            std::vector<std::string> args = {"import"};
            if (force) args.push_back("--force");
            args.push_back(c.name);
            harness::tool_result i = users(dir, args);
            int want = force ? c.forced_code : c.code;
            EXPECT_EQ(i.code, want) << i.err;
            if (want != 0) {
                EXPECT_EQ(dir.read_bytes("user.bbs"), before);
                EXPECT_FALSE(dir.exists("user.bak"));
                // A case may list several lines, as the one with two bad dates does, and each has
                // to be in the message. Longer messages may be given by their beginning.
                for (const std::string& line : c.says)
                    EXPECT_NE(i.err.find("talvorin-users: " + line), std::string::npos) << i.err;
            } else if (c.code == 0) {
                // An import that needs no --force has nothing to warn of. Where --force turned a
                // refusal into a success, messages are left unchecked.
                EXPECT_EQ(i.err, "");
            }
        }
    }
    // What got in: the graphics as their bytes, the unchanged values byte for byte.
    scratch_dir dir;
    // The table above looks at exit codes and messages; this part looks at the bytes for the cases
    // that were let in.
    dir.write_user_bbs(file);
    const bytes before = dir.read_bytes("user.bbs");
    harness::tool_result e = users(dir, {"export"});
    dir.write_bytes("in.json", harness::to_bytes(e.out));
    ASSERT_EQ(users(dir, {"import", "in.json"}).code, 0);
    EXPECT_EQ(dir.read_bytes("user.bbs"), before);
    json all = json::parse(e.out);
    all[0]["name"] = "\u263a Ann \u2302";
    dir.write_bytes("in.json", harness::to_bytes(all.dump()));
    ASSERT_EQ(users(dir, {"import", "in.json"}).code, 0);
    // Code page 437 shows a smiley for byte 0x01 and a house for 0x7F. The export gives such bytes
    // as these characters, and the import has to turn them back into the same bytes.
    EXPECT_EQ(dir.read_user_bbs()[0].text(field::name, field::name_size), "\x01 Ann \x7f");
}

// Inputs that are no export at all, refused before they are read whole, each
// quickly (a device never ends) and with --force alike.
TEST(UsersTool, ImportRefusesInputsThatAreNoExport) {
    scratch_dir dir;
    dir.write_user_bbs({user_record().name("Ann Smith")});
    const bytes before = dir.read_bytes("user.bbs");
    {
        // Sparse: larger than any export, and no disk spent.
        int fd = open(dir.file("huge.json").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // 257 MiB, one more than the limit the message names. The size is set without writing, so
        // the file has a length but no data.
        ASSERT_EQ(ftruncate(fd, off_t{257} << 20), 0);
        close(fd);
    }
    struct {
        // These are lines for a shell, because the cases need redirections: "<&-" starts the
        // import with its standard input closed, which an argument list cannot say.
        const char* shell;  // the import's arguments and redirections
        const char* says;
    } cases[] = {
        {"import /dev/zero", "talvorin-users: /dev/zero is a device, not an export; nothing written\n"},
        {"import - < /dev/zero", "talvorin-users: standard input is a device, not an export; nothing written\n"},
        {"import --format csv - < /dev/null", "talvorin-users: standard input is a device, not an export; nothing written\n"},
        {"import - <&-", "talvorin-users: standard input cannot be read (it is closed); nothing written\n"},
        {"import huge.json",
         "talvorin-users: huge.json is larger than any export of 65535 records could be (256 MiB); nothing written\n"},
    };
    for (const auto& c : cases) {
        for (const char* force : {"", " --force"}) {
            std::string line = c.shell;
            // The option goes in at the first blank, right behind the word import: "import --force
            // /dev/zero". Put at the end, it would come after the redirection in the cases that
            // have one.
            line = users_tool + " " + line.insert(line.find(' '), force);
            SCOPED_TRACE(line);
            harness::tool_result i = harness::run_tool("/bin/sh", {"-c", line}, dir.path());
            EXPECT_EQ(i.code, 1);
            EXPECT_EQ(i.err, c.says);
            EXPECT_EQ(dir.read_bytes("user.bbs"), before);
            EXPECT_FALSE(dir.exists("user.bak"));
        }
    }
}

// The import reads its whole input before it takes the lock: while a slow
// pipe (or a sysop typing) holds it up, the BBS and the editor can still
// lock a record and save it.
TEST(UsersTool, ImportTakesNoLockWhileItWaitsForItsInput) {
    // The import is started by hand here and not by the harness, because the test must act while
    // the import is still waiting for the rest of its input.
    scratch_dir dir;
    dir.write_user_bbs(board());
    harness::tool_result e = users(dir, {"export"});
    ASSERT_EQ(e.code, 0);
    json all = json::parse(e.out);
    all[0]["city"] = "Kent";
    const std::string input = all.dump();

    int in[2];
    // O_CLOEXEC closes both ends in the child when the tool is started. If the child kept the
    // writing end, its input would not end when the parent closes its own copy, and the import
    // would wait forever.
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // The copy on descriptor 0 does not inherit the close-on-exec flag, so it stays open in
        // the tool.
        dup2(in[0], 0);
        int out = open(dir.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        // The harness usually sets the folder, so it is done here. _exit leaves the child without
        // running the test program's cleanup, and 126 and 127 are the codes a shell uses for a
        // command that cannot be run or found.
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        execl(users_tool.c_str(), users_tool.c_str(), "import", "-", nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    close(in[0]);
    // Half the input, and then until the import has taken it: it is reading.
    const size_t half = input.size() / 2;
    // Half of a JSON array cannot be complete, so the import has to go on waiting for the rest.
    ASSERT_EQ(write(in[1], input.data(), half), static_cast<ssize_t>(half));
    // FIONREAD gives the number of bytes still in the pipe. At 0 the import has taken the first
    // half and can do nothing but wait, which is the moment to try the lock. A fixed sleep would
    // be a guess.
    for (int queued = 1; queued > 0;) {
        ASSERT_EQ(ioctl(in[1], FIONREAD, &queued), 0);
        if (queued > 0) usleep(1000);
    }
    // The editor's Save of record 1: a lock on its bytes, taken at once.
    int fd = open(dir.file("user.bbs").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = record_size;
    lock.l_len = record_size;
    // F_OFD_SETLK does not wait: it fails at once if another program holds any of the bytes, here
    // 180 to 359. The lock belongs to the open file, so closing fd gives it back.
    EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0) << "the import holds the lock while it waits: " << std::strerror(errno);
    // The lock has to go before the rest of the input is sent. Otherwise the import would find it
    // held and refuse, as the end of this test shows.
    close(fd);

    ASSERT_EQ(write(in[1], input.data() + half, input.size() - half), static_cast<ssize_t>(input.size() - half));
    // The parent holds the last writing end, so this is what ends the import's input.
    close(in[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text_of(dir.read_bytes("out.txt"));
    EXPECT_EQ(dir.read_user_bbs()[0].text(field::city, field::city_size), "Kent");

    // A record lock held when the input is complete: the import is refused, the file as it was.
    dir.write_bytes("in.json", harness::to_bytes(input));
    const bytes before = dir.read_bytes("user.bbs");
    // Just record 1 is locked, for as long as bbs lives. The import rewrites the whole file and so
    // must give way to a lock on any part of it.
    harness::held_lock bbs(dir.file("user.bbs"), record_size, record_size);
    harness::tool_result i = users(dir, {"import", "in.json"});
    EXPECT_EQ(i.code, 1);
    EXPECT_NE(i.err.find("locked by another program"), std::string::npos) << i.err;
    EXPECT_EQ(dir.read_bytes("user.bbs"), before);
}

// ---- CSV from people and spreadsheets ------------------------------------------------------------------
// A new user typed into an export's CSV: the cells left empty keep Create's
// defaults, today's stamp in last_on among them, so the nightly mark-old 365
// spares the user; a row of empty cells is no record.
TEST(UsersTool, EmptyCellsOfANewCsvRowKeepTheNewRecordDefaults) {
    scratch_dir dir;
    // Help level 4 and width 132 differ from the new-record values of 6 and 80. If the blank cells
    // were filled from the row above, the comparison below would show it.
    dir.write_user_bbs({user_record().name("Ann Smith").last_on("10 Jun 26  07:45:12a").help_level(4).width(132)});
    harness::tool_result e = users(dir, {"export", "--format", "csv", "-o", "users.csv"});
    ASSERT_EQ(e.code, 0) << e.err;
    auto rows = csv_rows(text_of(dir.read_bytes("users.csv")));
    const auto& header = rows[0];
    auto column = [&](const char* name) {
        return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    // Both rows are as wide as the header, with blank cells to begin with. blank stays that way
    // and goes in before and after the new user.
    std::vector<std::string> fresh(header.size()), blank(header.size());
    fresh[column("name")] = "Zed Zero";
    fresh[column("city")] = "Ulm";
    fresh[column("calls")] = "3";
    rows.push_back(blank);
    rows.push_back(fresh);
    rows.push_back(blank);
    dir.write_bytes("users.csv", harness::to_bytes(csv_text(rows)));
    harness::tool_result i = users_today(dir, {"import", "users.csv"});
    ASSERT_EQ(i.code, 0) << i.err;
    // Two records from four rows: the rows of blank cells are skipped even between rows that
    // count.
    EXPECT_NE(i.out.find("2 records written"), std::string::npos) << i.out;
    auto records = dir.read_user_bbs();
    ASSERT_EQ(records.size(), 2u);
    std::string stamp(records[1].data().begin() + field::last_on, records[1].data().begin() + field::last_on + 20);
    EXPECT_EQ(stamp.substr(0, 17), "15 Jun 26  12:00:");
    // The row carries no number and no raw, so the record is the new-user defaults with the three
    // cells typed in laid over them.
    EXPECT_EQ(records[1], user_record().name("Zed Zero").city("Ulm").calls(3).last_on(stamp).help_level(6)
                              .message_area(1).tabs(1).user_flags(0x8000).file_area(1).width(80).length(24));

    harness::tool_result m = users_today(dir, {"mark-old", "365"});
    // Ann was seen 5 days before the clock's date and Zed is stamped with that date. Had the blank
    // last_on been written as an empty text, Zed would have had no readable date and could have
    // been marked.
    EXPECT_EQ(m.code, 0) << m.err;
    EXPECT_EQ(m.out, "user.bbs: 0 records marked as deleted\n");

    // The same in JSON: an empty text keeps the default of a record without raw.
    dir.write_bytes("new.json", harness::to_bytes(R"([{"name": "Yul", "last_on": "", "calls": "", "deleted": ""}])"));
    // An empty text stands for a value left out even where a number or a truth value belongs. In
    // the other JSON inputs a text such as "12" for calls is an error.
    i = users_today(dir, {"import", "new.json"});
    ASSERT_EQ(i.code, 0) << i.err;
    records = dir.read_user_bbs();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text(field::last_on, field::last_on_size).substr(0, 9), "15 Jun 26");
    EXPECT_FALSE(records[0].marked());
}

// What a spreadsheet writes back: booleans in capitals, ';' between cells, an
// empty last column, a blank first line. The file comes back byte for byte.
TEST(UsersTool, ASpreadsheetsCsvImportsLikeTheExport) {
    // The project's writer is not used because the separator has to vary. A cell is quoted if it
    // has either separator, a quote or a line break in it, and quotes inside are doubled, as CSV
    // wants it.
    auto joined = [](const std::vector<std::vector<std::string>>& rows, char separator) {
        std::string out;
        for (const auto& row : rows) {
            for (size_t i = 0; i < row.size(); ++i) {
                if (i > 0) out += separator;
                const std::string& c = row[i];
                if (c.find_first_of(";,\"\r\n") == std::string::npos) {
                    out += c;
                    continue;
                }
                out += '"';
                for (char ch : c) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
                out += '"';
            }
            out += "\r\n";
        }
        return out;
    };
    // Just the cells that are exactly true or false change. A user with such a name would be
    // caught too, but the fixture has none.
    auto upper = [](std::string c) {
        if (c == "true") return std::string("TRUE");
        if (c == "false") return std::string("FALSE");
        return c;
    };
    struct {
        const char* what;
        bool capitals, semicolons, empty_column, blank_first;
    } cases[] = {
        {"TRUE and FALSE", true, false, false, false},
        {"';' between cells", false, true, false, false},
        {"an empty last column", false, false, true, false},
        {"a blank first line", false, false, false, true},
        {"all of them", true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write_user_bbs(fixture());
        const bytes before = dir.read_bytes("user.bbs");
        harness::tool_result e = users(dir, {"export", "--format", "csv"});
        ASSERT_EQ(e.code, 0) << e.err;
        auto rows = csv_rows(e.out);
        // Starts behind the header, whose field names are no values.
        for (size_t r = 1; r < rows.size(); ++r)
            for (auto& cell : rows[r])
                if (c.capitals) cell = upper(cell);
        // The header gets the blank cell as well, so it is a column without a name and without
        // values. With a value in it the import refuses, as the bad imports show.
        if (c.empty_column)
            for (auto& row : rows) row.push_back("");
        std::string text = (c.blank_first ? "\r\n" : "") + joined(rows, c.semicolons ? ';' : ',');
        if (c.capitals) {
            // Makes sure the case tests what it says. If the fixture lost its deleted records,
            // there would be no TRUE, and the case would pass without having tried it.
            ASSERT_NE(text.find("TRUE"), std::string::npos);
        }
        dir.write_bytes("sheet.csv", harness::to_bytes(text));
        harness::tool_result i = users(dir, {"import", "sheet.csv"});
        ASSERT_EQ(i.code, 0) << i.err;
        EXPECT_EQ(dir.read_bytes("user.bbs"), before);
    }
    // True in any case, but a truth value still.
    scratch_dir dir;
    dir.write_bytes("sheet.csv", harness::to_bytes("name;deleted\r\nAnn;True\r\nBob;fAlSe\r\nCy;yes\r\n"));
    harness::tool_result i = users(dir, {"import", "sheet.csv"});
    EXPECT_EQ(i.code, 1);
    EXPECT_NE(i.err.find("sheet.csv: line 4, record 2, field deleted: want true or false"), std::string::npos) << i.err;
    dir.write_bytes("sheet.csv", harness::to_bytes("name;deleted\r\nAnn;True\r\nBob;fAlSe\r\n"));
    i = users(dir, {"import", "sheet.csv"});
    ASSERT_EQ(i.code, 0) << i.err;
    auto records = dir.read_user_bbs();
    ASSERT_EQ(records.size(), 2u);
    // Case does not matter, but the value does: both spellings have to arrive as the mark set and
    // the mark absent.
    EXPECT_TRUE(records[0].marked());
    EXPECT_FALSE(records[1].marked());
}

// ---- The lock --------------------------------------------------------------------------------------
TEST(UsersTool, ASecondWriterIsRefusedWhileTheLockIsHeld) {
    // The lock is held by the test program itself. It counts as another program's because the
    // import opens the file anew in a process of its own.
    scratch_dir dir;
    dir.write_user_bbs({user_record().name("Ann Smith")});
    const bytes before = dir.read_bytes("user.bbs");
    dir.write_bytes("in.json", harness::to_bytes(R"([{"name": "Bob Jones"}])"));

    int fd = open(dir.file("user.bbs").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The braces set the start and the length to 0, and a length of 0 means up to the end of the
    // file however far it grows. This locks the whole file, where the test above locked one
    // record.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);

    harness::tool_result i = users(dir, {"import", "in.json"});
    EXPECT_EQ(i.code, 1);
    EXPECT_NE(i.err.find("locked"), std::string::npos) << i.err;
    EXPECT_EQ(dir.read_bytes("user.bbs"), before);
    // The lock is refused before anything is made beside the file, so neither a backup nor a
    // temporary file is left.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.json", "user.bbs"}));
    // Reading takes no lock.
    harness::tool_result l = users(dir, {"list"});
    EXPECT_EQ(l.code, 0) << l.err;

    // Closing the descriptor gives the lock back. The same import now succeeds, which shows that
    // the lock alone was in its way.
    close(fd);
    i = users(dir, {"import", "in.json"});
    EXPECT_EQ(i.code, 0) << i.err;
    EXPECT_EQ(dir.read_user_bbs()[0].text(field::name, field::name_size), "Bob Jones");
}

// ---- check ---------------------------------------------------------------------------------------
TEST(UsersTool, CheckReportsEachFaultWithItsRecordAndNeverWrites) {
    // A record that passes each of the checks. It stands first in each file, and the faults go
    // into record 1, so a message that names the wrong record is noticed.
    const user_record good = user_record().name("Ann Smith").city("Dayton").password("X").help_level(4)
                                 .privilege(2).last_on("10 Jun 26  07:45:12a").width(80).length(24);
    auto with = [&](user_record second) { return harness::file_of({good, second}); };
    user_record bob = user_record(good).name("Bob Jones");
    bytes partial = with(bob);
    partial.insert(partial.end(), 20, 'Z');
    // Each case breaks one thing in a copy of Bob and must give that one line. The file called
    // clean with a deleted namesake stands against the last case: the same name twice is a problem
    // among live users but not when one of them is deleted. A date of 16 June lies in the future
    // because the clock stands at the 15th.
    struct {
        const char* what;
        bytes file;
        std::string line;  // empty: a clean file
    } cases[] = {
        {"clean", with(bob), ""},
        {"a deleted namesake", with(user_record(good).deleted()), ""},
        {"a partial record", partial, "record 2: a partial record of 20 bytes at the end of the file"},
        {"a name without NUL", with(user_record(bob).raw(field::name, repeated('A', 36))),
         "record 1: name: no terminator inside its 36 bytes"},
        {"a city without NUL", with(user_record(bob).raw(field::city, repeated('B', 36))),
         "record 1: city: no terminator inside its 36 bytes"},
        {"a password without NUL", with(user_record(bob).raw(field::password, repeated('C', 16))),
         "record 1: password: no terminator inside its 16 bytes"},
        {"privilege 12", with(user_record(bob).privilege(12)), "record 1: privilege: code 12 is not in the table (the editor shows \"Unknown\")"},
        {"privilege 3", with(user_record(bob).privilege(3)), "record 1: privilege: code 3 is not in the table (the editor shows \"Normal\")"},
        {"help level 9", with(user_record(bob).help_level(9)), "record 1: help_level: code 9 is not in the table (the editor shows \"Unknown\")"},
        {"no date", with(user_record(bob).last_on("garbage")), "record 1: last_on: \"garbage\" holds no date the old-users scan can read (dd Mmm yy)"},
        {"an empty date", with(user_record(bob).last_on("")), "record 1: last_on: \"\" holds no date the old-users scan can read (dd Mmm yy)"},
        {"a month in capitals", with(user_record(bob).last_on("10 JUN 26")), "record 1: last_on: \"10 JUN 26\" holds no date the old-users scan can read (dd Mmm yy)"},
        {"tomorrow", with(user_record(bob).last_on("16 Jun 26  07:45:12a")),
         "record 1: last_on: \"16 Jun 26  07:45:12a\" lies in the future (2026-06-16)"},
        {"width 0", with(user_record(bob).width(0)), "record 1: width: 0"},
        {"length 0", with(user_record(bob).length(0)), "record 1: length: 0"},
        {"a name twice", with(user_record(bob).name("ANN SMITH")),
         "record 1: name: \"ANN SMITH\" is also the name of record 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write_bytes("user.bbs", c.file);
        harness::tool_result r = users_today(dir, {"check"});
        auto lines = harness::output_lines(r.out);
        ASSERT_FALSE(lines.empty());
        if (c.line.empty()) {
            EXPECT_EQ(r.code, 0) << r.out;
            EXPECT_EQ(lines.size(), 1u) << r.out;
            EXPECT_NE(lines.back().find("0 problems"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.code, 1) << r.out;
            // The problem and the summary. A second problem found in the same record would make it
            // three, so the cases also guard against one fault being reported twice.
            EXPECT_EQ(lines.size(), 2u) << r.out;
            EXPECT_EQ(lines[0], c.line);
            EXPECT_NE(lines.back().find("1 problem"), std::string::npos) << r.out;
        }
        // Comparing the bytes and the folder after a run that found faults shows that check
        // repairs nothing.
        EXPECT_EQ(dir.read_bytes("user.bbs"), c.file);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"user.bbs"});
    }
}

// ---- list ------------------------------------------------------------------------------------------
// Five users on the clock's Monday: seen 5 and 6 days ago, last year, long ago
// (deleted) and today.
std::vector<user_record> listed_users() {
    // Calls, dates and privileges are chosen so that each sort order is free of ties and each
    // filter splits the list. The tests of list and stats rely on these numbers, so a change here
    // has to be followed in both.
    return {
        user_record().name("Ann Smith").city("Dayton, OH").privilege(10).calls(50).help_level(2)
            .last_on("10 Jun 26  07:45:12a"),
        user_record().name("BOB SMITHERS").city("Erie, PA").privilege(2).calls(7).help_level(4)
            .last_on("09 Jun 26  07:45:12a"),
        user_record().raw(field::name, harness::to_bytes("J\x81rgen M\x94ller")).city("K\x94ln").privilege(2)
            .calls(300).help_level(6).last_on("01 Jan 25  07:45:12a"),
        user_record().name("Cara Old").city("Nome, AK").privilege(0).calls(1).last_on("14 Nov 19  07:45:12a").deleted(),
        user_record().name("Bartholomew Q. Winterbottom-Fairley").city("Walla Walla, Washington State").privilege(-2)
            .calls(12).help_level(4).last_on("15 Jun 26  07:45:12a"),
    };
}

// The first column is the record number in the file, not the place in the list, so it tells both
// who was listed and in which order. The header is skipped.
std::vector<std::string> listed_numbers(const std::string& csv) {
    std::vector<std::string> numbers;
    auto rows = csv_rows(csv);
    for (size_t i = 1; i < rows.size(); ++i) numbers.push_back(rows[i][0]);
    return numbers;
}

TEST(UsersTool, ListFiltersCombineAndSort) {
    scratch_dir dir;
    dir.write_user_bbs(listed_users());
    using v = std::vector<std::string>;
    // Days are counted strictly: with 5, Ann, seen 5 days ago, is left out and BOB, seen 6 days
    // ago, is listed. Names are sorted without regard to case, which puts Bartholomew before BOB,
    // where plain byte order would do the opposite. Filters given together must all hold: "s",
    // privilege 2 and more than 5 days leave BOB alone.
    struct {
        v args;
        v numbers;
    } cases[] = {
        {{}, {"0", "1", "2", "3", "4"}},
        {{"--deleted"}, {"3"}},
        {{"--live"}, {"0", "1", "2", "4"}},
        {{"--name", "smi"}, {"0", "1"}},
        {{"--name", "j\u00fcrgen"}, {"2"}},
        {{"--not-seen", "5"}, {"1", "2", "3"}},  // more than 5 days: the one seen 5 days ago stays
        {{"--not-seen", "6"}, {"2", "3"}},
        {{"--not-seen", "365", "--live"}, {"2"}},
        {{"--privilege", "2"}, {"1", "2"}},
        {{"--privilege", "Sysop"}, {"0"}},
        {{"--privilege", "twit", "--not-seen", "0"}, {}},
        {{"--name", "s", "--privilege", "2", "--not-seen", "5"}, {"1"}},
        {{"--sort", "name"}, {"0", "4", "1", "3", "2"}},
        {{"--sort", "calls"}, {"3", "1", "4", "0", "2"}},
        {{"--sort", "calls", "--reverse"}, {"2", "0", "4", "1", "3"}},
        {{"--sort", "last-on"}, {"3", "2", "1", "0", "4"}},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        v args{"list", "--format", "csv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        harness::tool_result r = users_today(dir, args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(listed_numbers(r.out), c.numbers);
    }
    // Exit code 2 stands for a command line that makes no sense, here two filters that exclude
    // each other. A filter that merely finds no one gives 0 and an empty list.
    EXPECT_EQ(users(dir, {"list", "--deleted", "--live"}).code, 2);
    EXPECT_EQ(users(dir, {"list", "--privilege", "king"}).code, 2);
    EXPECT_EQ(users(dir, {"list", "--not-seen", "70000"}).code, 2);
}

TEST(UsersTool, ListTableFitsEightyColumnsWithNamesInUtf8) {
    scratch_dir dir;
    dir.write_user_bbs(listed_users());
    harness::tool_result t = users(dir, {"list"});
    ASSERT_EQ(t.code, 0) << t.err;
    auto lines = harness::output_lines(t.out);
    ASSERT_EQ(lines.size(), 6u);
    // The width is counted in characters, since the bytes of a line with umlauts or an ellipsis
    // are more than its columns.
    for (const auto& line : lines) EXPECT_LE(columns(line), 80u) << line;
    EXPECT_EQ(lines[0], "    # D Name                     City               Privilege Calls Last on");
    // Padding has to go by characters as well. Padded by bytes, this row would be short by a
    // column for each umlaut, and its calls and date would not line up.
    EXPECT_EQ(lines[3], "    2   J\u00fcrgen M\u00f6ller            K\u00f6ln               Normal      300 01 Jan 25");
    EXPECT_EQ(lines[4], "    3 D Cara Old                 Nome, AK           Disgrace      1 14 Nov 19");
    // The name is cut to 23 characters and an ellipsis, which fills its 24 columns, and the city
    // to 17 and an ellipsis in 18.
    EXPECT_EQ(lines[5], "    4   Bartholomew Q. Winterbo\u2026 Walla Walla, Wash\u2026 Twit         12 15 Jun 26");

    harness::tool_result j = users(dir, {"list", "--format", "json", "--live"});
    ASSERT_EQ(j.code, 0) << j.err;
    json all = json::parse(j.out);
    ASSERT_EQ(all.size(), 4u);
    // Record 3 is deleted and left out by --live, so an index into the array is not a record
    // number: index 3 is record 4.
    EXPECT_EQ(all[2]["number"], 2);
    EXPECT_EQ(all[2]["name"], "J\u00fcrgen M\u00f6ller");
    EXPECT_EQ(all[3]["privilege"], -2);
    EXPECT_EQ(all[3]["privilege_name"], "Twit");
}

// ---- show and stats -----------------------------------------------------------------------------
TEST(UsersTool, ShowGivesEveryFieldByItsEditorLabel) {
    bytes unknown(40);
    for (size_t i = 0; i < unknown.size(); ++i) unknown[i] = static_cast<unsigned char>(i * 7);
    scratch_dir dir;
    // The user shown is record 1, so a tool that always took the first record would fail. The
    // literal for the name is split behind \x07 because B and e are hex digits and would become
    // part of the escape.
    dir.write_user_bbs({
        user_record().name("Ann Smith"),
        user_record()
            .raw(field::name, harness::to_bytes("J\x81rgen\x07" "Bell")).city("K\x94ln").password("SECRET")
            .calls(1843).help_level(4).tabs(1).nulls(3).message_area(12).user_flags(0x9000).privilege(-2)
            .last_on("14 Dec 26  07:45:12p").time_online(38).baud(9600).uploaded(38).downloaded(1275)
            .dl_limit(500).file_area(4).width(132).length(43).credit(-5).debit(12345).raw(72, unknown).deleted(),
    });
    harness::tool_result r = users(dir, {"show", "1"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The whole text is compared, blanks included. The flags 0x9000 are 0x8000 for More and
    // 0x1000, and so two of the three switches are ON. Money is kept in cents: -5 is $ -0.05 and
    // 12345 is $123.45. The byte 0x07 in the name appears as a dot. 9600 is 0x2580, stored as 80
    // 25.
    EXPECT_EQ(r.out,
              "Name[    1]: J\u00fcrgen.Bell\n"
              "City,State : K\u00f6ln\n"
              "Password   : SECRET\n"
              "# Calls    : 1843\n"
              "Help Level    : REGULAR\n"
              "Tabs       : ON\n"
              "Nulls      : 3\n"
              "Message Area  : 12\n"
              "More       : ON\n"
              "Graphics   : OFF\n"
              "Screen Clear  : ON\n"
              "Privilege  : Twit\n"
              "Last On    : 14 Dec 26  07:45:12p\n"
              "Time Online: 38\n"
              "Uploaded   : 38   K\n"
              "Downloaded : 1275 K\n"
              "D/L Limit  : 500  K\n"
              "File Area  : 4\n"
              "Screen Width  : 132\n"
              "Screen Length : 43\n"
              "Credit     : $ -0.05\n"
              "Debit      : $123.45\n"
              "DELETED ENTRY\n"
              "Bytes 72..111, no field:\n"
              "   72: 00 07 0e 15 1c 23 2a 31 38 3f 46 4d 54 5b 62 69\n"
              "   88: 70 77 7e 85 8c 93 9a a1 a8 af b6 bd c4 cb d2 d9\n"
              "  104: e0 e7 ee f5 fc 03 0a 11\n"
              "Bytes 164..165, baud (not on the editor's screen): 80 25 (9600)\n");

    // The Fido layout has More in bit 0x0001 and neither Graphics nor Screen Clear.
    harness::tool_result f = users(dir, {"--fido", "show", "1"});
    ASSERT_EQ(f.code, 0) << f.err;
    EXPECT_NE(f.out.find("Message Area  : 12\nMore       : OFF\nPrivilege  : Twit\n"), std::string::npos) << f.out;

    harness::tool_result missing = users(dir, {"show", "2"});
    // The number is well formed and merely names no record, so this is 1, a failure, and not 2,
    // bad usage.
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("record 2 not found: user.bbs holds 2 records"), std::string::npos) << missing.err;
}

TEST(UsersTool, StatsCountAndDrawTheYearsOfTheLastCalls) {
    scratch_dir dir;
    dir.write_user_bbs(listed_users());
    harness::tool_result r = users_today(dir, {"stats"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto lines = harness::output_lines(r.out);
    for (const auto& line : lines) EXPECT_LE(columns(line), 80u) << line;
    // A line has to match in full, so a wrong column width counts as a failure, while lines the
    // test does not name may come and go.
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("5 records: 4 live, 1 marked deleted")) << r.out;
    // 50 + 7 + 300 + 12 = 369. Cara's one call is left out because her record is marked deleted.
    EXPECT_TRUE(has("calls of the live users: 369")) << r.out;
    EXPECT_TRUE(has("  Twit          -2       1")) << r.out;
    EXPECT_TRUE(has("  Normal         2       2")) << r.out;
    EXPECT_TRUE(has("  Sysop         10       1")) << r.out;
    EXPECT_TRUE(has("  REGULAR        4       2")) << r.out;
    std::string full = "\u2588";
    // The block character takes three bytes in UTF-8, so the bar is put together from strings and
    // not from a count of chars.
    auto bar = [&](size_t n) {
        std::string b;
        for (size_t i = 0; i < n; ++i) b += full;
        return b;
    };
    // Three users last called this year, one last year; the deleted one is not counted.
    EXPECT_TRUE(has("  2025       1 " + bar(20))) << r.out;
    // The longest bar is 60 blocks and the others are scaled to it: 3 users give 60 and 1 user
    // gives 20. With the 15 columns in front that makes 75, inside the 80 checked above.
    EXPECT_TRUE(has("  2026       3 " + bar(60))) << r.out;
    // 2019 is the year of the deleted user alone, so it must not show up at all, not even with a
    // count of 0.
    EXPECT_EQ(r.out.find("2019"), std::string::npos) << r.out;
}

// ---- Numbers on the command line ----------------------------------------------------------------
// Decimal whatever the leading zeros: a cron line's "0365" is 365 days, not
// octal 245; "010" is record 10, not 8. Hex, signs, blanks and values out of
// range are usage errors that say what the value must be.
TEST(UsersTool, NumbersOnTheCommandLineAreDecimal) {
    scratch_dir dir;
    std::vector<user_record> file;
    // Eleven users, because record 10 has to exist and record 8 too: "010" read as octal would
    // quietly show User 8.
    for (int i = 0; i < 11; ++i)
        file.push_back(user_record().name("User " + std::to_string(i)).last_on("15 Jun 26  07:45:12a"));
    // Seen 300 days before the clock's 15 Jun 2026.
    file[3] = user_record().name("Gone Since August").last_on("18 Aug 25  07:45:12a");
    // The last call of record 3 lies more than 299 and fewer than 365 days back, and also more
    // than 245. A "0365" taken for octal would therefore find this user, where the right reading
    // finds no one.
    dir.write_user_bbs(file);
    const bytes before = dir.read_bytes("user.bbs");
    // The long row of zeros has more digits than a 64-bit number can have, and yet its value is
    // 365. The tool must look at the value and not at the number of digits. The runs of mark-old
    // are dry, so the file can be compared at the end.
    struct {
        std::vector<std::string> args;
        std::string out;  // a text the output must hold
    } good[] = {
        {{"show", "010"}, "Name[   10]: User 10\n"},
        {{"show", "0"}, "Name[    0]: User 0\n"},
        {{"mark-old", "0365", "--dry-run"}, "user.bbs: 0 records would be marked"},
        {{"mark-old", "00000000000000000000365", "--dry-run"}, "user.bbs: 0 records would be marked"},
        {{"mark-old", "0299", "--dry-run"}, "    3 Gone Since August\nuser.bbs: 1 record would be marked"},
        {{"list", "--format", "csv", "--not-seen", "0365"}, "number,name"},
        {{"list", "--format", "csv", "--privilege", "00"}, "10,User 10,"},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        harness::tool_result r = users_today(dir, c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    // --not-seen 0365 lists nobody (header only), 0299 the one.
    EXPECT_EQ(listed_numbers(users_today(dir, {"list", "--format", "csv", "--not-seen", "0365"}).out),
              std::vector<std::string>{});
    // The table above finds the header in the output whoever is listed, so the numbers themselves
    // are checked here.
    EXPECT_EQ(listed_numbers(users_today(dir, {"list", "--format", "csv", "--not-seen", "0299"}).out),
              std::vector<std::string>{"3"});

    const std::string days = "DAYS must be a whole number from 0 to 65535\n";
    const std::string not_seen = "--not-seen: DAYS must be a whole number from 0 to 65535\n";
    const std::string n = "N must be a whole number from 0 to 4294967295\n";
    // 65536 is one beyond the days and 4294967296 one beyond the record numbers. "3O" ends in the
    // letter, not the digit. In --not-seen=-1 the equals sign ties the value to the option, so it
    // cannot be taken for an option of its own.
    struct {
        std::vector<std::string> args;
        std::string err;
    } bad[] = {
        {{"mark-old", "0x10"}, days},  {{"mark-old", "-1"}, days},     {{"mark-old", "+30"}, days},
        {{"mark-old", " 30"}, days},   {{"mark-old", "30 "}, days},    {{"mark-old", ""}, days},
        {{"mark-old", "65536"}, days}, {{"mark-old", "1e3"}, days},    {{"mark-old", "99999999999999999999"}, days},
        {{"mark-old", "3O"}, days},
        {{"list", "--not-seen", "0x10"}, not_seen}, {{"list", "--not-seen=-1"}, not_seen},
        {{"list", "--not-seen", "70000"}, not_seen},
        {{"show", "0x10"}, n}, {{"show", "-1"}, n}, {{"show", "4294967296"}, n}, {{"show", "1.0"}, n},
        {{"list", "--privilege", "0x10"}, "--privilege: CODE must be a whole number from -32768 to 32767 or a privilege name"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.args[0] + " [" + c.args.back() + "]");
        harness::tool_result r = users_today(dir, c.args);
        EXPECT_EQ(r.code, 2) << r.err;
        // The message must begin with this text, so neither a program name nor another complaint
        // may come before it.
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        EXPECT_EQ(r.err.find("Value"), std::string::npos) << r.err;
    }
    EXPECT_EQ(dir.read_bytes("user.bbs"), before);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"user.bbs"});
}

// ---- Usage ----------------------------------------------------------------------------------------
TEST(UsersTool, UsageHelpVersionAndExitCodes) {
    scratch_dir dir;
    dir.write_user_bbs({user_record().name("Ann Smith")});
    struct {
        std::vector<std::string> args;
        int code;
        // These are parts of the streams. A blank text is found in anything, so a case that leaves
        // one blank makes no claim about that stream.
        std::string out, err;  // texts the stream must hold
    } cases[] = {
        {{"--version"}, 0, std::string("talvorin-users ") + TALVORIN_VERSION + "\n", ""},
        {{"--help"}, 0, "import", ""},
        {{"list", "--help"}, 0, "--not-seen", ""},
        {{"import", "--help"}, 0, "FILE", ""},
        {{}, 2, "", "A subcommand is required"},
        {{"frobnicate"}, 2, "",
         "talvorin-users: there is no command \"frobnicate\"; the commands are list, show, export, import, check, "
         "stats, purge, mark-old, set, mark, unmark, add, diff and restore\n"},
        {{"--fido", "lsit"}, 2, "", "there is no command \"lsit\""},
        {{"show"}, 2, "", "N is required"},
        {{"show", "-1"}, 2, "", ""},
        {{"list", "--not-seen", "-1"}, 2, "", ""},
        {{"list", "--sort", "age"}, 2, "", ""},
        {{"export", "--format", "xml"}, 2, "", ""},
        {{"--file", "nowhere.bbs", "list"}, 1, "", "cannot open nowhere.bbs"},
        {{"list", "--file", "nowhere.bbs"}, 1, "", "cannot open nowhere.bbs"},
        {{"export", "-o", "user.bbs"}, 1, "", "is the user file itself"},
        {{"import", "missing.json"}, 1, "", "cannot open missing.json"},
        {{"purge", "--help"}, 0, "--dry-run", ""},
        {{"mark-old", "--help"}, 0, "DAYS", ""},
        {{"mark-old"}, 2, "", "DAYS is required"},
        {{"mark-old", "-1"}, 2, "", ""},
        {{"mark-old", "65536"}, 2, "", ""},
        {{"mark-old", "ten"}, 2, "", ""},
        {{"purge", "30"}, 2, "", ""},
        {{"--file", "nowhere.bbs", "purge"}, 1, "", "cannot open nowhere.bbs"},
        {{"--file", "nowhere.bbs", "mark-old", "30"}, 1, "", "cannot open nowhere.bbs"},
    };
    const bytes before = dir.read_bytes("user.bbs");
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        harness::tool_result r = users(dir, c.args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // One comparison after the whole table is enough, because no case is meant to write: the
    // purges and mark-olds in it are help texts, bad usage or aimed at a file that does not exist.
    EXPECT_EQ(dir.read_bytes("user.bbs"), before);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"user.bbs"});
}

// An empty --file (an unset variable in a script) is bad usage that says so,
// before or after the command, for a command that reads and one that writes.
TEST(UsersTool, AnEmptyFileNameIsBadUsageThatSaysSo) {
    scratch_dir dir;
    // The user is marked as deleted so that a purge which took the blank name for the default
    // user.bbs would have something to remove, and the bytes would tell.
    dir.write_user_bbs({user_record().name("Ann Smith").deleted()});
    const bytes before = dir.read_bytes("user.bbs");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-f", "", "list"}, {"--file", "", "purge"}, {"mark-old", "30", "-f", ""}, {"-f", "", "import", "x.json"}}) {
        std::string shown;
        for (const auto& a : args) shown += "\"" + a + "\" ";
        SCOPED_TRACE(shown);
        harness::tool_result r = users(dir, args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        // Reported under the long name of the option, whether it was given as -f or as --file.
        EXPECT_EQ(r.err.rfind("--file: the name is empty\n", 0), 0u) << r.err;
    }
    // The import's input too: an unset $EXPORT is no file to look for.
    harness::tool_result r = users(dir, {"import", ""});
    // A blank name is bad usage and gives 2, while a name that leads to no file gives 1, as
    // missing.json does in the test above.
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind("FILE: the name is empty\n", 0), 0u) << r.err;
    EXPECT_EQ(dir.read_bytes("user.bbs"), before);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"user.bbs"});
}

}  // namespace
