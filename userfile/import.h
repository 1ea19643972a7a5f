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

struct import_result {
    std::vector<unsigned char> bytes;   // the new file: whole records in input order
    std::optional<import_fault> fault;  // set: the input is wrong and bytes are not to be used
    size_t records() const { return bytes.size() / record_size; }
};

import_result import_records(std::string_view text, import_format format, const import_options& options);

// "in.csv: line 3, record 1, field city: what", as the tool reports a fault.
std::string import_fault_text(std::string_view input, const import_fault& f);

// A stored text in UTF-8, up to its NUL and never past its field.
std::string field_text_utf8(const unsigned char* rec, const record_field& f);
