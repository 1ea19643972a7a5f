// CSV as RFC 4180 has it: cells separated by commas, records by CRLF, a cell in
// double quotes holding commas, line breaks and doubled quotes. The reader also
// takes a bare LF as a line end, as files edited on Unix have.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct csv_reader {
    const char* at;   // the next byte to read
    const char* end;
    size_t line = 1;  // line of the next byte, counted from 1
    char separator = ',';  // between cells: ';' for a spreadsheet of a European locale
};

csv_reader csv_open(std::string_view text);  // a leading UTF-8 byte order mark is skipped

enum class csv_status { record, end, malformed };

// Reads the next record into cells. At a malformed record, *error says what is
// wrong and *line where; the reader stops there. An empty line is a record of one
// empty cell; a line break at the end of the text starts no record.
csv_status csv_read(csv_reader& r, std::vector<std::string>& cells, const char** error, size_t* line);

// Appends one cell, quoted when it holds a comma, a quote or a line break (or
// starts with a byte order mark).
void csv_put_cell(std::string& out, std::string_view cell);
// Appends the cells of one record and its CRLF.
void csv_put_record(std::string& out, const std::vector<std::string>& cells);
