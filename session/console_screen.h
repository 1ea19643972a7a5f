// A model of the local console's 24x80 screen, kept from the bytes the program
// sends it (the cursor moves, colours and clears that the program itself uses),
// so that the console can be painted again from it without asking anyone above.
// Pure: it only reads bytes and writes bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class console_screen {
public:
    static constexpr int rows = 24, cols = 80;

    struct pen {
        int16_t fg = -1, bg = -1;  // colour index, -1 the terminal's own
        uint8_t attrs = 0;         // bold, dim, italic, underline, blink, reverse, hidden
        bool operator==(const pen&) const = default;
    };
    struct cell {
        unsigned char ch = ' ';  // the program's byte (code page 437 above 127)
        pen look;
    };

    console_screen() { clear(); }

    // Bytes as the program writes them; "\n" ends a line (the terminal adds CR).
    void feed(const unsigned char* bytes, size_t n);
    // The bytes that draw the whole screen as held, then put back the saved
    // cursor, the cursor and the pen. They begin with CAN, which ends any escape
    // sequence that the terminal may have been left in the middle of.
    std::string paint() const;

    const cell& at(int row, int col) const { return cells_[row - 1][col - 1]; }  // 1-based
    int cursor_row() const { return row_ + 1; }
    int cursor_col() const { return col_ + 1; }
    const pen& current_pen() const { return pen_; }

private:
    void clear();
    void put(unsigned char c);
    void line_feed();
    void csi(unsigned char final_byte);
    void sgr();
    int param(size_t i, int fallback) const;

    cell cells_[rows][cols];
    int row_ = 0, col_ = 0;
    bool wrap_pending_ = false;  // a character was written in the last column
    int saved_row_ = 0, saved_col_ = 0;
    pen pen_;
    enum class parse : uint8_t { ground, escape, csi } state_ = parse::ground;
    bool private_ = false;  // a CSI with a '?' (a mode the model does not keep)
    int params_[16] = {};
    size_t param_count_ = 0;
    bool param_started_ = false;
};
