// A field's value checked and stored: the rules the import and the commands
// that set fields by name share, so both refuse the same values in the same words.
#include "field_value.h"

#include <algorithm>
#include <cstring>

#include "last_call.h"
#include "record.h"
#include "text/cp437.h"
#include "text/text.h"

namespace {

// set_text_value and set_named_values recognise these two fields by address, so a caller must pass
// the table's own record_field, as find_record_field gives it. A copy of one would skip the checks
// of the city and of last_on.
const record_field& city_field = *find_record_field("city");
const record_field& last_on_field = *find_record_field("last_on");

// Whether the old-users rule reads a date at the start of the record's last_on.
// A digit behind the two of the year ("01 Jan 2027") would be read as 2020.
bool last_on_readable(const unsigned char* rec) {
    last_call_pass pass{0, 1};
    // "01 Jan 20" takes bytes 0 to 8, with the year's two digits at 7 and 8. In "01 Jan 2027" byte
    // 9 is the '2' of "27", and that digit makes the date unreadable here.
    unsigned char behind = rec[last_on_field.offset + 9];
    return read_last_call(pass, rec).readable && !(behind >= '0' && behind <= '9');
}

}  // namespace

// Each table name brings its own ", " behind it, so deleted_name, which the table does not hold,
// ends the list without one.
std::string known_field_names() {
    std::string names;
    for (size_t k = 0; k < record_field_count; ++k) names += std::string(record_fields[k].name) + ", ";
    return names + deleted_name;
}

std::string unknown_field_text() { return "unknown field; the fields are " + known_field_names(); }

whole_range range_of(const record_field& f) { return {f.name, field_min(f), field_max(f)}; }

std::string range_text(const whole_range& r) {
    return "a whole number from " + std::to_string(r.min) + " to " + std::to_string(r.max);
}

std::string number_range(const record_field& f) { return range_text(range_of(f)); }

std::optional<int64_t> whole_number(std::string_view s) {
    if (std::optional<int64_t> v = decimal_number(s, INT64_MIN, INT64_MAX)) return v;
    // Digits past 64 bits are still a number, one too big for any field: the
    // message then gives the field's range, not "not a number".
    bool minus = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    if (!decimal_digits(s)) return std::nullopt;
    // Twenty nines come back as INT64_MAX, and with a minus as INT64_MIN, so number_in_range
    // refuses them for any field with narrower limits. The sign had to be noted before it was cut
    // off.
    return minus ? INT64_MIN : INT64_MAX;
}

std::optional<bool> truth_value(std::string_view s) {
    if (ascii_equal_folded(s, "true")) return true;
    if (ascii_equal_folded(s, "false")) return false;
    return std::nullopt;
}

// Writes *n only when the value passes; on a fault the caller's number stays as it was. An empty v
// means the text was no number, and then shown is not quoted.
std::optional<value_fault> number_in_range(const whole_range& r, std::optional<int64_t> v, std::string_view shown,
                                           int64_t* n) {
    if (!v) return value_fault{r.field, "want " + range_text(r)};
    // Said with the input's own digits, not those of a value held at 64 bits.
    if (*v < r.min || *v > r.max) return value_fault{r.field, std::string(shown) + " is out of range: want " + range_text(r)};
    *n = *v;
    return std::nullopt;
}

std::optional<value_fault> number_from_text(const record_field& f, std::string_view text, int64_t* n) {
    return number_in_range(range_of(f), whole_number(text), text, n);
}

// Three outcomes leave done->stored false without a fault or a change: the same text again, and,
// with later, a text too long. A caller that passes later must catch the long text itself.
std::optional<value_fault> set_text_value(const record_field& f, std::string_view text, unsigned char* rec,
                                          bool later, text_stored* done) {
    *done = {};
    // Equal texts return before anything is written, so the bytes behind the NUL stay, and an
    // unreadable last_on given again unchanged is not reported.
    if (text == field_text_utf8(rec, f)) return std::nullopt;
    std::string bytes;
    std::string problem = utf8_to_cp437(text, &bytes);
    if (!problem.empty()) return value_fault{f.name, problem};
    // Counted after the conversion, where a character is one byte: "é" is two bytes in UTF-8 but
    // takes one in the record.
    if (bytes.size() > field_text_max(f)) {
        if (later) return std::nullopt;
        return value_fault{f.name, std::to_string(bytes.size()) + " characters, at most " +
                                       std::to_string(field_text_max(f)) + " fit"};
    }
    // The whole field is zeroed first, so a shorter text leaves no tail of the old one. In the
    // city this also wipes a deletion mark, which keep_deletion_mark or set_deleted_value puts
    // back.
    std::memset(rec + f.offset, 0, f.size);
    std::memcpy(rec + f.offset, bytes.data(), bytes.size());
    done->stored = true;
    // The old mark is gone by now, so is_deleted can only be true because of the new text itself.
    // The record is already changed when this fault returns; the caller must drop it.
    if (&f == &city_field && !later && is_deleted(rec) && field_text_length(rec, city_field) == city_field.size - 1)
        return value_fault{f.name, "35 characters ending in DEL: whole, the city would bear the deletion mark "
                                   "(to mark the record, set deleted to true and keep the city to 31 characters)"};
    if (&f == &last_on_field && !last_on_readable(rec)) done->unreadable_last_on = true;
    return std::nullopt;
}

std::optional<value_fault> set_deleted_value(bool deleted, unsigned char* rec, bool later) {
    if (deleted == is_deleted(rec)) return std::nullopt;
    if (!deleted) {
        unmark_deleted(rec);
        return std::nullopt;
    }
    // The mark takes city bytes 31..35; a longer city would lose its end.
    if (field_text_length(rec, city_field) > 31) {
        // No fault and no mark: with later, the caller has to find out itself that the record is
        // still unmarked.
        if (later) return std::nullopt;
        return value_fault{deleted_name,
                           "the mark needs the city's last five bytes, and the city holds more than 31 characters"};
    }
    mark_deleted(rec);
    return std::nullopt;
}

// was_deleted must be read before the city is stored, since storing it erases the mark. A new city
// of 31 characters fills bytes 0 to 30 and the mark fits behind it; one of 32 is refused.
std::optional<value_fault> keep_deletion_mark(bool was_deleted, unsigned char* rec) {
    if (!was_deleted || is_deleted(rec)) return std::nullopt;
    if (field_text_length(rec, city_field) > 31)
        return value_fault{city_field.name, "the record is marked deleted, and a city of more than 31 characters leaves "
                                            "no room for the mark (set deleted to false to unmark it)"};
    mark_deleted(rec);
    return std::nullopt;
}

// Splits at the first '=', so "city=a=b" gives the value "a=b" and "city=" an empty one. Without
// '=' or with nothing before it there is no result.
std::optional<named_value> named_value_of(std::string_view arg) {
    size_t eq = arg.find('=');
    if (eq == std::string_view::npos || eq == 0) return std::nullopt;
    return named_value{std::string(arg.substr(0, eq)), std::string(arg.substr(eq + 1))};
}

std::optional<value_fault> check_named_values(const std::vector<named_value>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        const named_value& v = values[i];
        for (size_t j = 0; j < i; ++j)
            if (values[j].name == v.name) return value_fault{v.name, named_twice};
        // Handled before the lookup, because the table has no such field and would call it
        // unknown.
        if (v.name == deleted_name) {
            if (!truth_value(v.value)) return value_fault{v.name, truth_wanted};
            continue;
        }
        const record_field* f = find_record_field(v.name);
        if (f == nullptr) return value_fault{v.name, unknown_field_text()};
        int64_t n = 0;
        // Only numbers are checked here. A text's characters and length come to light in
        // set_text_value, when earlier values may already be stored.
        if (f->kind != field_kind::text)
            if (auto fault = number_from_text(*f, v.value, &n)) return fault;
    }
    return std::nullopt;
}

std::optional<value_fault> set_named_values(const std::vector<named_value>& values, unsigned char* rec,
                                            bool* unreadable_last_on) {
    *unreadable_last_on = false;
    // The loop below relies on this check: it dereferences find_record_field and ignores the
    // result of number_from_text.
    if (auto fault = check_named_values(values)) return fault;
    std::optional<bool> deleted;
    const bool was_deleted = is_deleted(rec);
    for (const named_value& v : values) {
        if (v.name == deleted_name) {
            // Held back until every text is stored, so "deleted=true city=Oslo" and the reverse
            // order end alike: the mark is tested against the final city and no later store wipes
            // it.
            deleted = truth_value(v.value);
            continue;
        }
        const record_field& f = *find_record_field(v.name);
        if (f.kind != field_kind::text) {
            int64_t n = 0;
            (void)number_from_text(f, v.value, &n);
            set_field_number(rec, f, static_cast<int32_t>(n));
            continue;
        }
        text_stored done;
        // rec may be half changed on this return, so callers pass a copy, as run_set does, and
        // write it only without a fault.
        if (auto fault = set_text_value(f, v.value, rec, false, &done)) return fault;
        if (done.stored && &f == &last_on_field) *unreadable_last_on = done.unreadable_last_on;
    }
    // A deleted given by name decides alone. With deleted=false a marked record can take a city of
    // 32 characters, which keep_deletion_mark would refuse.
    if (deleted) return set_deleted_value(*deleted, rec, false);
    return keep_deletion_mark(was_deleted, rec);
}

// run_set compares two of these texts to see whether a field changed. An unknown name gives an
// empty text, while an empty stored text gives two quotes.
std::string value_shown(const unsigned char* rec, std::string_view name) {
    if (name == deleted_name) return is_deleted(rec) ? "true" : "false";
    const record_field* f = find_record_field(name);
    if (f == nullptr) return "";
    if (f->kind == field_kind::text) return quoted_text(field_text_utf8(rec, *f));
    return std::to_string(field_number(rec, *f));
}

std::string quoted_text(std::string_view utf8) {
    // A stored text's control bytes (an ESC a caller typed) must not reach the
    // sysop's terminal, nor a newline break the line a script reads.
    static const char digits[] = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : utf8) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out += digits[c >> 4];
                out += digits[c & 15];
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

std::string field_name_shown(std::string_view name) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        // The backslash is escaped too, as \x5c, so a name that really contains "\x41" cannot be
        // mistaken for an escaped byte.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += ch;
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

bool same_name_folded(const unsigned char* rec, std::string_view name) {
    const record_field& f = *find_record_field("name");
    size_t n = field_text_length(rec, f);
    // The stored bytes are compared without conversion to UTF-8, so a name with letters outside
    // ASCII matches only when given in the record's own encoding.
    return ascii_equal_folded(std::string_view(reinterpret_cast<const char*>(rec + f.offset), n), name);
}
