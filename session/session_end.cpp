// Port bring-up and the one way out of the program.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "serial/serial.h"
#include "session.h"
#include "terminal.h"

namespace {

long now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Waits until everything queued has gone to the line, but never longer than the
// queued bytes need at the line's speed plus two seconds.
void drain() {
    long bytes = com_tx_queued(com_port);
    long limit = now_ms() + bytes * 10 * 1000 / com_line_speed(com_port) + 2000;
    while (!(com_status(com_port) & com_tx_empty) && now_ms() < limit) {
        com_service(com_port, 50);
        // What the ring handed on waits in the line's own queue: sleep while
        // it goes out instead of asking again at once.
        ::usleep(10000);
    }
}

}  // namespace

void open_port() {
    com_open(com_port, 3, 2, rx_buffer, rx_buffer_size - 2, tx_buffer, tx_buffer_size - 2);
    com_set_params(com_port, baud_rate, parity, stop_bits, data_bits);
    com_set_interrupts(com_port, 3);
    com_set_trap(com_port, 1, 19, 2);
    com_set_trap(com_port, 2, 3, 2);
}

void hang_up_exit(int code) {
    if (!test_mode) {
        drain();
        com_set_dtr(com_port, 0);
        com_set_rts(com_port, 0);
    }
    end_session(code);
}

void end_session(int code) {
    static bool ending = false;
    if (ending) std::_Exit(code);
    ending = true;
    if (!test_mode) {
        drain();
        com_close(com_port);
        delete[] tx_buffer;
        delete[] rx_buffer;
        tx_buffer = rx_buffer = nullptr;
    }
    if (user_file >= 0) ::close(user_file);
    user_file = -1;
    console_flush();
    kbd_restore();
    std::exit(code);
}
