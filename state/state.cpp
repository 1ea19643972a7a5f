// The single instance of Talvorin's settings and state, the colour area and the
// fixed strings, with their initial values.
#include "state.h"

// The data marker leads the program's own initialised data in the stored program;
// its word gives the marker's offset (0) from itself.
struct data_marker_t {
    char text[17];
    unsigned char ref[2];
};
__attribute__((used)) volatile data_marker_t data_marker = {"Data begins here", {0, 0}};

program_state state;

// Volatile: every colour is read from the stored table when it is sent, so the
// compiler may not fold these values into the code.
__attribute__((used)) volatile color_area_t color_area = {
    "Begin the ANSI color definitions",
    {0, 0},
    {0, 0, 1, 0, 4, 0, 5, 0, 7, 0, 8, 0,            // normal .. concealed
     30, 0, 31, 0, 32, 0, 33, 0, 34, 0, 35, 0, 36, 0, 37, 0,   // black .. white
     40, 0, 41, 0, 42, 0, 43, 0, 44, 0, 45, 0, 46, 0, 47, 0},  // bg_black .. bg_white
    "End the ANSI color definitions",
    {79, 0},
};

const char* const color_names[color_entries] = {
    "normal", "bold", "underline", "blink", "reverse", "concealed",
    "black", "red", "green", "yellow", "blue", "magenta", "cyan", "white",
    "bg_black", "bg_red", "bg_green", "bg_yellow", "bg_blue", "bg_magenta", "bg_cyan", "bg_white",
};

int color_value(tc entry) {
    int i = static_cast<int>(entry);
    unsigned lo = color_area.entries[2 * i];
    unsigned hi = color_area.entries[2 * i + 1];
    return static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
}

const char save_cursor[] = "\033[s";
const char restore_cursor[] = "\033[u";
const char clear_screen[] = "\033[2J";
