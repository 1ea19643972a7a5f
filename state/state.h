// Talvorin's settings and run-time state: one instance of everything, program-wide,
// read and written directly by every room (there are no accessors). It lies at
// the bottom of the house: it calls nothing, and every room may use it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// The bytes of one USER.BBS record, for the caller's record below: record_size of
// userfile/record.h, which this header may not include (shell/startup.cpp
// holds the two equal).
constexpr size_t state_record_size = 180;

// The session flags: one bit each in session_flags; no other bit is used.
constexpr uint16_t idle_warned = 0x0100;      // the inactivity warning was given
constexpr uint16_t console_display = 0x0200;  // output goes to the local console too
constexpr uint16_t show_time_left = 0x0400;   // the minutes-left line goes to the caller
constexpr uint16_t in_chat = 0x0800;          // a sysop chat is in progress
constexpr uint16_t time_limited = 0x1000;     // the caller's time is counted and enforced
constexpr uint16_t time_up = 0x4000;          // the time-up log-off has begun
constexpr uint16_t time_warning = 0x8000;     // the two-minute warning was given

struct program_state {
    // ---- Settings (changed only by the command-line switches) ----------------
    bool opus_format = true;        // Opus layout of USER.BBS; false: Fido
    FILE* console_out = stdout;     // the local console stream ("/r": the terminal device)
    int16_t com_port = 0;           // 0 = COM1, 1 = COM2
    int32_t baud_rate = 1200;       // line speed in bit/s (115200 and more fit)
    bool debug_mode = false;        // "[debug]": skip the carrier check at start
    bool test_mode = true;          // console only; false: on line through the port
    bool skip_intro = false;        // "/si": no usage screen and no introduction
    int16_t time_limit = 60;        // minutes on line; Alt-R restores minutes_left to it
    int16_t inactivity_limit = 10;  // idle minutes before the log-off (at least 3)

    // ---- Session -------------------------------------------------------------
    int16_t minutes_left = 60;      // the caller's minutes; Alt-L and the clock lower it
    uint16_t last_minute = 0;       // minute of the hour at the last tick
    int16_t idle_minutes = 0;       // minutes without input; 0 on every key taken
    bool simultaneous = false;      // local keys count as input too (Alt-S, chat)
    bool quit_requested = false;    // the confirmed Q: the main loop ends
    uint16_t session_flags = 0;     // the flags above
    // Colour of the minutes-left line when the caller sees it: plain SGR numbers
    // (not table entries), overwritten once by the two-minute warning.
    int16_t time_left_color[3] = {0, 33, 40};

    // ---- Buffers -------------------------------------------------------------
    unsigned char last_user[state_record_size] = {};        // the caller's record from LASTUSER.BBS
    unsigned char time_buf[4] = {};  // hour, minute, second, hundredths: the last clock reading
};

// The one instance. Tests start again from the initial values with
// state = program_state{}.
extern program_state state;

// ---- Colours -----------------------------------------------------------------------
// The entries of the colour table, in their stored order.
enum class tc : uint8_t {
    normal, bold, underline, blink, reverse, concealed,
    black, red, green, yellow, blue, magenta, cyan, white,
    bg_black, bg_red, bg_green, bg_yellow, bg_blue, bg_magenta, bg_cyan, bg_white,
};
constexpr int color_entries = 22;

// A colour triple: three table entries sent in this order as one SGR sequence.
// Any entry may stand in any place; one in a place not of its kind (a colour
// among the attributes) is written with the places named.
struct triple {
    tc attr, fg, bg;
};

// The SGR number of a table entry, read from the stored table every time.
int color_value(tc entry);

// The names of the entries, in table order (for tools and messages).
extern const char* const color_names[color_entries];

// The colour area as the program file holds it, for a sysop to find and change:
// begin marker, its offset, 22 little-endian words, end marker and its offset.
// Out of program_state: it must lie in the program's initialised data as it is.
struct color_area_t {
    char begin[33];
    unsigned char begin_ref[2];
    unsigned char entries[2 * color_entries];
    char end[31];
    unsigned char end_ref[2];
};
static_assert(sizeof(color_area_t) == 112, "the colour area has no padding");
extern volatile color_area_t color_area;

// ---- Fixed control strings -------------------------------------------------------
extern const char save_cursor[];
extern const char restore_cursor[];
extern const char clear_screen[];
