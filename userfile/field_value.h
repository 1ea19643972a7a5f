// One field's value as an export gives it (a text in UTF-8, a whole number, true
// or false for the mark), checked and stored into a record: the one set of rules
// and messages of the import and of the commands that set fields by name.
// Pure: it touches no file.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record_fields.h"

// The name of the deletion mark among the fields an export names.
constexpr const char* deleted_name = "deleted";

// Every name a value can be given for: the record's fields in record order,
// then "deleted" ("name, city, ..., debit, deleted").
std::string known_field_names();
// "unknown field; the fields are name, city, ...".
std::string unknown_field_text();

// "a whole number from 0 to 65535": the range a number field's bytes hold.
std::string number_range(const record_field& f);

// The whole numbers a value may take, and the field its faults name.
struct whole_range {
    const char* field;
    int64_t min, max;
};
// The range of a number field's bytes.
whole_range range_of(const record_field& f);
// The record numbers of an export: those of a file of up to 2^32 records.
constexpr whole_range record_number_range{"number", 0, UINT32_MAX};
// "a whole number from 0 to 4294967295".
std::string range_text(const whole_range& r);

// A whole decimal number: one optional sign and digits only. Beyond 64 bits it
// is INT64_MIN or INT64_MAX, which every range refuses.
std::optional<int64_t> whole_number(std::string_view s);
// "true" or "false" in any case, as spreadsheets write them (TRUE, True).
std::optional<bool> truth_value(std::string_view s);

// What is wrong with a value: its field's name, and why.
struct value_fault {
    std::string field;
    std::string what;
};

// The one check of a whole number's range, for every reader: v is the number
// read (none: the value is no whole number), shown the value as the input wrote
// it, which an out-of-range fault names beside the range.
std::optional<value_fault> number_in_range(const whole_range& r, std::optional<int64_t> v, std::string_view shown,
                                           int64_t* n);
// A number field's value from its text (a CSV cell, the command line), in range;
// the fault names the text as given and the field's range.
std::optional<value_fault> number_from_text(const record_field& f, std::string_view text, int64_t* n);

// The faults of a mark that is neither true nor false, and of a name given twice.
constexpr const char* truth_wanted = "want true or false";
constexpr const char* named_twice = "named twice";

// What storing a text did.
struct text_stored {
    bool stored = false;              // it differed from what the record held
    bool unreadable_last_on = false;  // last_on now holds no date the old-users rule reads
};
// Stores a UTF-8 text in a text field: nothing when the record holds it already
// (so the bytes behind its NUL stay). Refused when the code page lacks a
// character, when it is too long for the field, and for a city of 35 characters
// ending in "DEL" (whole, it would bear the deletion mark). later: the record is
// not the one it will be built on, so neither length nor mark is judged, and a
// text too long is not stored.
std::optional<value_fault> set_text_value(const record_field& f, std::string_view text, unsigned char* rec,
                                          bool later, text_stored* done);
// Sets or clears the deletion mark as an import does: refused when the mark
// would take the end of a city longer than 31 characters (never cut silently).
// later: as above, nothing judged and such a mark not set.
std::optional<value_fault> set_deleted_value(bool deleted, unsigned char* rec, bool later);

// A new city wipes the deletion mark in the city's last bytes: a record that was
// marked keeps it when the values leave deleted alone, and a city of more than
// 31 characters, which leaves no room for it, is refused.
std::optional<value_fault> keep_deletion_mark(bool was_deleted, unsigned char* rec);

// Values given by name, as the command line gives them: NAME=VALUE.
struct named_value {
    std::string name;
    std::string value;
};
// "NAME=VALUE" split at its first '='; nothing when there is none or no name.
std::optional<named_value> named_value_of(std::string_view arg);
// Whether every name is known and every number and truth reads, without a
// record: the fault of the first that does not, or of a name given twice.
std::optional<value_fault> check_named_values(const std::vector<named_value>& values);
// The values stored into rec in the order given, the mark last (as the import
// does), a record marked deleted kept so unless deleted is given; the first
// fault stops it, rec then half changed. *unreadable_last_on:
// a last_on was stored that the old-users rule cannot read.
std::optional<value_fault> set_named_values(const std::vector<named_value>& values, unsigned char* rec,
                                            bool* unreadable_last_on);

// A field's value in the export's form: a text in UTF-8 within double quotes, a
// number as stored (money in cents), the mark as true or false.
std::string value_shown(const unsigned char* rec, std::string_view name);
// A UTF-8 text within double quotes with JSON's escapes, control bytes among them
// ("\u001b"), as diff shows a text.
std::string quoted_text(std::string_view utf8);

// A field name as a message shows it: as given when it is printable ASCII, else
// each other byte as \xNN, since a name read from an input may hold anything.
std::string field_name_shown(std::string_view name);

// Whether the record's name is name (code page 437 bytes), A to Z folded to a
// to z as the editor's Find folds a typed name; every other letter (the code
// page's é, Ä) must match as it is.
bool same_name_folded(const unsigned char* rec, std::string_view name);
