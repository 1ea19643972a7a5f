// Port bring-up and the one way out of the program.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "session.h"
#include "terminal.h"

namespace {

// Waits until everything queued has gone to the line, but never longer than the
// queued bytes need at the line's speed plus two seconds.
void drain() {
    long bytes = com_tx_queued(state.com_port);
    long limit_ms = bytes * 10 * 1000 / com_line_speed(state.com_port) + 2000;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (com_tx_queued(state.com_port) > 0 && ms_since(start) < limit_ms) {
        com_service(state.com_port, 50);
        // What the ring handed on waits in the line's own queue: sleep while
        // it goes out instead of asking again at once.
        ::usleep(10000);
    }
}

bool refused = false;

// A fixed few: more would be a program that registers in a loop.
constexpr int session_end_slots = 4;
session_end_work end_work[session_end_slots];
int end_work_count = 0;

// The line's framing, which never changes: eight data bits, no parity, one stop bit.
constexpr com_parity parity = com_parity::none;
constexpr int stop_bits = 1;
constexpr int data_bits = 8;

}  // namespace

bool line_refused() { return refused; }

// A failure is told on the standard error stream (behind what the console
// already holds) and the session goes on: the carrier check that follows ends
// it where there is no line to work on.
void open_port() {
    int port = state.com_port;
    // A refused line is told after the switch messages, in their order.
    console_flush();
    bool opened = com_open(port, com_rx_all_bits, com_tx_all_bits) == 0;
    refused = !opened;
    if (opened && com_set_params(port, state.baud_rate, parity, stop_bits, data_bits) != 0) {
        console_flush();
        std::fprintf(stderr, "talvorin: COM%d keeps the speed it has: %d bit/s cannot be set\n", port + 1,
                     static_cast<int>(state.baud_rate));
    }
    if (opened && com_set_interrupts(port, com_all_interrupts) != 0) {
        console_flush();
        std::fprintf(stderr, "talvorin: COM%d: its status cannot be read\n", port + 1);
    }
    com_set_trap(port, ctrl_s_trap, 19, com_trap::drop_and_flag);
    com_set_trap(port, ctrl_c_trap, 3, com_trap::drop_and_flag);
}

void at_session_end(session_end_work work) {
    if (end_work_count == session_end_slots) std::abort();
    end_work[end_work_count++] = work;
}

void hang_up_exit(exit_code code) {
    flush_update();
    end_if_asked();
    if (!state.test_mode) {
        drain();
        com_set_dtr(state.com_port, 0);
        com_set_rts(state.com_port, 0);
    }
    end_session(code);
}

void end_session(exit_code code) {
    // A second way out while the first is under way (the drain meeting a lost
    // carrier) ends at once.
    static bool ending = false;
    if (ending) std::_Exit(exit_number(code));
    // The last update goes out as any other, watched: a lost carrier or a
    // signal met there ends the session from here, with its own code.
    static bool last_update = false;
    if (!last_update) {
        last_update = true;
        flush_update();
        end_if_asked();
    }
    ending = true;
    console_catch_up();
    if (!state.test_mode) {
        drain();
        com_close(state.com_port);
    }
    const char* failures[session_end_slots];
    int failed = 0;
    for (int i = 0; i < end_work_count; ++i)
        if (const char* line = end_work[i]()) failures[failed++] = line;
    char lines[256] = "";
    size_t used = 0;
    for (int i = 0; i < failed; ++i) {
        // On the console it is a closing line of its own, after the screen.
        if (stderr_is_a_log(fileno(state.console_out))) std::fprintf(stderr, "%s\n", failures[i]);
        else if (used < sizeof lines)
            used += static_cast<size_t>(std::snprintf(lines + used, sizeof lines - used, "%s\r\n", failures[i]));
    }
    // The shell goes on in the terminal's own colours, with a visible cursor at
    // the start of a line; the caller's line has had its last byte already. A
    // console stopped for a while still gets that when it goes on.
    console_close(lines, 500, 3000);
    kbd_restore();
    std::exit(exit_number(code));
}
