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
    // The user file as it is now (file_records whole records): a record with a
    // number and no raw starts from the file's record of that number, when the
    // file holds one, and keeps every byte its fields leave alone.
    const unsigned char* file = nullptr;
    size_t file_records = 0;
    // Set before the file can be read: the records that will start from it are
    // not yet judged by what they start from (a text's length, the city's mark).
    bool file_later = false;
};

// More than any export of 65535 records could be, however laid out (a record
// of the export takes about 1,600 bytes at most, pretty-printed).
constexpr size_t import_most_bytes = size_t{65535} * 4096;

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
    size_t line = 0;         // of a CSV row; 0 in JSON
    bool from_file = false;  // started from the file's record (import_options::file)
    // The input sets a last_on whose date the old-users rule cannot read: the
    // next mark-old would take the user for one who last called in 1900.
    bool unreadable_last_on = false;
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
    enum kind { changed, gone, added, uncompared, taken, unmatched };
    uint32_t number;  // in the file now (gone: in the input)
    // changed: the record differs from the input's raw; gone: the file does not
    // hold the number; added: beyond the export's end, its highest number with
    // raw (without raw, its highest number; any, without records); uncompared:
    // an input record with the number but no raw, which cannot be compared; taken: a new input record (no raw) numbered past the
    // export's end (its highest number with raw), where the file now has a record;
    // unmatched: in an input with raw and no number at all (an export whose
    // numbers were taken away), a record of the file that no raw holds, when
    // another record of the file is among them.
    kind what;
    size_t input_record = 0;  // gone, uncompared, taken: the input's record (from 0)
};

// The records of the file now (records whole records at file) that the input would
// undo, by number, each once: those with number and raw compare, those with a
// number alone cannot, and an input of no records reached none, so all are added.
// Without any number, raw alone tells which records of the file the input holds.
std::vector<change_since_export> changes_since_export(const import_result& in, const unsigned char* file,
                                                      size_t records);

// "in.csv: line 3, record 1, field city: what", as the tool reports a fault.
std::string import_fault_text(std::string_view input, const import_fault& f);
