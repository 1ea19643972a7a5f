// The one model of a 24x80 screen: what a terminal shows after the bytes the
// program sent it (cells of character and pen, the cursor, the pen, the saved
// cursor), kept by feed(), painted whole by paint(), and the difference between
// two screens as the fewest bytes (update_bytes) in the sequences the program
// already sends: ESC[r;cH, SGR numbers 0 1 4 5 7 8 30-37 40-47, plain text,
// CR, LF, ESC[s where the program saved the cursor, ESC[2J.
// exact() says whether the model knows the screen cell for cell: a sequence or
// number it cannot keep exactly makes it false until a clear screen under a
// known pen makes it whole again. Pure: it only reads bytes and writes bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class screen_model {
public:
    static constexpr int rows = 24, cols = 80;

    // How a line feed moves: the console's output processing (ONLCR) makes
    // "\n" a CR LF; the caller's line takes it as it is, down one row only.
    enum class newline : uint8_t { cr_lf, lf };

    struct pen {
        int16_t fg = -1, bg = -1;  // colour index, -1 the terminal's own
        uint8_t attrs = 0;         // the attr_* bits
        bool operator==(const pen&) const = default;
    };
    static constexpr uint8_t attr_bold = 1, attr_dim = 2, attr_italic = 4, attr_underline = 8, attr_blink = 16,
                             attr_reverse = 32, attr_hidden = 64;
    struct cell {
        unsigned char ch = ' ';  // the program's byte (code page 437 above 127)
        pen look;
        bool operator==(const cell&) const = default;
    };

    explicit screen_model(newline nl = newline::cr_lf) : newline_(nl) { erase_all(); }

    // Bytes as the program writes them; a byte at a time works as well as many.
    void feed(const unsigned char* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) feed(bytes[i]);
    }
    void feed(std::string_view bytes) { feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()); }
    void feed(unsigned char b);

    // The screen is no longer known (output went around the model, the start
    // of a run): cells, cursor and pen alike, until bytes make them known.
    void set_unknown();

    // True when cells, cursor and pen are all known and no sequence is half
    // read: a terminal that was fed the same bytes shows exactly this.
    bool exact() const { return cells_known_ && cursor_known_ && pen_known_ && state_ == parse::ground; }
    bool cells_known() const { return cells_known_; }
    bool cursor_known() const { return cursor_known_; }
    bool pen_known() const { return pen_known_; }
    // An escape sequence has begun and not ended.
    bool mid_sequence() const { return state_ != parse::ground; }

    // The bytes that draw the whole screen as held, then put back the saved
    // cursor, the cursor and the pen. They begin with CAN, which ends any escape
    // sequence that the terminal may have been left in the middle of.
    std::string paint() const;
    // The bytes that draw one row as held on a row that is blank, from column 1
    // through its last character (and up to the cursor when it stands there),
    // then put back the cursor and the pen: a prompt shown again as it was.
    std::string paint_row(int row) const;

    const cell& at(int row, int col) const { return cells_[row - 1][col - 1]; }  // 1-based
    int cursor_row() const { return row_ + 1; }
    int cursor_col() const { return col_ + 1; }
    // A character went into column 80 and the cursor stays on it: the next one
    // wraps to the next line first.
    bool wrap_pending() const { return wrap_pending_; }
    int saved_row() const { return saved_row_ + 1; }
    int saved_col() const { return saved_col_ + 1; }
    bool saved_known() const { return saved_known_; }
    const pen& current_pen() const { return pen_; }

private:
    void erase_all();
    void put(unsigned char c);
    void line_feed();
    void csi(unsigned char final_byte);
    void sgr();
    int param(size_t i, int fallback) const;
    void lose_all();

    cell cells_[rows][cols];
    int row_ = 0, col_ = 0;
    bool wrap_pending_ = false;
    int saved_row_ = 0, saved_col_ = 0;
    pen pen_, saved_pen_;
    newline newline_;
    bool cells_known_ = true, cursor_known_ = true, pen_known_ = true;
    bool saved_known_ = true, saved_pen_known_ = true;
    enum class parse : uint8_t { ground, escape, csi } state_ = parse::ground;
    bool odd_sequence_ = false;  // a CSI with a private or intermediate byte, or too many numbers
    int params_[16] = {};
    size_t param_count_ = 0;
    bool param_started_ = false;
};

// The bytes after which a terminal that shows `has` shows `wants`: every cell,
// the cursor (a pending wrap included), the saved cursor and the pen of `wants`.
// Cursor moves are chosen shortest (a CUP, CR, CR LF, or plain text over cells
// that already hold the right character and pen); colours change only where the
// pen changes, from 0 when an attribute must go. The diff's own text never
// makes the terminal wrap or scroll, and row 24 column 80 is written only when
// it differs. A `has` whose cells are unknown is cleared first; `wants` must be
// exact (a screen that is not cannot be drawn: send its bytes instead).
std::string update_bytes(const screen_model& has, const screen_model& wants);
