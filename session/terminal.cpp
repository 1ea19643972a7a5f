// Output to the console and the modem, input from the modem or the keyboard,
// and the ANSI sequences that place the cursor and set colours.
#include "terminal.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "screen_model.h"
#include "platform/platform.h"
#include "session.h"

namespace {

void take_input_reset() {
    state.idle_minutes = 0;
    state.session_flags &= static_cast<uint16_t>(~idle_warned);
}

// What was asked for while an update went out, for the wait after it.
struct asked_in_send {
    bool sending = false;  // send_to_line is under way
    bool chat = false;
    bool leaving = false;  // a way out asked: nothing more goes to the line
    way_out how = way_out::carrier_lost;
    bool taken = false;  // the way out has begun
};
asked_in_send asked;

// A signal ends the session as the BBS expects: a hang-up on line is a lost
// carrier, anything else ends as the inactivity log-off does.
void check_signals() {
    int sig = pending_signal();
    if (sig == 0) return;
    bool carrier = sig == SIGHUP && !state.test_mode;
    if (ask_for_way_out(carrier ? way_out::carrier_lost : way_out::signalled)) return;
    if (carrier) lost_carrier();
    end_session(exit_code::signalled);
}

// Everything the user should see is out before the program waits.
// While output goes out, the console is looked at for the sysop's Alt keys.
// With Simult off every key is taken there (an ordinary one is dropped); with
// it on an ordinary key is left waiting, in order, for get_char.
bool sending_takes_key() {
    return kbd_ready() && (!state.simultaneous || sysop_command(kbd_peek()));
}

// A sleep of a fraction of a second, or until input or a console that can take more.
void sleep_a_moment() {
    // The caller's line first: it is the slow side, the console can wait.
    if (!state.test_mode) com_send_queued(state.com_port);
    console_flush();
    wait_for_input(200, console_behind_fd());
}

void wait_a_moment() {
    // What was drawn leaves before the program sleeps (a warning drawn by the
    // clock just now included).
    flush_update();
    sleep_a_moment();
}

// The caller's pause is under way: what is drawn meanwhile waits behind the
// held output, even when the caller sends another Ctrl-S.
bool in_pause = false;

// ---- The caller's terminal sequences ----
// A terminal sends the bytes of one key together; a person cannot type ESC and
// the next key this quickly. The gap also spans a byte's time at 110 bit/s.
constexpr int sequence_gap_ms = 250;
constexpr int xon = 17;

bool last_from_line = false;
// A byte from the caller read after an ESC that it did not continue: the next key.
int held_key = -1;

// The caller's next byte if it comes within the gap, else -1.
int next_line_byte() {
    // Output leaves before every wait, but not in a pause that a cursor key is
    // ending: there what was drawn stays behind the held output.
    if (!in_pause) flush_update();
    if (!com_wait_input(state.com_port, sequence_gap_ms)) return -1;
    return com_get(state.com_port);
}

// After ESC [ or ESC O: parameters and intermediates up to a final byte, which
// is returned. A byte that cannot belong to the sequence ends it and is kept as
// the next key (-1 then, and when the line fell quiet). A run of any length
// goes whole, as cut short its tail would be commands; the clock is asked as it
// goes, so an endless one still meets the time limit. before_final counts the
// bytes between.
int drop_sequence_rest(int& before_final) {
    before_final = 0;
    for (;;) {
        int b = next_line_byte();
        if (b < 0) return -1;
        if (b >= 0x40 && b <= 0x7E) return b;
        // The caller's terminal may send its XON between a key's bytes.
        if (b == xon) continue;
        if (b < 0x20 || b > 0x3F) {
            held_key = b;
            return -1;
        }
        ++before_final;
        tick_clock();
    }
}

// After ESC and an intermediate byte (ESC ( 0 chooses a character set): more
// intermediates, then one final byte.
void drop_escape_rest() {
    for (;;) {
        int b = next_line_byte();
        if (b < 0 || (b >= 0x30 && b <= 0x7E)) return;
        if (b == xon || (b >= 0x20 && b <= 0x2F)) continue;
        held_key = b;
        return;
    }
}

// OSC, DCS, SOS, PM and APC: ESC and one of these, then a string.
bool starts_string(int b) { return b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_'; }

// Longer than any reply or report a terminal sends: line noise that starts a
// string and never ends it costs at most this many bytes of input.
constexpr int string_limit = 512;

// A string up to its BEL or ST (ESC \), or CAN or SUB, which cancel it. It
// also ends when the line falls quiet for the gap and after string_limit bytes,
// so input never stops for good. Returns the byte after an ESC that ended it
// without the backslash (the next sequence's), else -1.
int drop_string() {
    constexpr int can = 0x18, sub = 0x1A;
    for (int n = 0; n < string_limit; ++n) {
        int b = next_line_byte();
        if (b < 0 || b == 7 || b == can || b == sub) return -1;
        if (b == 27) {
            int after = next_line_byte();
            return after == '\\' ? -1 : after;
        }
        tick_clock();
    }
    return -1;
}

// After an ESC from the line: the rest of a terminal sequence is dropped (a
// cursor or function key, a mouse report, a string such as a title, a choice of
// character set), and a byte that follows at once but starts none is kept as
// the next key. True when a sequence followed.
bool drop_sequence() {
    int next = next_line_byte();
    bool dropped = false;
    while (next >= 0) {
        if (next == '[' || next == 'O') {
            int before_final = 0;
            int final = drop_sequence_rest(before_final);
            // An X10 mouse report: ESC [ M and three bytes, button and place.
            if (next == '[' && final == 'M' && before_final == 0)
                for (int i = 0; i < 3 && next_line_byte() >= 0; ++i) {
                }
            next = -1;
        } else if (starts_string(next)) {
            next = drop_string();
        } else if (next >= 0x20 && next <= 0x2F) {
            drop_escape_rest();
            next = -1;
        } else {
            break;
        }
        dropped = true;
    }
    if (next >= 0) held_key = next;
    return dropped;
}

// ---- The update ----
// What put_char was given since output last left, kept until the program is
// about to wait (or must let it go now): then it goes out in as few writes as
// the line and the ring allow, and the session's checks run once per chunk.
struct update {
    std::string line;   // the bytes for the caller, as put; the difference once shortened
    std::string shown;  // the console's byte for each drawn one; BEL (7) is the caller's alone
    size_t on_console = 0;  // bytes whose console half is out already (console_catch_up)
    bool shortened = false;  // line holds the difference, no longer a byte for each of shown
};
update drawn;

// A long drawing goes out as it grows: a bounded buffer, and a caller who sees
// it come.
constexpr size_t update_limit = 8192;

// TALVORIN_WHOLE_UPDATES=1: every update goes out as drawn, never shortened.
bool whole_updates_asked() {
    static const bool asked = [] {
        const char* v = std::getenv("TALVORIN_WHOLE_UPDATES");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }();
    return asked;
}

// ---- Where the bytes of an update are chosen ----
// The screen the caller has: everything sent to the line so far. Unknown at
// the start of the run, until a clear screen under a known colour.
screen_model caller_screen = [] {
    screen_model m(screen_model::newline::lf);
    m.set_unknown();
    return m;
}();

// The prompt that waits for its line: the text typed so far, and the screen
// as drawn when the line opened, from which a redrawn screen gets its row 24.
struct open_line {
    const char* typed = nullptr;  // read_line's buffer while it waits, else nullptr
    screen_model screen{screen_model::newline::lf};
};
open_line line_open;

// A line feed with no carriage return beside it: terminals differ on whether
// it returns to column 1, so the model cannot know where the cursor went.
bool has_bare_line_feed(const std::string& bytes) {
    for (size_t i = bytes.find('\n'); i != std::string::npos; i = bytes.find('\n', i + 1)) {
        bool cr_before = i > 0 && bytes[i - 1] == '\r';
        bool cr_after = i + 1 < bytes.size() && bytes[i + 1] == '\r';
        if (!cr_before && !cr_after) return true;
    }
    return false;
}

// The one place that decides what an update sends the caller: only what
// differs from the screen the caller has, or the bytes as drawn where that
// cannot be vouched for or gains nothing (a clear screen, a bell, a chat whose
// lines scroll, whole updates asked). The console always gets them as drawn.
void choose_bytes(update& u) {
    bool clears = u.line.find("\033[2J") != std::string::npos;
    screen_model wants = caller_screen;
    wants.feed(u.line);
    bool whole = whole_updates_asked() || (state.session_flags & in_chat) || clears ||
                 u.line.find_first_of("\a\n") != std::string::npos || !caller_screen.exact() || !wants.exact();
    if (has_bare_line_feed(u.line)) wants.set_unknown();
    if (!whole) {
        u.line = update_bytes(caller_screen, wants);
        u.shortened = true;
    }
    caller_screen = wants;
}

void to_console(const char* bytes, size_t n) {
    if (n == 0) return;
    if (state.session_flags & console_display) console_write(bytes, n);
    else console_shadow(bytes, n);
}

// The console half of bytes [from, to) of an update, in the display's way.
void show_on_console(const update& u, size_t from, size_t to) {
    char part[512];
    size_t n = 0;
    for (size_t i = from; i < to; ++i) {
        if (u.shown[i] == 7) continue;
        part[n++] = u.shown[i];
        if (n == sizeof part) to_console(part, n), n = 0;
    }
    to_console(part, n);
}

// The caller's Ctrl-S: output is held until the next byte from the caller.
void hold_output() {
    com_set_trap(state.com_port, ctrl_s_trap, 19, com_trap::clear_flag);
    // The last words, the log-off's and the time-up's, are not held (a second
    // Ctrl-S): they reach the caller whole, and the line is let go.
    if (state.idle_minutes >= state.inactivity_limit || (state.session_flags & time_up)) return;
    const bool outer = in_pause;
    in_pause = true;
    for (;;) {
        if (com_has_input(state.com_port)) {
            // The byte that ends the pause is input from the caller: the idle
            // minutes start again from 0.
            take_input_reset();
            // A cursor key that resumes is taken whole, not left as keys.
            if (com_get(state.com_port) == 27) drop_sequence();
            break;
        }
        // A pause is no input: a caller gone quiet in one is logged off at the
        // limit, from inside the pause. The warning drawn meanwhile goes out
        // when output resumes, behind the rest of the held output.
        if (tick_clock()) count_idle_minute();
        check_carrier();
        if (asked.leaving) break;
        if (kbd_ready()) {
            // A key typed for the input ends the pause, as any console key
            // with Simult on does, and waits for get_char.
            if (!sending_takes_key()) break;
            // Set aside: the console notes of a key must not show what the
            // pause drew (a warning), which stays behind the held output.
            update held_back;
            std::swap(held_back, drawn);
            sysop_key();
            // A sysop key draws nothing for the line here. A chat or a way out
            // that it asks for ends the pause, so that the held update goes
            // out before it runs.
            std::swap(held_back, drawn);
            if (state.simultaneous || asked.chat || asked.leaving) break;
        }
        sleep_a_moment();
    }
    in_pause = outer;
}

// The caller's half of an update. Held output (Ctrl-S) goes on by a single
// byte, so a pause still begins right after the next character.
void send_to_line(const update& u) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(u.line.data());
    size_t n = u.line.size(), done = 0;
    const bool outer = asked.sending;
    asked.sending = true;
    // A shortened update has no byte of its own for each one the console gets:
    // the console takes what was drawn at once.
    if (u.shortened) show_on_console(u, u.on_console, u.shown.size());
    while (done < n && !asked.leaving) {
        size_t chunk = com_trap_seen(state.com_port, ctrl_s_trap) ? 1 : n - done;
        int took = com_send(state.com_port, bytes + done, static_cast<int>(chunk));
        if (!u.shortened) show_on_console(u, std::max(done, u.on_console), done + static_cast<size_t>(took));
        done += static_cast<size_t>(took);
        // A chat or a way out the key asks for waits for the update's end.
        if (sending_takes_key()) sysop_key();
        if (com_trap_seen(state.com_port, ctrl_s_trap)) hold_output();
        if (asked.leaving) break;
        if (static_cast<size_t>(took) < chunk) {
            // The ring is full: wait in poll for the line, the clock and the
            // carrier still watched.
            com_service(state.com_port, 100);
            tick_clock();
            check_carrier();
        }
    }
    check_carrier();
    asked.sending = outer;
}

}  // namespace

ansi_sequence ansi_goto(int row, int col) {
    ansi_sequence s;
    std::snprintf(s.text, sizeof s.text, "\033[%d;%dH", row, col);
    return s;
}

ansi_sequence ansi_color(int attr, int fg, int bg) {
    ansi_sequence s;
    std::snprintf(s.text, sizeof s.text, "\033[%d;%d;%dm", attr, fg, bg);
    return s;
}

ansi_sequence ansi_color(triple t) {
    return ansi_color(color_value(t.attr), color_value(t.fg), color_value(t.bg));
}

void check_carrier() {
    check_signals();
    if (state.test_mode) return;
    com_read_modem_lines(state.com_port);
    if ((com_status(state.com_port) & com_modem_change) && !(com_modem_status(state.com_port) & com_carrier) &&
        !ask_for_way_out(way_out::carrier_lost))
        lost_carrier();
}

bool ask_for_chat() {
    if (!asked.sending) return false;
    asked.chat = true;
    return true;
}

bool ask_for_way_out(way_out how) {
    if (!asked.sending) return false;
    // The first reason stands: a hang-up after Alt-X is the same way out.
    if (!asked.leaving) asked.how = how;
    asked.leaving = true;
    return true;
}

void end_if_asked() {
    if (!asked.leaving || asked.taken) return;
    asked.taken = true;
    if (asked.how == way_out::carrier_lost) lost_carrier();
    end_session(exit_code::signalled);
}

void do_what_was_asked() {
    end_if_asked();
    if (!asked.chat) return;
    asked.chat = false;
    // No chat inside a chat, nor once the time is up: the time-up message's
    // one-second wait comes through here, and the hang-up must follow it.
    if (state.session_flags & (in_chat | time_up)) return;
    chat();
}

void put_char(int ch) { put_char_shown_as(ch, ch); }

void put_char_shown_as(int ch, int shown) {
    unsigned char c = static_cast<unsigned char>(ch);
    drawn.line.push_back(static_cast<char>(c));
    drawn.shown.push_back(static_cast<char>(shown));
    // A Ctrl-S from the caller holds output right after the next character
    // drawn, before the program goes on drawing.
    bool held = !state.test_mode && !in_pause && com_trap_seen(state.com_port, ctrl_s_trap);
    if (held || drawn.line.size() >= update_limit) flush_update();
}

void flush_update() {
    if (drawn.line.empty()) return;
    // Taken out first: output made while this goes out (a sysop's key, a
    // chat) is an update of its own, sent in its turn.
    update u;
    std::swap(u, drawn);
    // A caller thrown off or gone gets nothing more; the console still does.
    if (state.test_mode || asked.leaving) {
        show_on_console(u, u.on_console, u.shown.size());
    } else {
        choose_bytes(u);
        send_to_line(u);
    }
    console_flush();
    // The buffers are kept for the next update.
    if (drawn.line.empty()) {
        u.line.clear();
        u.shown.clear();
        u.on_console = 0;
        u.shortened = false;
        std::swap(u, drawn);
    }
}

void console_catch_up() {
    size_t from = drawn.on_console, to = drawn.line.size();
    if (from >= to) return;
    // Marked first: the console writes below find nothing more to catch up.
    drawn.on_console = to;
    show_on_console(drawn, from, to);
}

int get_char() {
    if (state.test_mode) {
        for (;;) {
            flush_update();
            if (kbd_ready()) {
                take_input_reset();
                return kbd_getc();
            }
            // A keyboard whose input has ended will never answer.
            if (kbd_closed()) end_session(exit_code::keyboard_ended);
            check_signals();
            if (tick_clock()) count_idle_minute();
            wait_a_moment();
        }
    }
    // A byte that followed an ESC (one that ended a pause or a string) but began
    // no sequence is the next key, for a chat as for a prompt.
    if (held_key >= 0) {
        int c = held_key;
        held_key = -1;
        last_from_line = true;
        return c;
    }
    for (;;) {
        flush_update();
        do_what_was_asked();
        // A sysop's Alt key typed before the caller's byte came acts first, as
        // it would have while the output before it went out.
        bool alt_first = kbd_ready() && sysop_command(kbd_peek());
        if (!alt_first && com_has_input(state.com_port)) {
            int b = com_get(state.com_port);
            if (b >= 0) {
                take_input_reset();
                last_from_line = true;
                return b;
            }
        }
        check_carrier();
        if (tick_clock()) count_idle_minute();
        if (alt_first || kbd_ready()) {
            int key = sysop_key();
            if (state.simultaneous && key != refused_key) {
                take_input_reset();
                last_from_line = false;
                return key & 0xFF;
            }
        }
        wait_a_moment();
    }
}

bool input_from_line() { return last_from_line; }

int get_key() {
    for (;;) {
        int c = get_char();
        if (c != 27 || !last_from_line || !drop_sequence()) return c;
    }
}

void note_open_line(const char* typed) {
    line_open.typed = typed;
    if (typed == nullptr) return;
    // What the caller has, and what is drawn but not sent yet.
    line_open.screen = caller_screen;
    line_open.screen.feed(drawn.line);
}

void reshow_open_line() {
    if (line_open.typed == nullptr) return;
    put_string(line_open.screen.paint_row(screen_model::rows).c_str());
    put_string(line_open.typed);
}

void put_string(const char* text) {
    for (; *text; ++text) put_char(static_cast<unsigned char>(*text));
    tick_clock();
}

void put_at(int row, int col, const char* text) {
    put_string(ansi_goto(row, col));
    put_string(text);
}

void put_at_s(int row, int col, const char* format, const char* text) {
    char buf[100];
    std::snprintf(buf, sizeof buf, format, text);
    put_at(row, col, buf);
}

void put_at_n(int row, int col, const char* format, unsigned number) {
    char buf[100];
    std::snprintf(buf, sizeof buf, format, number & 0xFFFFu);
    put_at(row, col, buf);
}

void put_at_color(int row, int col, triple t, const char* text) {
    put_string(ansi_goto(row, col));
    put_string(ansi_color(t));
    put_string(text);
}

void wait_seconds(int n) {
    flush_update();
    do_what_was_asked();
    console_flush();
    if (!state.test_mode) com_send_queued(state.com_port);
    wait_ticks(n * 18);
}
