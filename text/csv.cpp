// The CSV reader and writer. The reader looks at each byte once and never past
// the end of its text, whatever the text holds.
#include "csv.h"

csv_reader csv_open(std::string_view text) {
    csv_reader r{text.data(), text.data() + text.size()};
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) r.at += 3;
    return r;
}

namespace {

// A line end at p: CRLF or LF; its length, or 0.
size_t line_end(const char* p, const char* end) {
    if (p < end && *p == '\n') return 1;
    if (p + 1 < end && p[0] == '\r' && p[1] == '\n') return 2;
    return 0;
}

}  // namespace

csv_status csv_read(csv_reader& r, std::vector<std::string>& cells, const char** error, size_t* line) {
    cells.clear();
    *line = r.line;
    if (r.at >= r.end) return csv_status::end;
    auto malformed = [&](const char* what) {
        *error = what;
        *line = r.line;
        r.at = r.end;
        return csv_status::malformed;
    };
    for (;;) {
        std::string cell;
        if (r.at < r.end && *r.at == '"') {
            ++r.at;
            for (;;) {
                if (r.at >= r.end) return malformed("a quoted cell is not closed");
                char c = *r.at++;
                if (c == '"') {
                    if (r.at < r.end && *r.at == '"') {
                        cell += '"';
                        ++r.at;
                        continue;
                    }
                    break;
                }
                if (c == '\n') ++r.line;
                cell += c;
            }
            if (r.at < r.end && *r.at != r.separator && line_end(r.at, r.end) == 0)
                return malformed("text after a quoted cell's closing quote");
        } else {
            const char* start = r.at;
            while (r.at < r.end && *r.at != r.separator && line_end(r.at, r.end) == 0) {
                if (*r.at == '"') return malformed("a quote inside a cell that does not start with one");
                if (*r.at == '\r') return malformed("a carriage return without its line feed outside quotes");
                ++r.at;
            }
            cell.assign(start, r.at);
        }
        cells.push_back(std::move(cell));
        if (r.at >= r.end) return csv_status::record;
        if (*r.at == r.separator) {
            ++r.at;
            continue;
        }
        r.at += line_end(r.at, r.end);
        ++r.line;
        return csv_status::record;
    }
}

void csv_put_cell(std::string& out, std::string_view cell) {
    // A cell that starts with a byte order mark is quoted, or at the start of a
    // text the reader would take the mark for the text's own and drop it.
    bool mark = cell.substr(0, 3) == "\xEF\xBB\xBF";
    if (!mark && cell.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += cell;
        return;
    }
    out += '"';
    for (char c : cell) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void csv_put_record(std::string& out, const std::vector<std::string>& cells) {
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out += ',';
        csv_put_cell(out, cells[i]);
    }
    out += "\r\n";
}
