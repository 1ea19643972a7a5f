// The platform layer: serial port, local keyboard and clock, on Linux services.
#pragma once
#include <time.h>

#include <cstddef>
#include <cstdint>

// ---- Standard descriptors ---------------------------------------------------------
// Opens /dev/null on each closed descriptor of 0, 1 and 2, before anything else is
// opened, so that no file or line takes their numbers; false when it cannot. With
// output_fails (a tool) a closed 1 or 2 gets it for reading only and a closed 0
// for writing only: the tool's output or input then fails, as on a closed one.
bool guard_standard_descriptors(bool output_fails = false);
// True when descriptors a and b write to the same place (one terminal, also as
// /dev/tty, or one pipe or file): a note on standard error would land in the
// middle of the console's screen.
bool same_stream(int a, int b);
// A tool's last step: standard output flushed and closed. code when all of it was
// written and earlier_error (a failed write's errno) is 0, else 1 after "PROGRAM:
// cannot write standard output: REASON"; a reader gone (| head) ends it by SIGPIPE.
// changed, when not empty, names what the run changed: a lost report then adds
// "PROGRAM: CHANGED was changed all the same; only the report of it was lost".
int finish_standard_output(const char* program, int code, int earlier_error = 0, const char* changed = "");
// True when standard error is a log for notes: a file, a pipe or a socket that
// is not the console's stream. A terminal is someone's screen (the console's
// own, shown through a pipe such as "| tee session.log"); /dev/null keeps nothing.
bool stderr_is_a_log(int console_fd);

// ---- Serial port -------------------------------------------------------------
// Port 0 is COM1 (/dev/ttyS0 or $TALVORIN_COM1), port 1 is COM2.

// Status word bits.
constexpr uint16_t com_rx_empty = 0x02;
constexpr uint16_t com_tx_empty = 0x08;
constexpr uint16_t com_tx_full = 0x10;
constexpr uint16_t com_modem_change = 0x40;
// Modem-status word bits.
constexpr uint16_t com_carrier = 0x80;
constexpr uint16_t com_carrier_seen = 0x8000;

// The modes of com_open that pass all eight bits of every byte, received and sent.
constexpr int com_rx_all_bits = 3;
constexpr int com_tx_all_bits = 2;
// The mode of com_set_interrupts: receive, transmit, line and modem status.
constexpr int com_all_interrupts = 3;

// Parity of the line, by the library's codes.
enum class com_parity : uint8_t { none = 0, odd = 1, even = 2, mark = 3, space = 4 };

// What a trap does with a received byte equal to its character (the first
// slot that matches decides), by the library's codes.
enum class com_trap : uint8_t {
    receive = 0,           // received as any other byte
    drop = 1,              // dropped
    drop_and_flag = 2,     // dropped, and the slot's flag set
    receive_and_flag = 3,  // received, and the slot's flag set
    clear_flag = 4,        // no new trap: only the slot's flag is cleared
};
constexpr int com_trap_slots = 3;

// Empties the port's rings (126 bytes in, 254 out) and opens the device.
// Returns 0, or -1 when the device cannot be opened (a line on stderr names it
// and the reason).
int com_open(int port, int rx_mode, int tx_mode);
// Raw 8 data bits; a speed, parity, stop-bit or data-bit value outside the
// supported set leaves the line as it was and returns -1.
int com_set_params(int port, int baud, com_parity parity, int stop_bits, int data_bits);
// Resets the status word and loads the carrier into the modem-status word.
// Returns 0, or -1 when the port is not open.
int com_set_interrupts(int port, int mode);
void com_set_trap(int port, int slot, int ch, com_trap mode);
int com_trap_seen(int port, int slot);
// Sends n bytes: with the transmit ring empty straight to the line, in one
// write, and what the line does not take into the ring. Returns how many were
// taken (sent or queued); fewer than n when the ring is full, and the sender
// waits (com_service with a timeout) to send the rest. A line that is gone, or
// a port never opened, takes everything and sends nothing.
int com_send(int port, const unsigned char* bytes, int n);
// Sends what the transmit ring holds as far as the line takes it now; looks at
// nothing else (no system call when the ring is empty).
void com_send_queued(int port);
// Reads the modem lines (one TIOCMGET, where the device has them) into the
// status words: the look at the carrier, once per update and per wait.
void com_read_modem_lines(int port);
int com_get(int port);  // oldest received byte, or -1
void com_set_dtr(int port, int on);
void com_set_rts(int port, int on);
void com_close(int port);
// The status words as the rings and the last looks left them (com_tx_empty:
// the transmit ring is empty; the device may hold more, see com_tx_queued).
// Only a full transmit ring makes it wait, at most 100 ms, for the line.
uint16_t com_status(int port);
uint16_t com_modem_status(int port);
// Bytes queued in the transmit ring and the device's own queue (the drain).
int com_tx_queued(int port);
// Speed of the line in bits per second as last set (for drain bounds).
int com_line_speed(int port);
// Sends queued output and takes in what has arrived, waiting at most
// timeout_ms for the transmit ring to make room.
void com_service(int port, int timeout_ms);
// 1 when the open port's device has modem lines (DTR, RTS, carrier detect).
int com_has_modem_lines(int port);
// The pure speed table: the termios constant of a supported speed, or 0.
unsigned com_speed_code(int baud);
// For the waits: the descriptor to poll of an open line that has not hung up
// (else -1), whether its transmit ring holds bytes, and whether its receive
// ring does.
int com_poll_fd(int port);
int com_wants_output(int port);
int com_has_input(int port);
// Sleeps in poll() on the open line alone until a received byte is in the ring,
// the line hangs up, a signal is caught or timeout_ms have passed; sends queued
// output meanwhile. 1 when a byte is waiting. The local keyboard is left alone.
int com_wait_input(int port, int timeout_ms);

// ---- Local keyboard ----------------------------------------------------------
// Puts the controlling terminal in raw mode (keeping output processing) and
// installs the signal handlers that restore it. Safe to call once.
void kbd_open();
// Restores the terminal as kbd_open found it; safe to call more than once.
void kbd_restore();
// The console descriptor that a fatal signal leaves plain (colours reset, cursor
// shown, a new line) before the program dies; -1 for none. Only one that never
// blocks a write is given: the handler must not hang.
void kbd_fatal_console(int fd);
int kbd_ready();                 // 1 when a key is waiting
uint16_t kbd_getkey();           // scan code * 256 + character code
int kbd_getc();                  // character code only
// The key word that kbd_getkey would return next, left waiting; 0 when no key
// has been decoded (ask kbd_ready first).
uint16_t kbd_peek();
int kbd_closed();                // 1 once the keyboard's input has ended

// 1 when the console terminal's locale is UTF-8: its keys come as UTF-8 and
// its screen shows UTF-8 (the texts are code page 437 all the same).
int kbd_utf8();

// The key decoder, pure: one BIOS key word from buf, and the bytes it used; 0 when
// buf may start a longer sequence and more_may_come. With utf8 a byte from 128 on
// starts a UTF-8 character (its code-page-437 byte or kbd_no_character); else a key.
size_t decode_key(const unsigned char* buf, size_t len, bool more_may_come, bool utf8, uint16_t* word);
// The undecoded bytes the keyboard holds at most: a string longer than this
// is decided at this length.
constexpr size_t kbd_buffer_size = 64;
// Whether buf begins ESC ] (OSC), ESC ^ (PM) or ESC _ (APC), a string.
bool starts_string(const unsigned char* buf, size_t len);
// The bytes of buf that still belong to a string begun before it: through its
// end (BEL, CAN, SUB, ESC \) or up to an ESC that starts something else, with
// *ended set; all of buf when its end has not come. An ESC last in buf waits
// for the byte after it while more_may_come.
size_t string_rest(const unsigned char* buf, size_t len, bool more_may_come, bool* ended);

// ---- Waiting ---------------------------------------------------------------------
// Sleeps in poll() on the keyboard and the open port up to timeout_ms, until input,
// a signal, or writable_fd (unless -1: a console behind) can take output again.
// Sends queued port output first; the console stream is flushed by the session.
void wait_for_input(int timeout_ms, int writable_fd = -1);
// Sleeps for n ticks of 1/18.2 s.
void wait_ticks(int n);

// Signals caught since start: the handlers only record them.
int pending_signal();  // 0, or the number of the first signal caught

// ---- Clock -----------------------------------------------------------------------
void get_date(unsigned char* date);  // year (LE 16), month, day
void get_time(unsigned char* time);  // hour, minute, second, hundredths
// Milliseconds since start, a reading of CLOCK_MONOTONIC: a wait measured so
// neither jumps nor ends early when someone sets the system's date.
long ms_since(const timespec& start);
