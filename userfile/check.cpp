// The check of a user file's records, rule by rule.
#include "check.h"

#include <cstdio>
#include <map>

#include "record.h"
#include "record_fields.h"
#include "text/cp437.h"
#include "text/text.h"
#include "user_file.h"

namespace {

// Tests the bytes of a user file already in memory against a set of rules and returns what it
// found, each finding a record number with a text; it prints nothing and leaves the bytes alone.
// The whole records are taken in file order, deleted ones included, except that only live records
// are compared by name. Findings on the file as a whole follow those of its records. The last-call
// pass comes from the caller and sets the day that counts as today.
const record_field& name_field = *find_record_field("name");
const record_field& city_field = *find_record_field("city");
const record_field& password_field = *find_record_field("password");
const record_field& last_on_field = *find_record_field("last_on");

// A stored text as a listing shows it, in quotes.
std::string quoted_text(const unsigned char* rec, const record_field& f) {
    return "\"" + cp437_shown_utf8(rec + f.offset, field_text_length(rec, f), f.size, false, true) + "\"";
}

// A name of the table without its padding, in quotes.
std::string quoted_name(const char* name) {
    std::string s = name;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return "\"" + s + "\"";
}

}  // namespace

check_report check_user_file(const unsigned char* bytes, size_t size, last_call_pass pass) {
    check_report out;
    out.records = size / record_size;
    size_t partial = size % record_size;
    auto report = [&](size_t record, const std::string& what) { out.findings.push_back({record, what}); };

    int32_t today = pass.today;
    std::map<std::string, size_t> names;  // folded name of a live record: its first record
    for (size_t i = 0; i < out.records; ++i) {
        const unsigned char* rec = bytes + i * record_size;
        if (is_deleted(rec)) ++out.deleted;
        // A text length equal to the field's size means that no terminator was met; a text one
        // byte shorter still passes.
        for (const record_field* f : {&name_field, &city_field, &password_field})
            if (field_text_length(rec, *f) == f->size)
                report(i, std::string(f->name) + ": no terminator inside its " + std::to_string(f->size) + " bytes");
        int16_t privilege = get_s16(rec, field::privilege);
        if (!privilege_in_table(privilege))
            report(i, "privilege: code " + std::to_string(privilege) + " is not in the table (the editor shows " +
                          quoted_name(privilege_name(privilege)) + ")");
        int16_t help = get_s16(rec, field::help_level);
        if (!help_level_in_table(help))
            report(i, "help_level: code " + std::to_string(help) + " is not in the table (the editor shows " +
                          quoted_name(help_name(help)) + ")");
        last_call c = read_last_call(pass, rec);
        std::string last_on = quoted_text(rec, last_on_field);
        if (!c.readable) {
            // This case must come first: without a readable date there is no day to compare. A
            // last call dated today is not in the future, since only a later day is reported.
            report(i, "last_on: " + last_on + " holds no date the old-users scan can read (dd Mmm yy)");
        } else if (c.day > today) {
            char date[16];
            std::snprintf(date, sizeof date, "%04d-%02d-%02d", c.year, c.month, c.day_of_month);
            report(i, "last_on: " + last_on + " lies in the future (" + date + ")");
        }
        if (rec[field::width] == 0) report(i, "width: 0");
        if (rec[field::length] == 0) report(i, "length: 0");
        if (!is_deleted(rec)) {
            // Built with an explicit length because a name may fill its field without a
            // terminator; from the pointer alone the copy would run on into the bytes behind it.
            std::string key(reinterpret_cast<const char*>(rec + field::name), field_text_length(rec, name_field));
            to_lower(key.data());
            // emplace leaves an existing entry alone, so every repeat points to the first holder:
            // with one name in records 2, 5 and 9, both 5 and 9 name record 2. Case does not
            // matter, and two live records with empty names count as duplicates too.
            auto [it, added] = names.emplace(key, i);
            if (!added)
                report(i, "name: " + quoted_text(rec, name_field) + " is also the name of record " +
                              std::to_string(it->second));
        }
    }
    // Reported under the number that the next whole record would have: after records 0 to 2, the
    // leftover bytes are found at 3.
    if (partial > 0)
        report(out.records, "a partial record of " + std::to_string(partial) + " bytes at the end of the file");
    // One finding for the whole excess, placed at the first number out of reach: numbers start at
    // 0, so the last one within reach is max_records - 1.
    if (out.records > max_records)
        report(max_records, "the file holds " + std::to_string(out.records) +
                                 " records; the editor and the BBS count records in 16 bits and cannot reach those from here on");
    return out;
}
