// The screen model: an ANSI interpreter that knows which of its effects every
// terminal shares (and turns inexact on the rest), the painter that draws the
// screen again, and the diff between two screens.
#include "screen_model.h"

#include <cstdio>

namespace {

using pen = screen_model::pen;
using cell = screen_model::cell;
constexpr uint8_t attr_bold = screen_model::attr_bold, attr_dim = screen_model::attr_dim,
                  attr_italic = screen_model::attr_italic, attr_underline = screen_model::attr_underline,
                  attr_blink = screen_model::attr_blink, attr_reverse = screen_model::attr_reverse,
                  attr_hidden = screen_model::attr_hidden;
constexpr unsigned char can = 0x18, sub = 0x1A, esc = 0x1B;
constexpr int last_col = screen_model::cols - 1;

// An erase leaves blanks in the whole pen (as libvterm keeps them); terminals
// that keep only the background look the same unless the pen underlines or
// reverses, and then the model cannot know.
cell blank(const pen& p) { return cell{' ', p}; }
bool erase_is_plain(const pen& p) { return (p.attrs & (attr_underline | attr_reverse)) == 0; }

void append_number(std::string& out, int n) {
    char num[12];
    int len = std::snprintf(num, sizeof num, "%d", n);
    out.append(num, static_cast<size_t>(len));
}

void append_goto(std::string& out, int row, int col) {  // 1-based
    out += "\033[";
    append_number(out, row);
    out += ';';
    append_number(out, col);
    out += 'H';
}

// The painting's colour: every pen the interpreter keeps, from 0.
void append_paint_sgr(std::string& out, const pen& p) {
    out += "\033[0";
    static const struct { uint8_t bit; const char* code; } attrs[] = {
        {attr_bold, ";1"}, {attr_dim, ";2"}, {attr_italic, ";3"}, {attr_underline, ";4"},
        {attr_blink, ";5"}, {attr_reverse, ";7"}, {attr_hidden, ";8"},
    };
    for (const auto& a : attrs)
        if (p.attrs & a.bit) out += a.code;
    char num[16];
    for (int layer = 0; layer < 2; ++layer) {
        int c = layer == 0 ? p.fg : p.bg;
        if (c < 0) continue;
        if (c < 8) std::snprintf(num, sizeof num, ";%d", (layer == 0 ? 30 : 40) + c);
        else if (c < 16) std::snprintf(num, sizeof num, ";%d", (layer == 0 ? 90 : 100) + c - 8);
        else std::snprintf(num, sizeof num, ";%d;5;%d", layer == 0 ? 38 : 48, c);
        out += num;
    }
    out += 'm';
}

}  // namespace

// ---- The interpreter ----------------------------------------------------------------

void screen_model::erase_all() {
    for (auto& r : cells_)
        for (auto& c : r) c = blank(pen_);
}

void screen_model::lose_all() {
    cells_known_ = cursor_known_ = pen_known_ = saved_known_ = saved_pen_known_ = false;
}

void screen_model::set_unknown() {
    lose_all();
    state_ = parse::ground;
}

void screen_model::line_feed() {
    wrap_pending_ = false;
    if (row_ < rows - 1) {
        ++row_;
        return;
    }
    for (int r = 1; r < rows; ++r)
        for (int c = 0; c < cols; ++c) cells_[r - 1][c] = cells_[r][c];
    for (auto& c : cells_[rows - 1]) c = blank(pen_);
    if (!pen_known_ || !erase_is_plain(pen_)) cells_known_ = false;
}

void screen_model::put(unsigned char c) {
    if (wrap_pending_) {
        col_ = 0;
        line_feed();
    }
    if (!pen_known_ || !cursor_known_) cells_known_ = false;
    cells_[row_][col_] = cell{c, pen_};
    if (col_ < cols - 1) ++col_;
    else wrap_pending_ = true;
}

int screen_model::param(size_t i, int fallback) const {
    return i < param_count_ && params_[i] > 0 ? params_[i] : fallback;
}

void screen_model::sgr() {
    if (param_count_ == 0) param_count_ = 1, params_[0] = 0;
    for (size_t i = 0; i < param_count_; ++i) {
        int v = params_[i];
        // The numbers the program's colour table holds are kept exactly; the
        // rest are kept as well as may be (for painting) but leave the pen unsure.
        if (v == 0) pen_ = pen{}, pen_known_ = true;
        else if (v == 1) pen_.attrs |= attr_bold;
        else if (v == 4) pen_.attrs |= attr_underline;
        else if (v == 5) pen_.attrs |= attr_blink;
        else if (v == 7) pen_.attrs |= attr_reverse;
        else if (v == 8) pen_.attrs |= attr_hidden;
        else if (v >= 30 && v <= 37) pen_.fg = static_cast<int16_t>(v - 30);
        else if (v >= 40 && v <= 47) pen_.bg = static_cast<int16_t>(v - 40);
        else {
            pen_known_ = false;
            if (v == 2) pen_.attrs |= attr_dim;
            else if (v == 3) pen_.attrs |= attr_italic;
            else if (v == 6) pen_.attrs |= attr_blink;
            else if (v == 22) pen_.attrs &= static_cast<uint8_t>(~(attr_bold | attr_dim));
            else if (v == 23) pen_.attrs &= static_cast<uint8_t>(~attr_italic);
            else if (v == 24) pen_.attrs &= static_cast<uint8_t>(~attr_underline);
            else if (v == 25) pen_.attrs &= static_cast<uint8_t>(~attr_blink);
            else if (v == 27) pen_.attrs &= static_cast<uint8_t>(~attr_reverse);
            else if (v == 28) pen_.attrs &= static_cast<uint8_t>(~attr_hidden);
            else if (v == 39) pen_.fg = -1;
            else if (v == 49) pen_.bg = -1;
            else if (v >= 90 && v <= 97) pen_.fg = static_cast<int16_t>(v - 90 + 8);
            else if (v >= 100 && v <= 107) pen_.bg = static_cast<int16_t>(v - 100 + 8);
            else if ((v == 38 || v == 48) && i + 1 < param_count_) {
                // 256 colours keep their index; a direct colour is passed over.
                int16_t& layer = v == 38 ? pen_.fg : pen_.bg;
                if (params_[i + 1] == 5 && i + 2 < param_count_) layer = static_cast<int16_t>(params_[i + 2] & 0xFF);
                i += params_[i + 1] == 5 ? 2 : (params_[i + 1] == 2 ? 4 : 1);
            }
        }
    }
}

void screen_model::csi(unsigned char f) {
    if (odd_sequence_) {
        lose_all();
        return;
    }
    switch (f) {
        case 'H': case 'f':
            wrap_pending_ = false;
            row_ = param(0, 1) - 1;
            col_ = param(1, 1) - 1;
            if (row_ >= rows) row_ = rows - 1;
            if (col_ >= cols) col_ = cols - 1;
            cursor_known_ = true;
            return;
        case 'm':
            sgr();  // a pending wrap stays pending
            return;
        case 's':
            saved_row_ = row_, saved_col_ = col_;
            saved_pen_ = pen_;
            saved_known_ = cursor_known_;
            saved_pen_known_ = pen_known_;
            return;
        case 'u':
            wrap_pending_ = false;
            row_ = saved_row_, col_ = saved_col_;
            cursor_known_ = saved_known_;
            // Some terminals put back the pen of the save as well.
            if (!saved_pen_known_ || !(saved_pen_ == pen_)) pen_known_ = false;
            return;
        case 'J':
            if (param_count_ <= 1 && param(0, 0) == 2) {
                erase_all();
                cells_known_ = pen_known_ && erase_is_plain(pen_);
                // Whether a clear ends a pending wrap differs between terminals.
                if (wrap_pending_) cursor_known_ = false;
                return;
            }
            break;
        default:
            break;
    }
    // Not among the program's own sequences: kept as a terminal would, for the
    // painting, but what every terminal shows after it is no longer known.
    lose_all();
    wrap_pending_ = false;
    switch (f) {
        case 'A': row_ = row_ - param(0, 1) < 0 ? 0 : row_ - param(0, 1); break;
        case 'B': row_ = row_ + param(0, 1) >= rows ? rows - 1 : row_ + param(0, 1); break;
        case 'C': col_ = col_ + param(0, 1) >= cols ? cols - 1 : col_ + param(0, 1); break;
        case 'D': col_ = col_ - param(0, 1) < 0 ? 0 : col_ - param(0, 1); break;
        case 'J': {
            int mode = param_count_ > 0 ? params_[0] : 0;
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) {
                    bool before = r < row_ || (r == row_ && c < col_);
                    bool after = r > row_ || (r == row_ && c >= col_);
                    if (mode >= 2 || (mode == 0 && after) || (mode == 1 && (before || (r == row_ && c == col_))))
                        cells_[r][c] = blank(pen_);
                }
            break;
        }
        case 'K': {
            int mode = param_count_ > 0 ? params_[0] : 0;
            for (int c = 0; c < cols; ++c)
                if (mode >= 2 || (mode == 0 && c >= col_) || (mode == 1 && c <= col_)) cells_[row_][c] = blank(pen_);
            break;
        }
        default: break;
    }
}

void screen_model::feed(unsigned char b) {
    if (b == can || b == sub) {
        // Ends a sequence; what the cut sequence or a lone SUB shows varies.
        if (state_ != parse::ground || b == sub) lose_all();
        state_ = parse::ground;
        return;
    }
    if (b == esc) {
        state_ = parse::escape;
        return;
    }
    if (state_ == parse::escape) {
        if (b == '[') {
            state_ = parse::csi;
            odd_sequence_ = false;
            param_count_ = 0;
            param_started_ = false;
        } else if (b >= 0x20 && b < 0x30) {
            // An intermediate byte: the sequence goes on.
        } else {
            state_ = parse::ground;
            lose_all();
        }
        return;
    }
    if (state_ == parse::csi) {
        if (b >= '0' && b <= '9') {
            if (!param_started_) {
                if (param_count_ < 16) params_[param_count_++] = 0;
                else odd_sequence_ = true;
                param_started_ = true;
            }
            int& p = params_[param_count_ - 1];
            if (p < 10000) p = p * 10 + (b - '0');
        } else if (b == ';') {
            if (!param_started_) {
                if (param_count_ < 16) params_[param_count_++] = 0;
                else odd_sequence_ = true;
            }
            param_started_ = false;
        } else if (b >= 0x3A && b <= 0x3F) {
            odd_sequence_ = true;  // a private mode or a sub-parameter
        } else if (b >= 0x20 && b < 0x30) {
            odd_sequence_ = true;  // an intermediate byte
        } else if (b >= 0x40 && b <= 0x7E) {
            state_ = parse::ground;
            csi(b);
        } else {
            state_ = parse::ground;  // not a sequence after all
            lose_all();
        }
        return;
    }
    switch (b) {
        case '\r': col_ = 0, wrap_pending_ = false; break;
        case '\n':
            if (newline_ == newline::cr_lf) {
                col_ = 0;
            } else if (wrap_pending_) {
                // After column 80 terminals differ; libvterm keeps the wrap
                // waiting where the feed scrolls.
                cursor_known_ = false;
                if (row_ == rows - 1) {
                    line_feed();
                    wrap_pending_ = true;
                    break;
                }
            }
            line_feed();
            break;
        case '\b':
            if (col_ > 0) --col_;
            wrap_pending_ = false;
            break;
        case '\t':
            if (wrap_pending_) cursor_known_ = false;
            col_ = (col_ / 8 + 1) * 8;
            if (col_ >= cols) col_ = cols - 1;
            break;
        case 0: case 7: case 127: break;
        default:
            if (b >= 32) put(b);
            else lose_all();  // a control the program never sends: charsets, form feeds
            break;
    }
}

std::string screen_model::paint() const {
    std::string out = "\x18";
    out.reserve(rows * cols + 400);
    pen shown;
    append_paint_sgr(out, shown);
    for (int r = 0; r < rows; ++r) {
        append_goto(out, r + 1, 1);
        for (int c = 0; c < cols; ++c) {
            const cell& x = cells_[r][c];
            if (!(x.look == shown)) {
                shown = x.look;
                append_paint_sgr(out, shown);
            }
            out += static_cast<char>(x.ch);
        }
    }
    append_goto(out, saved_row_ + 1, saved_col_ + 1);
    out += "\033[s";
    append_goto(out, row_ + 1, col_ + 1);
    append_paint_sgr(out, pen_);
    return out;
}

std::string screen_model::paint_row(int row) const {
    std::string out;
    append_goto(out, row, 1);
    const cell* line = cells_[row - 1];
    int end = cols;
    while (end > 0 && line[end - 1].ch == ' ') --end;
    const bool cursor_on_row = row_ == row - 1;
    if (cursor_on_row && col_ > end) end = col_;
    pen shown;
    bool pen_sent = false;
    for (int c = 0; c < end; ++c) {
        if (!pen_sent || !(line[c].look == shown)) {
            shown = line[c].look;
            append_paint_sgr(out, shown);
            pen_sent = true;
        }
        out += static_cast<char>(line[c].ch);
    }
    // Where the cells written leave the terminal's cursor, no move is needed.
    bool there = cursor_on_row && (wrap_pending_ ? end == cols && col_ == cols - 1 : col_ == end && end < cols);
    if (!there) append_goto(out, row_ + 1, col_ + 1);
    if (!pen_sent || !(shown == pen_)) append_paint_sgr(out, pen_);
    return out;
}

// ---- The diff ------------------------------------------------------------------------

namespace {

// The SGR numbers of a pen's attributes, in the painting's order.
constexpr struct { uint8_t bit; char code; } diff_attrs[] = {
    {attr_bold, '1'}, {attr_underline, '4'}, {attr_blink, '5'}, {attr_reverse, '7'}, {attr_hidden, '8'},
};

// The shortest SGR that makes `to` the pen, from `from` (unsure: from 0):
// numbers only add, so an attribute that must go, or a colour that must
// become the terminal's own, takes the form that starts from 0.
struct sgr_text {
    char text[32];
    int length = 0;
};

sgr_text sgr_change(const pen& from, bool from_sure, const pen& to) {
    sgr_text s;
    if (from_sure && from == to) return s;
    bool adds_only = from_sure && (from.attrs & ~to.attrs) == 0 && (to.fg >= 0 || from.fg < 0) &&
                     (to.bg >= 0 || from.bg < 0);
    // Reset form: "ESC[0" and every part of `to`; adding form: the parts that change.
    auto build = [&](bool reset, sgr_text& t) {
        char* p = t.text;
        *p++ = '\033', *p++ = '[';
        bool first = true;
        auto number = [&](int n) {
            if (!first) *p++ = ';';
            first = false;
            if (n >= 10) *p++ = static_cast<char>('0' + n / 10);
            *p++ = static_cast<char>('0' + n % 10);
        };
        if (reset) number(0);
        for (const auto& a : diff_attrs)
            if ((to.attrs & a.bit) && (reset || !(from.attrs & a.bit))) number(a.code - '0');
        if (to.fg >= 0 && (reset || to.fg != from.fg)) number(30 + (to.fg & 7));
        if (to.bg >= 0 && (reset || to.bg != from.bg)) number(40 + (to.bg & 7));
        *p++ = 'm';
        t.length = static_cast<int>(p - t.text);
    };
    build(true, s);
    if (adds_only) {
        sgr_text add;
        build(false, add);
        if (add.length < s.length) return add;
    }
    return s;
}

int digits(int n) { return n >= 10 ? 2 : 1; }
int goto_length(int row, int col) { return 4 + digits(row + 1) + digits(col + 1); }  // 0-based

// The terminal as the bytes so far leave it. The cursor is sure only where
// every terminal agrees: after a character in column 80 some have wrapped
// already and some wait, so only a CUP moves it from there.
struct terminal_view {
    std::string out;
    int row = 0, col = 0;
    bool cursor_sure = false;
    pen look;
    bool pen_sure = false;
    int written_row = -1, written_col = -1;  // the last cell written, until the cursor moves

    void set_pen(const pen& to) {
        if (pen_sure && look == to) return;
        sgr_text s = sgr_change(look, pen_sure, to);
        out.append(s.text, static_cast<size_t>(s.length));
        look = to;
        pen_sure = true;
    }
    void write(int r, int c, const cell& x) {
        set_pen(x.look);
        out += static_cast<char>(x.ch);
        written_row = r, written_col = c;
        if (c < last_col) col = c + 1;
        else cursor_sure = false;
    }
};

// The cheapest way from where the view stands to (r, c) with the pen next_pen,
// over cells that show `wants` already (everything before (r, c) in the order
// the diff writes, and every unchanged cell): a CUP, or plain text over the
// cells between, after a CR or CR LFs when that is shorter. With no pen
// given, the pen it leaves does not matter.
void move_to(terminal_view& v, const screen_model& wants, int r, int c, const pen* next_pen) {
    if (v.cursor_sure && v.row == r && v.col == c) {
        if (next_pen != nullptr) v.set_pen(*next_pen);
        return;
    }
    // Without a pen wanted, any pen the move leaves will do.
    auto pen_cost = [&](const pen& from, bool sure) {
        return next_pen == nullptr ? 0 : sgr_change(from, sure, *next_pen).length;
    };
    int best = goto_length(r, c) + pen_cost(v.look, v.pen_sure);
    enum { by_goto, by_text, by_cr, by_lines } how = by_goto;
    // Text over cols [from, c) of row r, starting with `lead` bytes of CR/LF.
    auto text_cost = [&](int from, int lead) {
        int cost = lead;
        pen p = v.look;
        bool sure = v.pen_sure;
        for (int k = from; k < c && cost < best; ++k) {
            const pen& q = wants.at(r + 1, k + 1).look;
            cost += sgr_change(p, sure, q).length + 1;
            p = q, sure = true;
        }
        if (cost < best) cost += pen_cost(p, sure);
        return cost;
    };
    if (v.cursor_sure) {
        if (v.row == r && v.col < c) {
            int t = text_cost(v.col, 0);
            if (t < best) best = t, how = by_text;
        }
        if (v.row == r && c < v.col) {
            int t = text_cost(0, 1);
            if (t < best) best = t, how = by_cr;
        }
        // Line feeds only from rows above 24: the diff never scrolls.
        if (v.row < r) {
            int t = text_cost(0, 2 * (r - v.row));
            if (t < best) best = t, how = by_lines;
        }
    }
    int from = 0;
    switch (how) {
        case by_goto:
            append_goto(v.out, r + 1, c + 1);
            break;
        case by_text:
            from = v.col;
            break;
        case by_cr:
            v.out += '\r';
            break;
        case by_lines:
            for (int k = v.row; k < r; ++k) v.out += "\r\n";
            break;
    }
    if (how != by_goto)
        for (int k = from; k < c; ++k) v.write(r, k, wants.at(r + 1, k + 1));
    if (next_pen != nullptr) v.set_pen(*next_pen);
    v.row = r, v.col = c;
    v.cursor_sure = true;
    v.written_row = v.written_col = -1;
}

// The pen a clear should leave: the commonest of the blanks `wants` shows.
pen clearing_pen(const screen_model& wants) {
    struct count { pen p; int n; };
    count seen[8];
    int kinds = 0;
    for (int r = 1; r <= screen_model::rows; ++r)
        for (int c = 1; c <= screen_model::cols; ++c) {
            const cell& x = wants.at(r, c);
            if (x.ch != ' ' || !erase_is_plain(x.look)) continue;
            int k = 0;
            while (k < kinds && !(seen[k].p == x.look)) ++k;
            if (k == kinds) {
                if (kinds == 8) continue;
                seen[kinds++] = {x.look, 0};
            }
            ++seen[k].n;
        }
    pen best;
    int most = 0;
    for (int k = 0; k < kinds; ++k)
        if (seen[k].n > most) best = seen[k].p, most = seen[k].n;
    return best;
}

}  // namespace

std::string update_bytes(const screen_model& has, const screen_model& wants) {
    terminal_view v;
    v.out.reserve(1024);
    v.row = has.cursor_row() - 1, v.col = has.cursor_col() - 1;
    v.cursor_sure = has.cursor_known() && !has.wrap_pending();
    v.look = has.current_pen();
    v.pen_sure = has.pen_known();
    // A terminal in the middle of a sequence: CAN ends it.
    if (has.mid_sequence()) v.out += '\x18';
    // A pending wrap waits on the cell written last.
    if (has.cursor_known() && has.wrap_pending()) v.written_row = v.row, v.written_col = v.col;

    // Cells the terminal may show anything in: cleared first, in the pen of
    // most of the blanks wanted.
    bool cleared = !has.cells_known();
    cell blank_cell;
    if (cleared) {
        blank_cell = blank(clearing_pen(wants));
        v.set_pen(blank_cell.look);
        v.out += "\033[2J";
        if (has.wrap_pending()) v.cursor_sure = false, v.written_row = v.written_col = -1;
    }

    for (int r = 0; r < screen_model::rows; ++r)
        for (int c = 0; c < screen_model::cols; ++c) {
            const cell& want = wants.at(r + 1, c + 1);
            if (want == (cleared ? blank_cell : has.at(r + 1, c + 1))) continue;
            move_to(v, wants, r, c, &want.look);
            v.write(r, c, want);
        }

    // The place the program saved, where it saved one since.
    if (wants.saved_known() &&
        (!has.saved_known() || has.saved_row() != wants.saved_row() || has.saved_col() != wants.saved_col())) {
        move_to(v, wants, wants.saved_row() - 1, wants.saved_col() - 1, nullptr);
        v.out += "\033[s";
    }

    int wr = wants.cursor_row() - 1, wc = wants.cursor_col() - 1;
    if (wants.wrap_pending()) {
        // A character in column 80 as the last thing, as the program left it,
        // so that the next one wraps as it would have.
        if (v.written_row != wr || v.written_col != last_col) {
            const cell& x = wants.at(wr + 1, last_col + 1);
            move_to(v, wants, wr, last_col, &x.look);
            v.write(wr, last_col, x);
        }
        v.set_pen(wants.current_pen());
    } else {
        move_to(v, wants, wr, wc, &wants.current_pen());
    }
    return std::move(v.out);
}
