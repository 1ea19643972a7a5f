// What the import finds changed in the file since the export, from the numbers
// and raw bytes an input carries; the same fault said alike in CSV and JSON.
#include "userfile/import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A record whose first byte tells it apart.
std::vector<unsigned char> file_of(const std::vector<unsigned char>& firsts) {
    // All other bytes are zero, so two records differ only by their first byte: {'a', 'b'} gives
    // two records with b at offset record_size.
    std::vector<unsigned char> file(firsts.size() * record_size, 0);
    for (size_t i = 0; i < firsts.size(); ++i) file[i * record_size] = firsts[i];
    return file;
}

struct given {
    std::optional<uint32_t> number;
    std::optional<unsigned char> raw_first;  // none: no raw
};

std::string changes_text(const std::vector<given>& input, const std::vector<unsigned char>& now) {
    import_result in;
    for (const given& g : input) {
        record_origin o;
        o.number = g.number;
        o.has_raw = g.raw_first.has_value();
        if (g.raw_first) o.raw[0] = *g.raw_first;
        in.origins.push_back(o);
    }
    std::vector<unsigned char> file = file_of(now);
    std::string out;
    for (const change_since_export& c : changes_since_export(in, file.data(), now.size())) {
        const char* what[] = {"changed", "gone", "added", "uncompared", "taken", "unmatched"};
        out += std::to_string(c.number) + " " + what[c.what];
        if (c.what != change_since_export::added && c.what != change_since_export::unmatched) out += " by " + std::to_string(c.input_record);
        out += ";";
    }
    return out;
}

TEST(Import, ChangesSinceTheExport) {
    struct {
        const char* what;
        std::vector<given> input;
        std::vector<unsigned char> now;
        std::string changes;
    } cases[] = {
        {"as exported", {{0, 'a'}, {1, 'b'}}, {'a', 'b'}, ""},
        {"one changed", {{0, 'a'}, {1, 'b'}}, {'a', 'B'}, "1 changed by 1;"},
        {"one added", {{0, 'a'}, {1, 'b'}}, {'a', 'b', 'c'}, "2 added;"},
        {"purged since", {{0, 'a'}, {1, 'b'}, {2, 'c'}}, {'a', 'c'}, "1 changed by 1;2 gone by 2;"},
        {"left out in the middle", {{0, 'a'}, {2, 'c'}}, {'a', 'b', 'c'}, ""},
        {"left out at the end", {{0, 'a'}}, {'a', 'b'}, "1 added;"},
        {"in another order, twice", {{1, 'b'}, {0, 'X'}, {1, 'b'}, {0, 'X'}}, {'a', 'b'}, "0 changed by 1;"},
        // A number without raw cannot be compared with the record the file holds.
        {"numbers without raw", {{0, {}}, {1, {}}}, {'a', 'b', 'c'}, "0 uncompared by 0;1 uncompared by 1;2 added;"},
        {"numbers without raw past the file", {{5, {}}}, {'a'}, ""},
        // A new row numbered past the export's end takes a record the BBS added.
        {"a new number the file took meanwhile", {{0, 'a'}, {1, 'b'}, {2, {}}}, {'a', 'b', 'c'}, "2 taken by 2;"},
        {"a new number the file has not", {{0, 'a'}, {1, 'b'}, {2, {}}}, {'a', 'b'}, ""},
        // Numbered past the file's end, it still leaves out the user added before it.
        {"a new number past a user added", {{0, 'a'}, {1, 'b'}, {3, {}}}, {'a', 'b', 'c'}, "2 added;"},
        {"new numbers around a user added", {{0, 'a'}, {3, {}}, {1, 'b'}, {2, {}}}, {'a', 'b', 'c', 'd'}, "2 taken by 3;3 taken by 1;"},
        {"taken, and one more added", {{0, 'a'}, {1, {}}}, {'a', 'b', 'c'}, "1 taken by 1;2 added;"},
        {"without raw inside the export", {{0, {}}, {1, 'b'}}, {'a', 'b'}, "0 uncompared by 0;"},
        {"raw without number", {{{}, 'Z'}}, {'a', 'b'}, ""},
        // Raw and no number anywhere: an export whose numbers were taken away,
        // once a record of the file is among its raws.
        {"no numbers, as exported, in another order", {{{}, 'b'}, {{}, 'a'}, {{}, 'a'}}, {'a', 'b'}, ""},
        {"no numbers, one changed", {{{}, 'a'}, {{}, 'b'}}, {'a', 'B'}, "1 unmatched;"},
        {"no numbers, one added", {{{}, 'a'}, {{}, 'b'}, {{}, {}}}, {'a', 'b', 'c'}, "2 unmatched;"},
        {"no numbers, one of two alike", {{{}, 'a'}, {{}, 'b'}}, {'a', 'b', 'b'}, "2 unmatched;"},
        {"a number beside them", {{{}, 'a'}, {5, {}}}, {'a', 'b'}, ""},
        {"nothing numbered", {{{}, {}}}, {'a', 'b'}, ""},
        {"an empty file now", {{0, 'a'}}, {}, "0 gone by 0;"},
        {"a number far beyond", {{4000000000u, 'a'}}, {'a'}, "4000000000 gone by 0;"},
        {"no record at all", {}, {'a', 'b'}, "0 added;1 added;"},
        {"no record, an empty file", {}, {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(changes_text(c.input, c.now), c.changes) << c.what;
}

// A record with a number and no raw over the file as it is now: it starts
// from the file's record of that number, when there is one, and keeps the
// bytes its fields leave alone; before the file is known it is not judged by
// the defaults it would otherwise start from.
TEST(Import, ARecordWithoutRawStartsFromTheFilesRecord) {
    std::vector<unsigned char> file(2 * record_size, 0);
    for (size_t i = 72; i < 112; ++i) file[record_size + i] = static_cast<unsigned char>(i);
    const std::string bob = "Bob Jones";
    std::copy(bob.begin(), bob.end(), file.begin() + record_size);
    file[record_size + field::calls] = 99;
    const std::string long_name = std::string(36, 'N');
    std::copy(long_name.begin(), long_name.end(), file.begin());  // a name that fills its field

    import_options over;
    over.file = file.data();
    over.file_records = 2;
    const std::string text = R"([{"number": 1, "city": "Kent"}, {"number": 0, "name": ")" + long_name +
                             R"("}, {"number": 5, "name": "New"}])";
    import_result in = import_records(text, import_format::json, over);
    ASSERT_FALSE(in.fault) << in.fault->what;
    ASSERT_EQ(in.records(), 3u);
    std::vector<unsigned char> want(file.begin() + record_size, file.end());
    const std::string kent = "Kent";
    std::copy(kent.begin(), kent.end(), want.begin() + field::city);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), in.bytes.begin())) << "record 1 over the file's";
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + record_size, in.bytes.begin() + record_size));
    EXPECT_TRUE(in.origins[0].from_file && in.origins[1].from_file);
    EXPECT_FALSE(in.origins[2].from_file) << "past the file: a new record";
    EXPECT_EQ(in.bytes[2 * record_size + field::help_level], 6) << "the new-record defaults";

    // From the defaults, the 36 characters do not fit; before the file is known
    // nothing is judged by them.
    import_options plain;
    EXPECT_TRUE(import_records(text, import_format::json, plain).fault);
    import_options later;
    later.file_later = true;
    EXPECT_FALSE(import_records(text, import_format::json, later).fault);
}

// A value as a CSV cell and as a JSON value: one fault, in the same words.
TEST(Import, CsvAndJsonSayTheSameFaultAlike) {
    struct {
        const char* field;
        std::string cell, json;  // the value in either form
        std::string what;
    } cases[] = {
        {"calls", "65536", "65536", "65536 is out of range: want a whole number from 0 to 65535"},
        {"credit", "-32769", "-32769", "-32769 is out of range: want a whole number from -32768 to 32767"},
        // Beyond 64 bits, as written: a double holds it in JSON, digits in CSV.
        {"calls", "18446744073709551616", "18446744073709551616",
         "18446744073709551616 is out of range: want a whole number from 0 to 65535"},
        {"number", "4294967296", "4294967296", "4294967296 is out of range: want a whole number from 0 to 4294967295"},
        {"number", "-1", "-1", "-1 is out of range: want a whole number from 0 to 4294967295"},
        {"width", "wide", "\"wide\"", "want a whole number from 0 to 255"},
        {"deleted", "yes", "\"yes\"", "want true or false"},
        {"name", std::string(36, 'A'), "\"" + std::string(36, 'A') + "\"", "36 characters, at most 35 fit"},
        {"city", "Euro \u20ac", "\"Euro \u20ac\"", "the character U+20AC (\u20ac) is not in code page 437"},
        {"raw", "00ff", "\"00ff\"", "4 characters, want 360 hexadecimal digits (180 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.cell);
        import_options options;
        import_result csv = import_records(std::string(c.field) + "\r\n" + c.cell + "\r\n", import_format::csv, options);
        import_result json = import_records("[{\"" + std::string(c.field) + "\": " + c.json + "}]", import_format::json, options);
        ASSERT_TRUE(csv.fault && json.fault);
        EXPECT_EQ(csv.fault->field, c.field);
        EXPECT_EQ(json.fault->field, c.field);
        EXPECT_EQ(csv.fault->what, c.what);
        EXPECT_EQ(json.fault->what, c.what);
    }

    // A name given twice: in the header, and in one record's object.
    import_options options;
    import_result csv = import_records("name,city,name\r\nAnn,Ulm,Bo\r\n", import_format::csv, options);
    import_result json = import_records(R"([{"name": "Ann", "city": "Ulm", "name": "Bo"}])", import_format::json, options);
    ASSERT_TRUE(csv.fault && json.fault);
    EXPECT_EQ(csv.fault->line, 1u);
    EXPECT_EQ(json.fault->record, 0u);
    EXPECT_EQ(csv.fault->what, "named twice");
    EXPECT_EQ(json.fault->what, "named twice");
}

// JSON's own forms of a number: whole when written with a fraction or an
// exponent, named as written when out of range, and a text field's fault
// however large the number (one beyond a double stops the reader).
TEST(Import, JsonNumbersAreJudgedByTheirField) {
    struct {
        std::string record;
        const char* field;
        std::string what;  // empty: imported
    } cases[] = {
        {R"({"calls": 7.0, "nulls": 1e2})", "", ""},
        {R"({"calls": 7e4})", "calls", "7e4 is out of range: want a whole number from 0 to 65535"},
        {R"({"calls": 1.5})", "calls", "want a whole number from 0 to 65535"},
        {R"({"calls": 1e400})", "calls", "1e400 is out of range: want a whole number from 0 to 65535"},
        {R"({"number": -1e400})", "number", "-1e400 is out of range: want a whole number from 0 to 4294967295"},
        {R"({"name": 5})", "name", "want a text"},
        {R"({"name": 1e400})", "name", "want a text"},
        {R"({"deleted": 1e400})", "deleted", "want true or false"},
        {R"({"calls": [1e400]})", "calls", "want a whole number from 0 to 65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        import_options options;
        import_result in = import_records("[{\"name\": \"Ann\"}, " + c.record + "]", import_format::json, options);
        if (c.what.empty()) {
            ASSERT_FALSE(in.fault) << in.fault->what;
            EXPECT_EQ(in.bytes[record_size + field::calls], 7);
            EXPECT_EQ(in.bytes[record_size + field::nulls], 100);
            continue;
        }
        ASSERT_TRUE(in.fault);
        EXPECT_EQ(in.fault->record, 1u);
        EXPECT_EQ(in.fault->field, c.field);
        EXPECT_EQ(in.fault->what, c.what);
    }
}

// The JSON reader stops at the first fault and says where: a field's fault stays
// the one reported though the text breaks off later and names the line of the
// field's value (not that of the record's end), the parser's own faults name
// their line, and a value out of place names the record it stands for.
TEST(Import, JsonStopsAtItsFirstFault) {
    struct {
        const char* text;
        size_t line;
        size_t record;
        const char* field;
        std::string what;
    } cases[] = {
        {"[{\"name\": \"Ann\"},\n{\"calls\": 70000},\n{\"name\": ", 2, 1, "calls",
         "70000 is out of range: want a whole number from 0 to 65535"},
        {R"([{"name": "Ann"}, {"name": "Bo", "name": "Cy"}, {"calls": 1e400}])", 1, 1, "name", "named twice"},
        // Pretty-printed, as the export writes it: the value's line, whatever follows it.
        {"[\n  {\"name\": \"Ann\"},\n  {\n    \"name\": \"Bob\",\n    \"calls\": 70000,\n    \"city\": \"Ulm\"\n  }\n]", 5, 1,
         "calls", "70000 is out of range: want a whole number from 0 to 65535"},
        {"[\n  {\n    \"city\": \"Ulm\",\n    \"calls\": 70000\n  }\n]", 4, 0, "calls",
         "70000 is out of range: want a whole number from 0 to 65535"},
        {"[\n  {\n    \"name\": \"Bob\",\n    \"deleted\": \"yes\",\n    \"calls\": 1\n  }\n]", 4, 0, "deleted",
         "want true or false"},
        {"[\n  {\n    \"name\": \"Bob\",\n    \"name\": \"Bert\"\n  }\n]", 4, 0, "name", "named twice"},
        {"[\n  {\n    \"name\": \"Bob\",\n    \"nulls\":\n 1e400\n  }\n]", 5, 0, "nulls",
         "1e400 is out of range: want a whole number from 0 to 65535"},
        {"[\n  {\n    \"name\": \"Bob\",\n    \"flags\": [1,\n 2]\n  }\n]", 4, 0, "flags", ""},
        {"[{\"name\": \"Ann\"},\n{\"name\": \"Bob\"}\n{\"name\": \"Cy\"}]", 3, 2, "",
         "malformed JSON: syntax error while parsing array - unexpected '{'; expected ']'"},
        {R"([{"name": "Ann"}] x)", 1, 1, "",
         "malformed JSON: syntax error while parsing value - invalid literal; last read: '\"Ann\"}] x'; expected end of input"},
        {R"({"name": "Ann"})", 0, 0, "", "the export must be a JSON array of records"},
        {"1e400", 0, 0, "", "the export must be a JSON array of records"},
        {R"([{"name": "Ann"}, 1e400])", 0, 1, "", "want an object with the record's fields"},
        {R"([{"name": "Ann"}, {"calls": -1e400, "nulls": 1e400}])", 1, 1, "calls",
         "-1e400 is out of range: want a whole number from 0 to 65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        import_result in = import_records(c.text, import_format::json, import_options{});
        ASSERT_TRUE(in.fault);
        EXPECT_EQ(in.fault->line, c.line);
        EXPECT_EQ(in.fault->record, c.record);
        EXPECT_EQ(in.fault->field, c.field);
        if (c.what.empty()) EXPECT_TRUE(in.fault->what.starts_with("unknown field")) << in.fault->what;
        else EXPECT_EQ(in.fault->what, c.what);
    }
}

}  // namespace
