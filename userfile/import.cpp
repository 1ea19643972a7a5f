// The import of an export: JSON read one record object at a time, CSV row by
// row. Both readers give each record's values by name to one builder, which
// starts from the raw bytes and reads every value through the shared parser.
#include "import.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <type_traits>

#include "field_value.h"
#include "new_record.h"
#include "text/csv.h"
#include "user_file.h"

namespace {

using json = nlohmann::json;

// One value of a record as its reader gave it. A CSV cell is text that each
// field reads in its own way (digits, true or false); a JSON value has a kind
// of its own, which must be the field's.
struct given_value {
    enum class form { cell, text, number, truth, other };
    form kind = form::other;
    std::string text;              // a cell, a text; a JSON number as written
    std::optional<int64_t> whole;  // a JSON number's value when it is whole
    bool truth = false;            // a JSON true or false

    bool is_text() const { return kind == form::cell || kind == form::text; }
};

struct given_field {
    std::string name;
    given_value value;
};

// The names an export gives a record's values.
bool export_name(std::string_view name) {
    return name == "number" || name == "raw" || name == deleted_name || find_record_field(name) != nullptr;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Builds one record from its values by name: from raw when given, else from the
// file's record of its number or a zeroed record with the new-record defaults,
// then each named field over it. A text is stored only when it differs from what
// the record holds, so that an unchanged export gives back every byte.
class record_builder {
public:
    explicit record_builder(const import_options& options) : options_(options) {}

    // The record's first fault; without one, *origin tells where rec came from.
    std::optional<value_fault> build(const std::vector<given_field>& fields, unsigned char* rec,
                                     record_origin* origin) const {
        *origin = {};
        const given_value* raw = value_named(fields, "raw");
        const given_value* number = value_named(fields, "number");
        // A new record's empty value is a cell left blank: the default stays
        // (today's stamp in last_on, so that the next mark-old spares it).
        auto blank = [&](const given_value& v) { return raw == nullptr && v.is_text() && v.text.empty(); };
        bool numbered = number != nullptr && !blank(*number);
        // Built over a record not known yet: what this one holds is no guide.
        bool later = raw == nullptr && numbered && options_.file_later;
        // The file's record to start from: its number is read, and judged, only when there is a file.
        std::optional<uint32_t> from;
        if (raw == nullptr && numbered && options_.file != nullptr) {
            uint32_t n = 0;
            if (auto fault = record_number(*number, &n)) return fault;
            if (n < options_.file_records) from = n;
        }
        if (raw != nullptr) {
            if (auto fault = set_raw(*raw, rec)) return fault;
            origin->has_raw = true;
            std::memcpy(origin->raw, rec, record_size);
        } else if (from) {
            std::memcpy(rec, options_.file + size_t{*from} * record_size, record_size);
            origin->from_file = true;
        } else {
            std::memset(rec, 0, record_size);
            set_new_record_defaults(rec, options_.stamp, options_.opus);
        }
        std::optional<bool> deleted;
        const bool was_deleted = is_deleted(rec);
        for (const given_field& g : fields) {
            const std::string& name = g.name;
            const given_value& v = g.value;
            if (!export_name(name)) return value_fault{name, unknown_field_text()};
            if (name == "raw" || blank(v)) continue;
            if (name == "number") {
                // Not the record's place (records go in the order given): what
                // the import compares with the file now.
                uint32_t n = 0;
                if (auto fault = record_number(v, &n)) return fault;
                origin->number = n;
                continue;
            }
            if (name == deleted_name) {
                bool truth = false;
                if (auto fault = truth_of(v, &truth)) return fault;
                deleted = truth;
                continue;
            }
            const record_field& f = *find_record_field(name);
            if (f.kind != field_kind::text) {
                int64_t n = 0;
                if (auto fault = whole_of(range_of(f), v, &n)) return fault;
                set_field_number(rec, f, static_cast<int32_t>(n));
                continue;
            }
            // A value the record holds already is no change, and is judged by nothing.
            if (!v.is_text()) return value_fault{f.name, "want a text"};
            text_stored done;
            if (auto fault = set_text_value(f, v.text, rec, later, &done)) return fault;
            if (done.unreadable_last_on) origin->unreadable_last_on = true;
        }
        // A row that leaves deleted out leaves the record deleted, as every field it leaves out.
        return deleted ? set_deleted_value(*deleted, rec, later) : keep_deletion_mark(was_deleted, rec);
    }

private:
    static const given_value* value_named(const std::vector<given_field>& fields, std::string_view name) {
        for (const given_field& g : fields)
            if (g.name == name) return &g.value;
        return nullptr;
    }

    // A whole number of the range, read from a cell's digits or taken from a
    // JSON number; any other value is no whole number.
    static std::optional<value_fault> whole_of(const whole_range& r, const given_value& v, int64_t* n) {
        std::optional<int64_t> read;
        if (v.kind == given_value::form::cell) read = whole_number(v.text);
        else if (v.kind == given_value::form::number) read = v.whole;
        return number_in_range(r, read, v.text, n);
    }

    static std::optional<value_fault> record_number(const given_value& v, uint32_t* number) {
        int64_t n = 0;
        if (auto fault = whole_of(record_number_range, v, &n)) return fault;
        *number = static_cast<uint32_t>(n);
        return std::nullopt;
    }

    static std::optional<value_fault> truth_of(const given_value& v, bool* truth) {
        std::optional<bool> read;
        if (v.kind == given_value::form::cell) read = truth_value(v.text);
        else if (v.kind == given_value::form::truth) read = v.truth;
        if (!read) return value_fault{deleted_name, truth_wanted};
        *truth = *read;
        return std::nullopt;
    }

    static std::optional<value_fault> set_raw(const given_value& v, unsigned char* rec) {
        if (!v.is_text()) return value_fault{"raw", "want a text of 360 hexadecimal digits"};
        const std::string& hex = v.text;
        if (hex.size() != 2 * record_size)
            return value_fault{"raw", std::to_string(hex.size()) + " characters, want 360 hexadecimal digits (180 bytes)"};
        for (size_t i = 0; i < record_size; ++i) {
            int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
            if (hi < 0 || lo < 0) return value_fault{"raw", "not a hexadecimal digit at character " + std::to_string(2 * i + (hi < 0 ? 0 : 1))};
            rec[i] = static_cast<unsigned char>(hi * 16 + lo);
        }
        return std::nullopt;
    }

    const import_options& options_;
};

// A fault of one field, or of the record as a whole when field is empty, given
// its place by the reader that stops on it.
import_fault at(size_t record, size_t line, const value_fault& f) { return {line, record, f.field, f.what}; }

size_t line_at(std::string_view text, size_t at) {
    return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

bool add_record(std::vector<unsigned char>& out, size_t count) {
    if (count >= max_records) return false;
    out.resize(out.size() + record_size);
    return true;
}

const value_fault too_many{"", "more than 65535 records: the editor and the BBS count records in 16 bits"};
const value_fault not_an_array{"", "the export must be a JSON array of records"};
const value_fault not_a_record{"", "want an object with the record's fields"};

// The text's characters for the JSON parser, each step noting how far it has
// read, so that a fault can name the line of the value the parser stands at.
class marked_text {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    marked_text(const char* at, const char** read) : at_(at), read_(read) {}
    reference operator*() const { return *at_; }
    marked_text& operator++() {
        *read_ = ++at_;
        return *this;
    }
    marked_text operator++(int) {
        marked_text was = *this;
        ++*this;
        return was;
    }
    bool operator==(const marked_text& other) const { return at_ == other.at_; }

private:
    const char* at_;
    const char** read_;
};

// The parser's events for a JSON export: an array of objects, each object's
// values kept as given until its end, when the record is built and they go.
// A value that is an array or object is kept as such, without its contents.
// The first fault is kept in the result, and the event returns false, which
// stops the parser there.
class json_records {
public:
    json_records(std::string_view text, const record_builder& builder, import_result* result)
        : text_(text), read_(text.data()), builder_(builder), result_(result) {}

    size_t count() const { return count_; }
    // Where the parser has read to, moved on by marked_text.
    const char** read() { return &read_; }

    bool null() { return value({}); }
    bool boolean(bool b) {
        given_value v;
        v.kind = given_value::form::truth;
        v.truth = b;
        return value(std::move(v));
    }
    bool number_integer(json::number_integer_t n) { return value(number(std::to_string(n), n)); }
    bool number_unsigned(json::number_unsigned_t n) {
        // Beyond 63 bits: whole, and out of every range.
        return value(number(std::to_string(n), n > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(n)));
    }
    // A number written with a fraction or exponent is whole when it is (3.0,
    // 1e2); beyond 64 bits, held as a double, it is out of every range.
    bool number_float(json::number_float_t d, const std::string& written) {
        std::optional<int64_t> whole;
        if (std::trunc(d) == d) whole = d < -9.2e18 ? INT64_MIN : d > 9.2e18 ? INT64_MAX : static_cast<int64_t>(d);
        return value(number(written, whole));
    }
    bool string(std::string& s) {
        given_value v;
        v.kind = given_value::form::text;
        v.text = std::move(s);
        return value(std::move(v));
    }
    bool binary(json::binary_t&) { return value({}); }

    bool start_object(size_t) {
        if (depth_ == 0) return stop(not_an_array);
        if (depth_ == 1) {
            keys_.clear();
            fields_.clear();
            places_.clear();
            key_.clear();
        } else if (depth_ == 2) {
            add_field({key_, {}});
        }
        ++depth_;
        return true;
    }
    bool key(std::string& k) {
        if (depth_ != 2) return true;
        // The parser would keep the last of two values silently.
        key_ = k;
        if (!keys_.insert(key_).second) return stop(line_read(), {key_, named_twice});
        return true;
    }
    bool end_object() {
        if (--depth_ != 1) return true;
        std::vector<unsigned char>& out = result_->bytes;
        if (!add_record(out, count_)) return stop(too_many);
        record_origin origin;
        if (auto fault = builder_.build(fields_, out.data() + count_ * record_size, &origin))
            return stop(line_of(fault->field), *fault);
        result_->origins.push_back(origin);
        ++count_;
        fields_.clear();
        places_.clear();
        key_.clear();
        return true;
    }
    bool start_array(size_t) {
        if (depth_ == 1) return stop(not_a_record);
        if (depth_ == 2) add_field({key_, {}});
        ++depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }

    // A number beyond a double (1e400) stops the parser. Its field judges it
    // alone, as it judges any value: no field takes a number out of every range.
    bool parse_error(size_t, const std::string& token, const json::out_of_range& e) {
        given_value v = number(token, token.starts_with('-') ? INT64_MIN : INT64_MAX);
        if (depth_ < 2) {
            value(std::move(v));
        } else {
            // Deeper, the number stands inside the array or object that is the value.
            if (depth_ > 2) v = {};
            unsigned char scratch[record_size];
            record_origin origin;
            if (auto fault = builder_.build({{key_, std::move(v)}}, scratch, &origin)) stop(line_read(), *fault);
        }
        // Were the field to take it, the parser has stopped all the same.
        return stop({key_, std::string("unreadable JSON: ") + e.what()});
    }
    template <class error>
    bool parse_error(size_t, const std::string&, const error& e) {
        if constexpr (!std::is_base_of_v<json::parse_error, error>) {
            return stop({key_, std::string("unreadable JSON: ") + e.what()});
        } else {
            std::string what = e.what();
            size_t cut = what.find("syntax error");
            return stop(line_at(text_, std::min(e.byte, text_.size())),
                        {"", "malformed JSON: " + (cut == std::string::npos ? what : what.substr(cut))});
        }
    }

private:
    static given_value number(std::string written, std::optional<int64_t> whole) {
        given_value v;
        v.kind = given_value::form::number;
        v.text = std::move(written);
        v.whole = whole;
        return v;
    }

    bool value(given_value v) {
        if (depth_ == 0) return stop(not_an_array);
        if (depth_ == 1) return stop(not_a_record);
        if (depth_ == 2) add_field({key_, std::move(v)});
        return true;
    }

    void add_field(given_field g) {
        fields_.push_back(std::move(g));
        places_.push_back(static_cast<size_t>(read_ - text_.data()));
    }
    // The line of the last character read when the parser had read so far: a
    // value's own line, since it reads at most one character past a value, and
    // a newline ends its line.
    size_t line_before(size_t read) const { return line_at(text_, read == 0 ? 0 : read - 1); }
    size_t line_read() const { return line_before(static_cast<size_t>(read_ - text_.data())); }
    // The line of the value given for the field a fault names; 0 when none was.
    size_t line_of(const std::string& field) const {
        for (size_t i = 0; i < fields_.size(); ++i)
            if (fields_[i].name == field) return line_before(places_[i]);
        return 0;
    }

    // Keeps the first fault, at the record being read; false stops the parser.
    bool stop(size_t line, const value_fault& f) {
        if (!result_->fault) result_->fault = at(count_, line, f);
        return false;
    }
    bool stop(const value_fault& f) { return stop(0, f); }

    std::string_view text_;
    const char* read_;  // the first character the parser has not read
    const record_builder& builder_;
    import_result* result_;
    size_t depth_ = 0;                 // the arrays and objects open around the parser
    size_t count_ = 0;                 // the records built
    std::set<std::string> keys_;       // of the record being read
    std::string key_;                  // the record's field being read
    std::vector<given_field> fields_;  // of the record being read
    std::vector<size_t> places_;       // for each of fields_, how far the parser had read at its value
};

// The records of a JSON export, built as they are read so that a large file
// never stands in memory as a whole tree.
void import_json(std::string_view text, const record_builder& builder, import_result* result) {
    json_records records(text, builder, result);
    // The parser stops early only when an event said so, which keeps its fault;
    // should it stop without one, the records read are still no import.
    marked_text begin(text.data(), records.read()), end(text.data() + text.size(), records.read());
    if (!json::sax_parse(begin, end, &records) && !result->fault)
        result->fault = at(records.count(), 0, {"", "unreadable JSON"});
}

bool all_empty(const std::vector<std::string>& cells) {
    return std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return c.empty(); });
}

// The separator of the cells, from the first line that is not blank: ';' when
// it holds a ';' and no ',' (a spreadsheet of a locale with decimal commas).
char separator_of(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) return line.find(',') == std::string_view::npos && line.find(';') != std::string_view::npos ? ';' : ',';
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return ',';
}

// The records of a CSV export: a header line naming the fields, then one row a
// record. As a spreadsheet saves it, the header may end in empty cells, blank
// lines stand anywhere, booleans in any case.
void import_csv(std::string_view text, const record_builder& builder, import_result* result) {
    std::vector<unsigned char>& out = result->bytes;
    auto value_fault_at = [&](size_t line, const std::string& field, const std::string& what) {
        result->fault = import_fault{line, std::nullopt, field, what};
    };
    csv_reader r = csv_open(text);
    r.separator = separator_of(text);
    std::vector<std::string> header, cells;
    const char* error = nullptr;
    size_t line = 0;
    // Blank lines, or lines of empty cells, may come before the header too.
    csv_status st;
    do st = csv_read(r, header, &error, &line);
    while (st == csv_status::record && all_empty(header));
    if (st == csv_status::end) return value_fault_at(0, "", "no header line");
    if (st == csv_status::malformed) return value_fault_at(line, "", std::string("the header: ") + error);
    const size_t header_line = line;
    if (header.size() == 1 && header[0].find('\t') != std::string::npos)
        return value_fault_at(header_line, "", "the cells are separated by tabs: want , or ; between them, as the export writes them");
    // A spreadsheet may add an empty column at the end: its cells are ignored.
    size_t named = header.size();
    while (named > 0 && header[named - 1].empty()) --named;
    for (size_t i = 0; i < named; ++i) {
        const std::string& h = header[i];
        if (h.empty()) return value_fault_at(header_line, "", "column " + std::to_string(i + 1) + " has no field name");
        if (!export_name(h)) return value_fault_at(header_line, h, unknown_field_text());
        if (std::find(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(i), h) != header.begin() + static_cast<std::ptrdiff_t>(i))
            return value_fault_at(header_line, h, named_twice);
    }
    size_t count = 0;
    std::vector<given_field> fields;
    for (;;) {
        st = csv_read(r, cells, &error, &line);
        if (st == csv_status::end) return;
        // A blank line, or one of empty cells only (an editor's or a
        // spreadsheet's last lines), holds no record.
        if (st != csv_status::malformed && all_empty(cells)) continue;
        auto row_fault = [&](const value_fault& f) { result->fault = at(count, line, f); };
        if (st == csv_status::malformed) return row_fault({"", std::string("malformed line: ") + error});
        if (cells.size() < named || cells.size() > header.size())
            return row_fault({"", "malformed line: " + std::to_string(cells.size()) + (cells.size() == 1 ? " cell" : " cells") +
                                      ", the header has " + std::to_string(header.size())});
        for (size_t i = named; i < cells.size(); ++i)
            if (!cells[i].empty())
                return row_fault({"", "a value in column " + std::to_string(i + 1) + ", which the header names no field for"});
        fields.clear();
        for (size_t i = 0; i < named; ++i) {
            // A row cannot leave a column out: an empty raw or number cell
            // is a record without raw, or without a number.
            if (cells[i].empty() && (header[i] == "raw" || header[i] == "number")) continue;
            given_value v;
            v.kind = given_value::form::cell;
            v.text = std::move(cells[i]);
            fields.push_back({header[i], std::move(v)});
        }
        if (!add_record(out, count)) return row_fault(too_many);
        record_origin origin;
        if (auto fault = builder.build(fields, out.data() + count * record_size, &origin)) return row_fault(*fault);
        origin.line = line;
        result->origins.push_back(origin);
        ++count;
    }
}

}  // namespace

namespace {

// Two records of the input with one number would both take that record of the file.
std::optional<import_fault> number_twice(const import_result& in) {
    std::map<uint32_t, size_t> first;
    for (size_t i = 0; i < in.origins.size(); ++i) {
        const record_origin& o = in.origins[i];
        if (!o.number) continue;
        auto [at, fresh] = first.emplace(*o.number, i);
        if (fresh) continue;
        return import_fault{o.line, i, "number",
                            std::to_string(*o.number) + " again (record " + std::to_string(at->second) +
                                " has it too): each record of the file is imported once (leave number out of a copy)"};
    }
    return std::nullopt;
}

}  // namespace

import_result import_records(std::string_view text, import_format format, const import_options& options) {
    import_result result;
    // A spreadsheet's "Unicode text" is UTF-16: its byte order mark, or a NUL
    // beside the first character.
    std::string_view head = text.substr(0, 2);
    if (head == "\xFF\xFE" || head == "\xFE\xFF" || head.find('\0') != std::string_view::npos) {
        result.fault = import_fault{1, std::nullopt, "", "the text is UTF-16: want UTF-8, as the export writes it"};
        return result;
    }
    // The JSON reader would stop at a NUL as at the end; an export holds none.
    if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
        result.fault = import_fault{line_at(text, nul), std::nullopt, "", "a NUL byte: an export holds none"};
        return result;
    }
    record_builder builder(options);
    if (format == import_format::csv) import_csv(text, builder, &result);
    else import_json(text, builder, &result);
    if (!result.fault) result.fault = number_twice(result);
    return result;
}

std::string import_fault_text(std::string_view input, const import_fault& f) {
    std::string place;
    auto add = [&](const std::string& part) { place += (place.empty() ? "" : ", ") + part; };
    if (f.line > 0) add("line " + std::to_string(f.line));
    if (f.record) add("record " + std::to_string(*f.record));
    if (!f.field.empty()) add("field " + field_name_shown(f.field));
    return std::string(input) + ": " + (place.empty() ? "" : place + ": ") + f.what;
}

std::vector<change_since_export> changes_since_export(const import_result& in, const unsigned char* file,
                                                      size_t records) {
    std::map<uint32_t, change_since_export> found;
    auto add = [&](uint32_t number, change_since_export::kind what, size_t i) {
        found.emplace(number, change_since_export{number, what, i});
    };
    std::optional<uint32_t> highest, highest_raw;
    for (const record_origin& o : in.origins)
        if (o.number) {
            highest = std::max(highest.value_or(0), *o.number);
            if (o.has_raw) highest_raw = std::max(highest_raw.value_or(0), *o.number);
        }
    for (size_t i = 0; i < in.origins.size(); ++i) {
        const record_origin& o = in.origins[i];
        if (!o.number) continue;
        if (!o.has_raw) {
            // A new row numbered past the export's end, as a spreadsheet fills a
            // column down, or an exported one whose raw was taken away.
            if (*o.number < records)
                add(*o.number, highest_raw && *o.number > *highest_raw ? change_since_export::taken
                                                                      : change_since_export::uncompared, i);
            continue;
        }
        if (*o.number >= records) add(*o.number, change_since_export::gone, i);
        else if (std::memcmp(o.raw, file + size_t{*o.number} * record_size, record_size) != 0)
            add(*o.number, change_since_export::changed, i);
    }
    // What the file holds beyond the export's last record came after it. Gaps in
    // the numbers are records left out on purpose: a file only grows at its end.
    // The end is that of the records with raw: a new row numbered further on
    // ("number": 13 beside an export of 12) leaves out a user the BBS added at 12.
    if (std::optional<uint32_t> end = highest_raw ? highest_raw : highest)
        for (size_t n = size_t{*end} + 1; n < records; ++n)
            add(static_cast<uint32_t>(n), change_since_export::added, 0);
    // Raw without any number (a number column deleted): the records of the file
    // are known by their bytes. Where none of them is among the raws, the input
    // is no export of this file, and replaces it as a hand-made one does.
    // Each raw stands for one record of the file: of two alike, one raw holds one.
    if (!highest) {
        std::map<std::string_view, size_t> raws;
        for (const record_origin& o : in.origins)
            if (o.has_raw) ++raws[std::string_view(reinterpret_cast<const char*>(o.raw), record_size)];
        auto record_at = [&](size_t n) {
            return std::string_view(reinterpret_cast<const char*>(file) + n * record_size, record_size);
        };
        bool exported = false;
        for (size_t n = 0; n < records && !exported; ++n) exported = raws.count(record_at(n)) > 0;
        for (size_t n = 0; exported && n < records; ++n) {
            auto held = raws.find(record_at(n));
            if (held != raws.end() && held->second > 0) --held->second;
            else add(static_cast<uint32_t>(n), change_since_export::unmatched, 0);
        }
    }
    // An input without records (an empty board's export, a filter that kept
    // none) reached none of the file's: the import would drop them all.
    if (in.origins.empty())
        for (size_t n = 0; n < records; ++n) add(static_cast<uint32_t>(n), change_since_export::added, 0);
    std::vector<change_since_export> changes;
    for (const auto& [number, c] : found) changes.push_back(c);
    return changes;
}
