// The import of an export: JSON read one record object at a time, CSV row by
// row, each record built from its raw bytes and its named fields.
#include "import.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "field_value.h"
#include "new_record.h"
#include "text/csv.h"
#include "user_file.h"

namespace {

using json = nlohmann::ordered_json;

// A fault of one field, or of the record as a whole when field is empty; thrown
// while a record is built and given its place by the reader.
struct input_fault {
    std::string field;
    std::string what;
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A JSON number as a whole number: an integer, or a number written with a
// fraction or exponent that is whole (3.0, 1e2). Beyond 64 bits the reader
// holds a whole number as a double: it is whole, and out of every range.
enum class whole { no, yes, beyond };
whole whole_of(const nlohmann::ordered_json& v, int64_t* out) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return whole::beyond;
        *out = v.get<int64_t>();
        return whole::yes;
    }
    if (!v.is_number_float()) return whole::no;
    double d = v.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d) return whole::no;
    if (d < -9.2e18 || d > 9.2e18) return whole::beyond;
    *out = static_cast<int64_t>(d);
    return whole::yes;
}

// The record numbers an export gives: those of a file of up to 2^32 records.
constexpr int64_t most_number = UINT32_MAX;
const std::string record_number_range = "a whole number from 0 to " + std::to_string(most_number);

// A number beyond the range of a double, as the JSON reader saw it.
std::string too_large(const std::string& token, const record_field* f, bool number) {
    std::string what = token + " is out of range";
    if (number) return what + ": want " + record_number_range;
    if (f == nullptr || f->kind == field_kind::text) return what;
    return what + ": want " + number_range(*f);
}

// Builds one record from its named values: from raw when given, else from a
// zeroed record with the new-record defaults, and then each named field over it.
// A text is stored only when it differs from what the record holds, so that an
// unchanged export gives back every byte, those behind a text's NUL among them.
class record_builder {
public:
    explicit record_builder(const import_options& options) : options_(options) {}

    record_origin build(const json& o, unsigned char* rec) const {
        if (!o.is_object()) throw input_fault{"", "want an object with the record's fields"};
        record_origin origin;
        auto raw = o.find("raw");
        auto number = o.find("number");
        bool numbered = number != o.end() && !(number->is_string() && number->get_ref<const std::string&>().empty());
        // Built over a record not known yet: what this one holds is no guide.
        bool later = raw == o.end() && numbered && options_.file_later;
        if (raw != o.end()) {
            set_raw(*raw, rec);
            origin.has_raw = true;
            std::memcpy(origin.raw, rec, record_size);
        } else if (numbered && options_.file != nullptr && number_of(*number) < options_.file_records) {
            std::memcpy(rec, options_.file + size_t{number_of(*number)} * record_size, record_size);
            origin.from_file = true;
        } else {
            std::memset(rec, 0, record_size);
            set_new_record_defaults(rec, options_.stamp, options_.opus);
        }
        const json* deleted = nullptr;
        const bool was_deleted = is_deleted(rec);
        for (auto it = o.begin(); it != o.end(); ++it) {
            const std::string& key = it.key();
            // A new record's empty value is a cell left blank: the default stays
            // (today's stamp in last_on, so that the next mark-old spares it).
            bool blank = !origin.has_raw && it->is_string() && it->get_ref<const std::string&>().empty();
            if (key == "raw") continue;
            if (key == "number") {
                // Not the record's place (records go in the order given): what
                // the import compares with the file now.
                if (!blank) origin.number = number_of(*it);
                continue;
            }
            if (key == deleted_name) {
                if (blank) continue;
                if (!it->is_boolean()) throw input_fault{key, "want true or false"};
                deleted = &*it;
                continue;
            }
            const record_field* f = find_record_field(key);
            if (f == nullptr) throw input_fault{key, unknown_field_text()};
            if (blank) continue;
            if (f->kind != field_kind::text) {
                set_number(*f, *it, rec);
                continue;
            }
            // A value the record holds already is no change, and is judged by nothing.
            if (!it->is_string()) throw input_fault{f->name, "want a text"};
            text_stored done;
            if (auto fault = set_text_value(*f, it->get_ref<const std::string&>(), rec, later, &done))
                throw input_fault{fault->field, fault->what};
            if (done.unreadable_last_on) origin.unreadable_last_on = true;
        }
        // A new city wipes the mark in the city's last bytes; a row that leaves
        // deleted out leaves the record deleted, as every field it leaves out.
        if (deleted == nullptr && was_deleted)
            if (auto fault = keep_deletion_mark(rec)) throw input_fault{fault->field, fault->what};
        if (deleted != nullptr)
            if (auto fault = set_deleted_value(deleted->get<bool>(), rec, later)) throw input_fault{fault->field, fault->what};
        return origin;
    }

private:
    static uint32_t number_of(const json& v) {
        int64_t n = 0;
        whole w = whole_of(v, &n);
        if (w == whole::no) throw input_fault{"number", "want " + record_number_range};
        if (w == whole::beyond || n < 0 || n > most_number)
            throw input_fault{"number", out_of_range(v) + ": want " + record_number_range};
        return static_cast<uint32_t>(n);
    }

    // "123 is out of range", in the input's digits where the reader kept them.
    static std::string out_of_range(const json& v) {
        return v.is_number_integer() ? v.dump() + " is out of range" : "a whole number out of range";
    }

    static void set_raw(const json& v, unsigned char* rec) {
        if (!v.is_string()) throw input_fault{"raw", "want a text of 360 hexadecimal digits"};
        const std::string& hex = v.get_ref<const std::string&>();
        if (hex.size() != 2 * record_size)
            throw input_fault{"raw", std::to_string(hex.size()) + " characters, want 360 hexadecimal digits (180 bytes)"};
        for (size_t i = 0; i < record_size; ++i) {
            int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
            if (hi < 0 || lo < 0) throw input_fault{"raw", "not a hexadecimal digit at character " + std::to_string(2 * i + (hi < 0 ? 0 : 1))};
            rec[i] = static_cast<unsigned char>(hi * 16 + lo);
        }
    }

    static void set_number(const record_field& f, const json& v, unsigned char* rec) {
        std::string range = number_range(f);
        int64_t n = 0;
        whole w = whole_of(v, &n);
        if (w == whole::no) throw input_fault{f.name, "want " + range};
        if (w == whole::beyond || n < field_min(f) || n > field_max(f))
            throw input_fault{f.name, out_of_range(v) + ": want " + range};
        set_field_number(rec, f, static_cast<int32_t>(n));
    }

    const import_options& options_;
};

import_fault at(size_t record, size_t line, const input_fault& f) { return {line, record, f.field, f.what}; }

bool add_record(std::vector<unsigned char>& out, size_t count) {
    if (count >= max_records) return false;
    out.resize(out.size() + record_size);
    return true;
}

const input_fault too_many{"", "more than 65535 records: the editor and the BBS count records in 16 bits"};

// The records of a JSON export: an array of objects, read one object at a time
// so that a large file never stands in memory as a whole tree.
void import_json(std::string_view text, const record_builder& builder, import_result* result) {
    std::vector<unsigned char>& out = result->bytes;
    size_t count = 0;
    std::set<std::string> keys;  // of the record being read
    std::string key;             // the record's field being read
    try {
        // Every record is built as it is read; the array that remains is empty.
        json rest = json::parse(text, [&](int depth, json::parse_event_t event, json& parsed) {
            if (depth == 0 && (event == json::parse_event_t::object_start || event == json::parse_event_t::value))
                throw input_fault{"", "the export must be a JSON array of records"};
            if (depth == 2 && event == json::parse_event_t::key) {
                // The parser would keep the last of two values silently.
                key = parsed.get<std::string>();
                if (!keys.insert(key).second) throw input_fault{key, "named twice in the record"};
            }
            if (depth != 1) return true;
            if (event == json::parse_event_t::value || event == json::parse_event_t::array_start)
                throw input_fault{"", "want an object with the record's fields"};
            if (event == json::parse_event_t::object_start) {
                keys.clear();
                key.clear();
            }
            if (event != json::parse_event_t::object_end) return true;
            if (!add_record(out, count)) throw too_many;
            result->origins.push_back(builder.build(parsed, out.data() + count * record_size));
            ++count;
            key.clear();
            return false;  // built: the object is not kept
        });
        (void)rest;
    } catch (const input_fault& f) {
        result->fault = at(count, 0, f);
    } catch (const json::out_of_range& e) {
        // A number beyond a double (1e400): the reader stops at it.
        std::string what = e.what();
        size_t open = what.find('\''), close = what.rfind('\'');
        std::string token = open < close ? what.substr(open + 1, close - open - 1) : "a number";
        result->fault = at(count, 0, {key, too_large(token, find_record_field(key), key == "number")});
    } catch (const json::parse_error& e) {
        size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(
                                                                 std::min(e.byte, text.size())), '\n'));
        std::string what = e.what();
        size_t cut = what.find("syntax error");
        result->fault = at(count, line, {"", "malformed JSON: " + (cut == std::string::npos ? what : what.substr(cut))});
    } catch (const json::exception& e) {
        result->fault = at(count, 0, {key, std::string("unreadable JSON: ") + e.what()});
    }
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
// record. An empty raw cell means a record without raw. As a spreadsheet saves it,
// the header may end in empty cells, blank lines stand anywhere, booleans in any case.
void import_csv(std::string_view text, const record_builder& builder, import_result* result) {
    std::vector<unsigned char>& out = result->bytes;
    auto input_fault_at = [&](size_t line, const std::string& field, const std::string& what) {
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
    if (st == csv_status::end) return input_fault_at(0, "", "no header line");
    if (st == csv_status::malformed) return input_fault_at(line, "", std::string("the header: ") + error);
    const size_t header_line = line;
    if (header.size() == 1 && header[0].find('\t') != std::string::npos)
        return input_fault_at(header_line, "", "the cells are separated by tabs: want , or ; between them, as the export writes them");
    // A spreadsheet may add an empty column at the end: its cells are ignored.
    size_t named = header.size();
    while (named > 0 && header[named - 1].empty()) --named;
    for (size_t i = 0; i < named; ++i) {
        const std::string& h = header[i];
        if (h.empty()) return input_fault_at(header_line, "", "column " + std::to_string(i + 1) + " has no field name");
        if (h != "number" && h != "deleted" && h != "raw" && find_record_field(h) == nullptr)
            return input_fault_at(header_line, h, unknown_field_text());
        if (std::find(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(i), h) != header.begin() + static_cast<std::ptrdiff_t>(i))
            return input_fault_at(header_line, h, "named twice");
    }
    const auto raw_column = std::find(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(named), "raw") - header.begin();
    size_t count = 0;
    for (;;) {
        st = csv_read(r, cells, &error, &line);
        if (st == csv_status::end) return;
        // A blank line, or one of empty cells only (an editor's or a
        // spreadsheet's last lines), holds no record.
        if (st != csv_status::malformed && all_empty(cells)) continue;
        try {
            if (st == csv_status::malformed) throw input_fault{"", std::string("malformed line: ") + error};
            if (cells.size() < named || cells.size() > header.size())
                throw input_fault{"", "malformed line: " + std::to_string(cells.size()) + (cells.size() == 1 ? " cell" : " cells") + ", the header has " +
                                          std::to_string(header.size())};
            for (size_t i = named; i < cells.size(); ++i)
                if (!cells[i].empty())
                    throw input_fault{"", "a value in column " + std::to_string(i + 1) + ", which the header names no field for"};
            // Without raw the record is new, and an empty cell keeps its field's default.
            bool has_raw = static_cast<size_t>(raw_column) < named && !cells[static_cast<size_t>(raw_column)].empty();
            json o = json::object();
            for (size_t i = 0; i < named; ++i) {
                const std::string& h = header[i];
                const std::string& c = cells[i];
                const record_field* f = find_record_field(h);
                if (c.empty() && (!has_raw || h == "number")) continue;
                if (h == "raw") {
                    o[h] = c;
                } else if (h == "number") {
                    std::optional<int64_t> n = whole_number(c);
                    if (!n) throw input_fault{h, "want " + record_number_range};
                    // Said with the cell's own digits, not those of a value held at 64 bits.
                    if (*n < 0 || *n > most_number) throw input_fault{h, c + " is out of range: want " + record_number_range};
                    o[h] = *n;
                } else if (h == "deleted") {
                    std::optional<bool> truth = truth_value(c);
                    if (!truth) throw input_fault{h, "want true or false"};
                    o[h] = *truth;
                } else if (f->kind == field_kind::text) {
                    o[h] = c;
                } else {
                    int64_t n = 0;
                    if (auto fault = number_from_text(*f, c, &n)) throw input_fault{fault->field, fault->what};
                    o[h] = n;
                }
            }
            if (!add_record(out, count)) throw too_many;
            result->origins.push_back(builder.build(o, out.data() + count * record_size));
            result->origins.back().line = line;
        } catch (const input_fault& f) {
            result->fault = at(count, line, f);
            return;
        }
        ++count;
    }
}

}  // namespace

namespace {

size_t line_at(std::string_view text, size_t at) {
    return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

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
    if (!f.field.empty()) add("field " + f.field);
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
