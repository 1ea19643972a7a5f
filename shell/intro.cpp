// The introduction screen: the name as a large banner, the title, the notice and
// the request for a contribution, then a pause of three seconds.
#include <cstddef>

#include "session/terminal.h"
#include "shell.h"
#include "state/state.h"

namespace {

// The banner as drawn: every '#' becomes a medium shade (0xB1), and the blank
// right after each run of them its light-shade shadow (0xB0).
constexpr const char* banner[] = {
    "######   ####   ##      ##  ##   ####   #####   ######  ##  ##",
    "  ##    ##  ##  ##      ##  ##  ##  ##  ##  ##    ##    ### ##",
    "  ##    ##  ##  ##      ##  ##  ##  ##  ##  ##    ##    ######",
    "  ##    ######  ##      ##  ##  ##  ##  #####     ##    ## ###",
    "  ##    ##  ##  ##      ##  ##  ##  ##  ## ##     ##    ##  ##",
    "  ##    ##  ##  ##       ####   ##  ##  ##  ##    ##    ##  ##",
    "  ##    ##  ##  ######    ##     ####   ##  ##  ######  ##  ##",
};

// One banner row in shade characters; out holds at least 67 bytes.
void shade_row(const char* design, char* out) {
    size_t n = 0;
    bool after_piece = false;
    for (const char* p = design; *p != '\0' && n < 65; ++p) {
        if (*p == '#') {
            out[n++] = static_cast<char>(0xB1);
            after_piece = true;
        } else {
            out[n++] = after_piece ? static_cast<char>(0xB0) : ' ';
            after_piece = false;
        }
    }
    if (after_piece) out[n++] = static_cast<char>(0xB0);
    out[n] = '\0';
}

constexpr const char* about_lines[] = {
    "Talvorin is the sysop's editor of USER.BBS for an Opus or Fido board:",
    "at the console in test mode, or on line as a door through the modem.",
    "If it saves you time and keeps your users in order, please think of",
    "a small contribution to the people who write it.",
};

constexpr const char* contact_lines[] = {
    "The Talvorin authors",
    "Street address: see the README",
    "City, state and postal code: see the README",
    "Bulletin board and network address: see the README",
    "Telephone: see the README",
};

}  // namespace

void show_intro() {
    put_string(clear_screen);
    int row = 1;
    for (const char* design : banner) {
        char shaded[67];
        shade_row(design, shaded);
        put_at_color(row++, 5, {tc::normal, tc::green, tc::bg_black}, shaded);
    }
    // The three entries are sent in order, whatever their slots are called:
    // normal, blink and blue make blinking blue text.
    put_at_color(8, 21, {.attr = tc::normal, .fg = tc::blink, .bg = tc::blue},
                 "Talvorin User Editor, by the Talvorin authors");
    put_at_color(9, 25, {tc::normal, tc::red, tc::bg_cyan}, "ANSI Graphics Required!");
    put_at_color(10, 23, {tc::normal, tc::cyan, tc::bg_black},
                 "(C) the Talvorin authors. See the README.");
    put_at_color(12, 7, {tc::normal, tc::yellow, tc::bg_black}, about_lines[0]);
    for (row = 13; row <= 15; ++row) put_at(row, 7, about_lines[row - 12]);
    put_at(17, 7, "Send contributions to:");
    row = 18;
    for (const char* line : contact_lines) put_at(row++, 7, line);
    put_at(24, 7, "   Thanks.  Enjoy Talvorin!");
    wait_seconds(3);
}
