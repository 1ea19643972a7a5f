// Talvorin's settings and run-time state: one instance of everything, program-wide.
#pragma once
#include <cstdint>
#include <cstdio>

// ---- Settings (changed only by the command-line switches) --------------------
extern int16_t opus_format;       // 1: Opus layout of USER.BBS, 0: Fido
extern FILE* console_out;         // the local console stream
extern int16_t com_port;          // 0 = COM1, 1 = COM2
extern int32_t baud_rate;         // line speed in bit/s (115200 and more fit)
extern const uint16_t parity;     // 0 = none
extern const uint16_t stop_bits;  // 1
extern const uint16_t data_bits;  // 8
extern const uint16_t rx_buffer_size;  // 128
extern const uint16_t tx_buffer_size;  // 256
extern unsigned char* rx_buffer;  // obtained at start-up on line
extern unsigned char* tx_buffer;
extern int16_t debug_mode;        // "[debug]": skip the carrier check at start
extern int16_t test_mode;         // 1: console only, 0: on line
extern int16_t time_limit;        // minutes; Alt-R restores it
extern int16_t inactivity_limit;  // idle minutes before the log-off (at least 3)

// ---- Session state -----------------------------------------------------------
extern int16_t minutes_left;
extern uint16_t last_minute;      // minute of the hour at the last tick
extern int16_t idle_minutes;
extern uint16_t simultaneous;     // local keys count as input too
extern uint16_t quit_requested;
extern int16_t last_number;       // last number typed at a numeric prompt
extern uint16_t current_record;   // 0-based index of the record shown
extern uint16_t session_flags;

// The session flags: one bit each in session_flags.
constexpr uint16_t idle_warned = 0x0100;
constexpr uint16_t console_display = 0x0200;
constexpr uint16_t show_time_left = 0x0400;
constexpr uint16_t in_chat = 0x0800;
constexpr uint16_t time_limited = 0x1000;
constexpr uint16_t time_up = 0x4000;
constexpr uint16_t time_warning = 0x8000;

// ---- File state ----------------------------------------------------------------
extern int user_file;             // handle of USER.BBS; negative when not open
extern const uint16_t record_size;  // 180
extern uint16_t record_count;     // whole records in USER.BBS, at most 65535
extern int32_t file_size;         // bytes in USER.BBS at the last count
extern int32_t record_offset;     // offset of the record in user_record_buf

// ---- Buffers --------------------------------------------------------------------
extern unsigned char user_record_buf[180];  // the record shown and edited
extern unsigned char record_as_read[180];   // that record as the file last gave it (or took it)
extern unsigned char last_user[180];        // the caller's record from LASTUSER.BBS
extern unsigned char date_buf[4];           // year (LE 16), month, day
extern unsigned char time_buf[4];           // hour, minute, second, hundredths
extern char seq_buffer[52];                 // the last ANSI sequence built

// ---- Colours -----------------------------------------------------------------------
// The entries of the colour table, in their stored order.
enum class tc : uint8_t {
    normal, bold, underline, blink, reverse, concealed,
    black, red, green, yellow, blue, magenta, cyan, white,
    bg_black, bg_red, bg_green, bg_yellow, bg_blue, bg_magenta, bg_cyan, bg_white,
};
constexpr int color_entries = 22;

// A colour triple by table entries: attribute, foreground and background places.
struct triple {
    tc attr, fg, bg;
};

// The SGR number of a table entry, read from the stored table every time.
int color_value(tc entry);

// The names of the entries, in table order (for tools and messages).
extern const char* const color_names[color_entries];

// The colour area as the stored program holds it, so that a sysop can find and
// change it in the program file: begin marker, a word giving the marker's offset
// in the area, 22 little-endian words, end marker, and its offset.
struct color_area_t {
    char begin[33];
    unsigned char begin_ref[2];
    unsigned char entries[2 * color_entries];
    char end[31];
    unsigned char end_ref[2];
};
static_assert(sizeof(color_area_t) == 112, "the colour area has no padding");
extern volatile color_area_t color_area;

// Colour of the minutes-left line when the caller sees it: plain SGR numbers.
extern int16_t time_left_color[3];

// ---- Fixed control strings -------------------------------------------------------
extern const char save_cursor[];
extern const char restore_cursor[];
extern const char clear_screen[];
