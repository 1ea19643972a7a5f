// Output to the console and the modem, input from the modem or the keyboard,
// and the ANSI sequences that place the cursor and set colours.
#include "terminal.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "serial/serial.h"
#include "session.h"

namespace {

void take_input_reset() {
    state.idle_minutes = 0;
    state.session_flags &= static_cast<uint16_t>(~idle_warned);
}

// A signal ends the session as the BBS expects: a hang-up on line is a lost
// carrier, anything else ends as the inactivity log-off does.
void check_signals() {
    int sig = pending_signal();
    if (sig == 0) return;
    if (sig == SIGHUP && !state.test_mode) lost_carrier();
    end_session(100);
}

// Everything the user should see is out before the program waits.
// While output goes out, the console is looked at for the sysop's Alt keys.
// With Simult off every key is taken there (an ordinary one is dropped); with
// it on an ordinary key is left waiting, in order, for get_char.
bool sending_takes_key() {
    return kbd_ready() && (!state.simultaneous || sysop_command(kbd_peek()));
}

void wait_a_moment() {
    // The caller's line first: it is the slow side, the console can wait.
    if (!state.test_mode) com_service(state.com_port, 0);
    console_flush();
    wait_for_input(200, console_behind_fd());
}

}  // namespace

const char* ansi_goto(int row, int col) {
    std::snprintf(state.seq_buffer, sizeof state.seq_buffer, "\033[%d;%dH", row, col);
    return state.seq_buffer;
}

const char* ansi_color(int attr, int fg, int bg) {
    std::snprintf(state.seq_buffer, sizeof state.seq_buffer, "\033[%d;%d;%dm", attr, fg, bg);
    return state.seq_buffer;
}

const char* ansi_color(triple t) {
    return ansi_color(color_value(t.attr), color_value(t.fg), color_value(t.bg));
}

void check_carrier() {
    check_signals();
    if (state.test_mode) return;
    if ((com_status(state.com_port) & com_modem_change) && !(com_modem_status(state.com_port) & com_carrier))
        lost_carrier();
}

void put_char(int ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    // BEL is for the caller: the local console stays silent.
    if (c != 7) {
        char b = static_cast<char>(c);
        if (state.session_flags & console_display) console_write(&b, 1);
        else console_shadow(&b, 1);
    }
    if (state.test_mode) return;
    while (com_status(state.com_port) & com_tx_full) check_carrier();
    com_put(state.com_port, c);
    if (sending_takes_key()) {
        sysop_key();
        if (state.simultaneous) return;
    }
    if (com_trap_seen(state.com_port, ctrl_s_trap)) {
        // The caller's Ctrl-S: hold output until the next byte from the caller.
        com_set_trap(state.com_port, ctrl_s_trap, 19, com_trap::clear_flag);
        for (;;) {
            if (!(com_status(state.com_port) & com_rx_empty)) {
                com_get(state.com_port);
                break;
            }
            tick_clock();
            check_carrier();
            if (kbd_ready()) {
                // A key typed for the input ends the pause, as any console key
                // with Simult on does, and waits for get_char.
                if (!sending_takes_key()) return;
                sysop_key();
                if (state.simultaneous) return;
            }
            wait_a_moment();
        }
    }
    check_carrier();
}

int get_char() {
    if (state.test_mode) {
        for (;;) {
            if (kbd_ready()) {
                take_input_reset();
                return kbd_getc();
            }
            // A keyboard whose input has ended will never answer.
            if (kbd_closed()) end_session(100);
            check_signals();
            if (tick_clock()) count_idle_minute();
            wait_a_moment();
        }
    }
    for (;;) {
        if (!(com_status(state.com_port) & com_rx_empty)) {
            int b = com_get(state.com_port);
            if (b >= 0) {
                take_input_reset();
                return b;
            }
        }
        check_carrier();
        if (tick_clock()) count_idle_minute();
        if (kbd_ready()) {
            int key = sysop_key();
            if (state.simultaneous) {
                take_input_reset();
                return key & 0xFF;
            }
        }
        wait_a_moment();
    }
}

void put_string(const char* text) {
    // The text may be seq_buffer, which a sysop key seen while sending rebuilds.
    char copy[sizeof state.seq_buffer];
    if (text >= state.seq_buffer && text < state.seq_buffer + sizeof state.seq_buffer) {
        std::memcpy(copy, state.seq_buffer, sizeof copy);
        copy[sizeof copy - 1] = '\0';
        text = copy;
    }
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
    console_flush();
    if (!state.test_mode) com_service(state.com_port, 0);
    wait_ticks(n * 18);
}
