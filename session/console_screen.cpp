// The console's screen model: an ANSI interpreter for the sequences the program
// sends (CUP, ED, EL, SGR, cursor save and restore, CR, LF, BS, TAB), and the
// painter that draws the screen again from it.
#include "console_screen.h"

#include <cstdio>

namespace {

// One bit for each attribute, so that a pen holds any mix of them in a single byte; sgr sets and
// clears the bits and append_sgr tests them.
constexpr uint8_t attr_bold = 1, attr_dim = 2, attr_italic = 4, attr_underline = 8, attr_blink = 16,
                  attr_reverse = 32, attr_hidden = 64;
constexpr unsigned char can = 0x18, sub = 0x1A, esc = 0x1B;

// What an erase leaves: blanks in the pen's background, as terminals erase.
console_screen::cell blank(const console_screen::pen& p) {
    // Only the background is taken from the pen: an erase under a bold or underlined pen leaves no
    // bold or underlined blanks.
    console_screen::cell c;
    c.look.bg = p.bg;
    return c;
}

// Starts from a reset, so the result does not depend on the look the terminal had before. Bold
// with foreground 12 on background 1 gives "ESC[0;1;94;41m": 12 is a bright colour, 90 + 12 - 8.
void append_sgr(std::string& out, const console_screen::pen& p) {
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
        // A negative index is the terminal's default colour, which the leading 0 has already
        // chosen.
        if (c < 0) continue;
        if (c < 8) std::snprintf(num, sizeof num, ";%d", (layer == 0 ? 30 : 40) + c);
        else if (c < 16) std::snprintf(num, sizeof num, ";%d", (layer == 0 ? 90 : 100) + c - 8);
        else std::snprintf(num, sizeof num, ";%d;5;%d", layer == 0 ? 38 : 48, c);
        out += num;
    }
    out += 'm';
}

// Takes row and column counted from 1, as the sequence does; callers add 1 to the model's indexes.
void append_goto(std::string& out, int row, int col) {
    char seq[32];
    std::snprintf(seq, sizeof seq, "\033[%d;%dH", row, col);
    out += seq;
}

}  // namespace

void console_screen::clear() {
    for (auto& r : cells_)
        for (auto& c : r) c = blank(pen_);
}

// Goes to column 0 as well, so a bare LF acts as CR LF. On the bottom row the cursor stays and the
// rows move up by one; the top row is lost and the new bottom row takes the pen's background.
void console_screen::line_feed() {
    wrap_pending_ = false;
    col_ = 0;
    if (row_ < rows - 1) {
        ++row_;
        return;
    }
    for (int r = 1; r < rows; ++r)
        for (int c = 0; c < cols; ++c) cells_[r - 1][c] = cells_[r][c];
    for (auto& c : cells_[rows - 1]) c = blank(pen_);
}

// A byte in the last column leaves the cursor there and only notes the wrap; the next printable
// byte carries it out. Without the delay, filling the bottom right cell would scroll the screen at
// once.
void console_screen::put(unsigned char c) {
    if (wrap_pending_) line_feed();
    cells_[row_][col_] = cell{c, pen_};
    if (col_ < cols - 1) ++col_;
    else wrap_pending_ = true;
}

// An absent parameter and a 0 both give the fallback, so "ESC[H" and "ESC[0;0H" both mean row 1,
// column 1.
int console_screen::param(size_t i, int fallback) const {
    return i < param_count_ && params_[i] > 0 ? params_[i] : fallback;
}

void console_screen::sgr() {
    // "ESC[m" without parameters is a reset, the same as "ESC[0m".
    if (param_count_ == 0) param_count_ = 1, params_[0] = 0;
    for (size_t i = 0; i < param_count_; ++i) {
        int v = params_[i];
        if (v == 0) pen_ = pen{};
        else if (v == 1) pen_.attrs |= attr_bold;
        else if (v == 2) pen_.attrs |= attr_dim;
        else if (v == 3) pen_.attrs |= attr_italic;
        else if (v == 4) pen_.attrs |= attr_underline;
        else if (v == 5 || v == 6) pen_.attrs |= attr_blink;
        else if (v == 7) pen_.attrs |= attr_reverse;
        else if (v == 8) pen_.attrs |= attr_hidden;
        else if (v == 22) pen_.attrs &= static_cast<uint8_t>(~(attr_bold | attr_dim));
        else if (v == 23) pen_.attrs &= static_cast<uint8_t>(~attr_italic);
        else if (v == 24) pen_.attrs &= static_cast<uint8_t>(~attr_underline);
        else if (v == 25) pen_.attrs &= static_cast<uint8_t>(~attr_blink);
        else if (v == 27) pen_.attrs &= static_cast<uint8_t>(~attr_reverse);
        else if (v == 28) pen_.attrs &= static_cast<uint8_t>(~attr_hidden);
        else if (v >= 30 && v <= 37) pen_.fg = static_cast<int16_t>(v - 30);
        else if (v == 39) pen_.fg = -1;
        else if (v >= 40 && v <= 47) pen_.bg = static_cast<int16_t>(v - 40);
        else if (v == 49) pen_.bg = -1;
        else if (v >= 90 && v <= 97) pen_.fg = static_cast<int16_t>(v - 90 + 8);
        else if (v >= 100 && v <= 107) pen_.bg = static_cast<int16_t>(v - 100 + 8);
        else if ((v == 38 || v == 48) && i + 1 < param_count_) {
            // 256 colours keep their index; a direct colour is passed over.
            int16_t& layer = v == 38 ? pen_.fg : pen_.bg;
            if (params_[i + 1] == 5 && i + 2 < param_count_) layer = static_cast<int16_t>(params_[i + 2] & 0xFF);
            // Steps over the colour's own parameters, which would otherwise be read as attributes:
            // in "38;5;1" the 5 would turn blink on and the 1 bold. The loop's ++i passes the 38
            // or 48 itself.
            i += params_[i + 1] == 5 ? 2 : (params_[i + 1] == 2 ? 4 : 1);
        }
    }
}

void console_screen::csi(unsigned char f) {
    // Private sequences such as "ESC[?25h" change nothing in the model.
    if (private_) return;
    wrap_pending_ = false;
    switch (f) {
        case 'H': case 'f':
            // param gives at least 1 here, so the indexes cannot be negative and only the upper
            // bound needs a check.
            row_ = param(0, 1) - 1;
            col_ = param(1, 1) - 1;
            if (row_ >= rows) row_ = rows - 1;
            if (col_ >= cols) col_ = cols - 1;
            break;
        case 'A': row_ = row_ - param(0, 1) < 0 ? 0 : row_ - param(0, 1); break;
        case 'B': row_ = row_ + param(0, 1) >= rows ? rows - 1 : row_ + param(0, 1); break;
        case 'C': col_ = col_ + param(0, 1) >= cols ? cols - 1 : col_ + param(0, 1); break;
        case 'D': col_ = col_ - param(0, 1) < 0 ? 0 : col_ - param(0, 1); break;
        case 'J': {
            int mode = param_count_ > 0 ? params_[0] : 0;
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) {
                    // The cursor's cell belongs to "after"; mode 1 adds it separately, so both
                    // partial erases include it. The cursor itself does not move.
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
        case 'm': sgr(); break;
        // Only the position is saved; the pen stays as it is on restore.
        case 's': saved_row_ = row_, saved_col_ = col_; break;
        case 'u': row_ = saved_row_, col_ = saved_col_; break;
        default: break;
    }
}

// The parse state lives in the object, so a sequence may be split between two calls.
void console_screen::feed(const unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = bytes[i];
        if (b == can || b == sub) {
            state_ = parse::ground;
            continue;
        }
        if (b == esc) {
            state_ = parse::escape;
            continue;
        }
        if (state_ == parse::escape) {
            if (b == '[') {
                state_ = parse::csi;
                private_ = false;
                param_count_ = 0;
                param_started_ = false;
            } else if (b >= 0x20 && b < 0x30) {
                // An intermediate byte: the sequence goes on.
            } else {
                // A two-byte sequence ends here and has no effect.
                state_ = parse::ground;
            }
            continue;
        }
        if (state_ == parse::csi) {
            if (b >= '0' && b <= '9') {
                if (!param_started_) {
                    if (param_count_ < 16) params_[param_count_++] = 0;
                    param_started_ = true;
                }
                int& p = params_[param_count_ - 1];
                // Stops growing at five digits, at most 99999, so a long run of digits cannot
                // overflow the int.
                if (p < 10000) p = p * 10 + (b - '0');
            } else if (b == ';') {
                // An empty parameter counts as 0: "ESC[;5H" stores 0 and 5, which is row 1, column
                // 5.
                if (!param_started_ && param_count_ < 16) params_[param_count_++] = 0;
                param_started_ = false;
            } else if (b >= 0x3C && b <= 0x3F) {
                private_ = true;
            } else if (b >= 0x40 && b <= 0x7E) {
                state_ = parse::ground;
                csi(b);
            } else if (b < 0x20 || b > 0x7E) {
                state_ = parse::ground;  // not a sequence after all
            }
            continue;
        }
        switch (b) {
            case '\r': col_ = 0, wrap_pending_ = false; break;
            case '\n': line_feed(); break;
            case '\b':
                if (col_ > 0) --col_;
                wrap_pending_ = false;
                break;
            case '\t':
                // Moves to the next multiple of 8, from column 10 to 16, and leaves the cells it
                // passes unchanged.
                col_ = (col_ / 8 + 1) * 8;
                if (col_ >= cols) col_ = cols - 1;
                break;
            default:
                if (b >= 32 && b != 127) put(b);
                break;
        }
    }
}

// Begins with CAN, which ends any sequence the terminal was left inside. Each row is addressed on
// its own, so the painting does not rely on wrapping.
std::string console_screen::paint() const {
    std::string out = "\x18";
    pen shown;
    append_sgr(out, shown);
    for (int r = 0; r < rows; ++r) {
        append_goto(out, r + 1, 1);
        for (int c = 0; c < cols; ++c) {
            const cell& x = cells_[r][c];
            // A new SGR goes out only where the look changes, which keeps the painting short.
            if (!(x.look == shown)) {
                shown = x.look;
                append_sgr(out, shown);
            }
            out += static_cast<char>(x.ch);
        }
    }
    // The terminal's saved position can be set only by going there and saving, so this must come
    // before the move to the real cursor.
    append_goto(out, saved_row_ + 1, saved_col_ + 1);
    out += "\033[s";
    append_goto(out, row_ + 1, col_ + 1);
    // The pen comes last, so that text sent afterwards goes on in the current colours and not in
    // those of the last cell.
    append_sgr(out, pen_);
    return out;
}
