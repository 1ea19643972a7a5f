// An export read back into user records: JSON (an array of objects) or CSV (a
// header line naming the fields, then one row a record). Each record starts from
// its raw bytes, or from the new-record defaults when it has none, and its named
// fields are put over them. Pure: text in, the records or the first fault out;
// nothing here touches a file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record.h"
#include "record_fields.h"

enum class import_format { json, csv };

struct import_options {
    bool opus = true;          // the layout of new records' More bit
    const char* stamp = "";    // the date stamp of new records (date_stamp_now)
};

// What is wrong in the input, and where.
struct import_fault {
    size_t line = 0;               // 0: not known
    std::optional<size_t> record;  // counted from 0 in the input; none: the input as a whole
    std::string field;             // empty: the record or the line as a whole
    std::string what;
};

// What the input says of where one record came from: its number in the file it
// was exported from, and its bytes as they were then (raw).
struct record_origin {
    std::optional<uint32_t> number;
    bool has_raw = false;
    unsigned char raw[record_size] = {};
};

struct import_result {
    std::vector<unsigned char> bytes;    // the new file: whole records in input order
    std::vector<record_origin> origins;  // one for each record
    std::optional<import_fault> fault;   // set: the input is wrong and bytes are not to be used
    size_t records() const { return bytes.size() / record_size; }
};

// In a record without raw (a CSV row with an empty raw cell, a JSON object
// without the key), an empty value keeps its field's new-record default; a CSV
// row of empty cells only is no record. A CSV file may separate with ';' (seen
// in its header line), end its header with empty cells, hold blank lines
// anywhere and write the booleans in any case.
import_result import_records(std::string_view text, import_format format, const import_options& options);

// A record of the file as it is now that the export did not see.
struct change_since_export {
    enum kind { changed, gone, added };
    uint32_t number;  // in the file now (gone: in the export)
    kind what;
    // changed: the record of that number differs from the raw the export gave;
    // gone: the file no longer holds that number;
    // added: the number lies beyond the highest the input carries (any, in an
    // input of no records).
};

// The records of the file now (records whole records at file) that the input
// would undo: only records with both number and raw can be compared, and only
// an input that carries numbers says how far the export reached; an input of
// no records at all reached none, so every record of the file counts as added.
// In order of number, each once.
std::vector<change_since_export> changes_since_export(const import_result& in, const unsigned char* file,
                                                      size_t records);

// "in.csv: line 3, record 1, field city: what", as the tool reports a fault.
std::string import_fault_text(std::string_view input, const import_fault& f);
