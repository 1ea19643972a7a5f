// Terminal output and input: everything shown goes to the local console and, on
// line, to the modem; every key comes from the modem or the local keyboard.
#pragma once
#include <cstddef>
#include <cstdint>

#include "state/state.h"

// ---- Sequence builders -----------------------------------------------------------
// Each sequence built is a value of its own, not a shared buffer: nothing sent
// meanwhile (a sysop key seen while put_string sends it) can build another over
// it. As an argument of console_printf's "%s" it is given as .text.
struct ansi_sequence {
    char text[40];  // the longest sequence of three numbers of int
    operator const char*() const { return text; }
};
ansi_sequence ansi_goto(int row, int col);
ansi_sequence ansi_color(int attr, int fg, int bg);
ansi_sequence ansi_color(triple t);  // the three entries read from the colour table

// ---- Output ----------------------------------------------------------------------
void put_char(int ch);
// ch to the modem as it is, and shown on the console as the byte shown.
void put_char_shown_as(int ch, int shown);
void put_string(const char* text);
void rub_out();
void put_at(int row, int col, const char* text);
// format is always a literal of the program with one %s (or one number); the
// argument is data and never a format.
void put_at_s(int row, int col, const char* format, const char* text);
void put_at_n(int row, int col, const char* format, unsigned number);
void put_at_color(int row, int col, triple t, const char* text);
// Output is kept as an update until it must leave: flush_update sends it, to the
// caller in as few writes as the line allows (a Ctrl-S from the caller holds it,
// the sysop's Alt keys and the carrier are looked at as it goes: a chat or a way
// out they ask for is left to the wait after it) and to the console the same
// bytes. Every wait calls it first; so does the way out.
void flush_update();
// Flushes, then sleeps n seconds.
void wait_seconds(int n);

// ---- Input -----------------------------------------------------------------------
int get_char();
// True when the byte that get_char returned last came from the caller's line
// (false for a key of the local keyboard).
bool input_from_line();
// A key for a prompt: get_char, but a terminal sequence from the caller's line
// is taken whole and dropped: ESC [ parameters and a final byte, ESC O and a
// byte (cursor and function keys), ESC [ M and three bytes (a mouse report),
// ESC ] P X ^ _ and a string up to BEL or ESC \ (titles, replies), ESC and
// intermediate bytes up to a final one. A lone ESC stays a key.
int get_key();
int read_line(char* buffer, int max);
bool ask_yes_no();
// read_line and ask_yes_no on another keyboard and screen (the fuzz target):
// the three calls they read and echo by, and typing, told the text typed so far
// while the line waits (nullptr once it is done), or left unset.
struct line_io {
    int (*get_char)();
    void (*put_char)(int ch);
    void (*put_string)(const char* text);
    void (*typing)(const char* typed) = nullptr;
};
int read_line(const line_io& io, char* buffer, int max);
bool ask_yes_no(const line_io& io);

// The carrier check of the input and output paths; ends the program on a loss.
void check_carrier();

// ---- The open prompt ---------------------------------------------------------------
// While read_line waits, row 24 as it stood when the line opened is kept with
// the text typed so far, so that a redrawn screen can show the prompt again.
void note_open_line(const char* typed);
// Row 24 of the open prompt and what was typed, written again (nothing when no
// line is open).
void reshow_open_line();

// ---- The console stream (the sysop's notes bypass put_char) ---------------------
// The console's half of the update so far, handed to the console stream now:
// every write around put_char calls it first, so the console keeps the order.
void console_catch_up();
void console_write(const char* bytes, size_t n);
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sends what the console takes now, never waiting; a console that missed output
// is painted again once it has taken everything.
void console_flush();
// The console's descriptor while it holds output it has not taken, else -1:
// for the waits, which wake when it can take more.
int console_behind_fd();
// The way out's last bytes to the console: its own colours, the cursor shown,
// a line's start, then lines (each ending in "\r\n"). The console gets wait_ms
// for what is left; one still behind then loses the backlog but gets these
// bytes, with closing_ms more for a terminal.
void console_close(const char* lines, int wait_ms, int closing_ms);
// Output of put_char while the display is off: kept for the screen shown when
// it comes back on, not sent.
void console_shadow(const char* bytes, size_t n);
// A note that holds only while the display is off ("Press Alt-N ..."): sent,
// but not part of the screen that Alt-N brings back.
void console_off_note(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Paints the console with everything sent through put_char and the sysop's
// notes, as if the display had been on all along (Alt-N turning it on).
void console_show_all();
// Turns the display on, painting the screen the caller has (Alt-N; and the
// closing lines of a failure, which the sysop must read whatever the display).
void console_display_on();
// The console's cursor column as the program left it (1 is a line's start).
int console_cursor_col();
