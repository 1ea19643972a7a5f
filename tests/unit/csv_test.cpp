// The CSV reader on the RFC 4180 forms and on the faults a hand-edited file has.
#include "text/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rows = std::vector<std::vector<std::string>>;

// Holds both outcomes at once: records read before a fault stay in records when error is set, so a
// test can check how far the reader got.
struct read_result {
    rows records;
    std::string error;  // empty when the text read to its end
    size_t line = 0;
};

// Drives one reader to its end or to its first fault. The reader never gets another call after
// either, and each good record is copied out because cells is reused for the next one.
read_result read_all(const std::string& text) {
    read_result r;
    csv_reader reader = csv_open(text);
    std::vector<std::string> cells;
    const char* error = nullptr;
    for (;;) {
        // The reader writes the line straight into the result, so after a fault r.line is what
        // that last call reported.
        csv_status st = csv_read(reader, cells, &error, &r.line);
        if (st == csv_status::end) return r;
        if (st == csv_status::malformed) {
            r.error = error;
            return r;
        }
        r.records.push_back(cells);
    }
}

TEST(Csv, ReadsQuotedCellsLineBreaksAndBothLineEnds) {
    struct {
        const char* name;
        std::string text;
        // An empty line is a record of one empty cell, {""}, while an empty text has no record at
        // all; a line end after the last record adds none either.
        rows records;
    } cases[] = {
        {"plain CRLF", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"bare LF, no end", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"empty cells", ",\r\n,x,\r\n", {{"", ""}, {"", "x", ""}}},
        {"an empty line", "a\r\n\r\nb\r\n", {{"a"}, {""}, {"b"}}},
        {"quotes", "\"a,b\",\"say \"\"hi\"\"\"\r\n", {{"a,b", "say \"hi\""}}},
        {"a line break inside quotes", "\"one\r\ntwo\",\"x\ny\"\r\nz\r\n", {{"one\r\ntwo", "x\ny"}, {"z"}}},
        {"an empty quoted cell", "\"\",a\r\n", {{"", "a"}}},
        {"a byte order mark", "\xEF\xBB\xBFname\r\n", {{"name"}}},
        {"nothing", "", {}},
        {"UTF-8 passes", "J\xC3\xBCrgen,\xE2\x96\x91\r\n", {{"J\xC3\xBCrgen", "\xE2\x96\x91"}}},
    };
    for (const auto& c : cases) {
        read_result r = read_all(c.text);
        EXPECT_EQ(r.error, "") << c.name;
        EXPECT_EQ(r.records, c.records) << c.name;
    }
}

TEST(Csv, MalformedRecordsStopTheReaderWithTheirLine) {
    struct {
        std::string text;
        size_t records_before;
        size_t line;
        const char* error;
    } cases[] = {
        {"a\r\n\"open", 1, 2, "a quoted cell is not closed"},
        {"a\r\n\"one\ntwo", 1, 3, "a quoted cell is not closed"},
        {"\"a\"b,c\r\n", 0, 1, "text after a quoted cell's closing quote"},
        {"a\"b\r\n", 0, 1, "a quote inside a cell that does not start with one"},
        {"x\r\na\rb\r\n", 1, 2, "a carriage return without its line feed outside quotes"},
        {"\"", 0, 1, "a quoted cell is not closed"},
    };
    for (const auto& c : cases) {
        read_result r = read_all(c.text);
        EXPECT_EQ(r.error, c.error) << c.text;
        EXPECT_EQ(r.records.size(), c.records_before) << c.text;
        EXPECT_EQ(r.line, c.line) << c.text;
    }
}

TEST(Csv, WrittenCellsReadBackAsThemselves) {
    // Each cell needs its own treatment: a lone CR outside quotes would be malformed on reading,
    // and {""} and {"", ""} must stay one and two cells.
    const rows records = {
        {"plain", "with,comma", "with \"quote\"", "line\r\nbreak", "lone\rCR", ""},
        {""},
        {"", ""},
    };
    std::string text;
    for (const auto& r : records) csv_put_record(text, r);
    // The first four cells with their commas take 6 + 13 + 17 + 14 = 50 characters. The cells
    // after them are checked only by reading back.
    EXPECT_EQ(text.substr(0, 50), "plain,\"with,comma\",\"with \"\"quote\"\"\",\"line\r\nbreak\",");
    read_result back = read_all(text);
    EXPECT_EQ(back.error, "");
    EXPECT_EQ(back.records, records);
}

}  // namespace
