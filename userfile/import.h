// An export read back into user records, JSON or CSV: each record starts from its
// raw bytes (or the new-record defaults) and takes its named fields over them.
// Pure: text in, the records or the first fault out; it touches no file.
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

// The records of text. Without raw, an empty value keeps its field's new-record
// default; a CSV row of empty cells only is no record.
import_result import_records(std::string_view text, import_format format, const import_options& options);

// A record of the file as it is now that the export did not see.
struct change_since_export {
    enum kind { changed, gone, added };
    uint32_t number;  // in the file now (gone: in the export)
    // changed: the record differs from the export's raw; gone: the file no longer
    // holds the number; added: beyond the input's highest number (any, without records).
    kind what;
};

// The records of the file now (records whole records at file) that the input would
// undo, by number, each once: only those with number and raw compare, and an input
// of no records reached none, so all are added.
std::vector<change_since_export> changes_since_export(const import_result& in, const unsigned char* file,
                                                      size_t records);

// "in.csv: line 3, record 1, field city: what", as the tool reports a fault.
std::string import_fault_text(std::string_view input, const import_fault& f);
