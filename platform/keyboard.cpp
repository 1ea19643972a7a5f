// The local keyboard: the controlling terminal in raw mode, its bytes decoded
// into BIOS key words; and the waits, which sleep in poll() and never spin.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "signals.h"

namespace {

constexpr size_t key_capacity = 64;

// The keyboard's run-time state: the terminal as it was found, the bytes read
// and the keys decoded from them.
struct keyboard_state {
    termios saved_tty{};      // the terminal as kbd_open found it
    bool tty_saved = false;   // saved_tty holds it: the keyboard is a terminal
    bool opened = false;      // kbd_open has run
    bool closed = false;      // the keyboard's input has ended
    int utf8 = -1;            // 1 when the console speaks UTF-8, 0 when not, -1 until asked
    unsigned char bytes[kbd_buffer_size];  // bytes read and not decoded yet
    size_t byte_count = 0;
    uint16_t keys[key_capacity];  // decoded keys waiting, a ring
    size_t key_head = 0, key_count = 0;
    timespec last_look{};     // when the terminal was last read
    bool undecided = false;   // the bytes left begin a sequence whose rest may still come
    timespec undecided_since{};  // when those bytes were first seen
    size_t string_dropped = 0;  // bytes dropped of a string longer than bytes[]; 0: none under way
    timespec string_last{};     // when its last bytes were dropped
};
keyboard_state kbd;

// How long the rest of an escape sequence may take to arrive before a lone ESC
// is taken as ESC: long enough for a person to type ESC and then the letter of
// an Alt key. Nothing waits for it: the keys behind are decided when it is over.
constexpr int escape_wait_ms = 1000;

// Bytes the keyboard may take in now. A byte makes at most one key, so keys
// that wait to be taken (a paste while Simult is on) are never pushed out of
// the ring by the bytes read behind them.
size_t room() {
    size_t used = kbd.key_count + kbd.byte_count;
    return used >= key_capacity ? 0 : key_capacity - used;
}

void queue_key(uint16_t word) {
    if (word == 0 || kbd.key_count == key_capacity) return;
    kbd.keys[(kbd.key_head + kbd.key_count) % key_capacity] = word;
    ++kbd.key_count;
}

// A terminal's string, as on the caller's line, is dropped up to this many
// bytes when its end does not come: after them the bytes are keys again.
constexpr size_t string_limit = 512;

// Drops the next bytes of a string longer than the keyboard holds and returns
// how many; 0 when none can go yet, as an ESC waits for the byte after it.
size_t drop_string_part(bool more_may_come) {
    // On the first part the bytes start with the string's ESC and its letter,
    // which are skipped; later parts are all string.
    size_t from = kbd.string_dropped == 0 ? 2 : 0;
    bool ended = false;
    size_t used = from + string_rest(kbd.bytes + from, kbd.byte_count - from, more_may_come, &ended);
    if (kbd.string_dropped + used >= string_limit) {
        used = string_limit - kbd.string_dropped;
        ended = true;
    }
    kbd.string_dropped = ended ? 0 : kbd.string_dropped + used;
    clock_gettime(CLOCK_MONOTONIC, &kbd.string_last);
    return used;
}

// A string that fills the bytes held, its end not among them.
bool string_fills_bytes() {
    if (kbd.byte_count < kbd_buffer_size || !starts_string(kbd.bytes, kbd.byte_count)) return false;
    bool ended = false;
    (void)string_rest(kbd.bytes + 2, kbd.byte_count - 2, true, &ended);
    return !ended;
}

void decode(bool more_may_come) {
    while (kbd.byte_count > 0) {
        uint16_t word = 0;
        size_t used = 0;
        // The rest of a string longer than the bytes held is no keys either.
        if (kbd.string_dropped > 0 || string_fills_bytes()) {
            used = drop_string_part(more_may_come);
            if (used == 0) {
                if (kbd.string_dropped > 0) return;
                continue;
            }
        } else {
            used = decode_key(kbd.bytes, kbd.byte_count, more_may_come, kbd_utf8() != 0, &word);
            if (used == 0) return;
            queue_key(word);
        }
        std::memmove(kbd.bytes, kbd.bytes + used, kbd.byte_count - used);
        kbd.byte_count -= used;
        kbd.undecided = false;
    }
}

// Takes in what the keyboard has, waiting at most timeout_ms for it.
void fill(int timeout_ms) {
    size_t space = room();
    if (kbd.closed || space == 0) return;
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    int r = poll(&pfd, 1, timeout_ms);
    if (r <= 0) return;
    if (pfd.revents & POLLIN) {
        ssize_t n = ::read(STDIN_FILENO, kbd.bytes + kbd.byte_count, space);
        if (n > 0) kbd.byte_count += static_cast<size_t>(n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR)) kbd.closed = true;
    } else if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        kbd.closed = true;
    }
}

void take_keys() {
    // A look that finds the keyboard quiet for the wait ends a string under
    // way: the next bytes are keys.
    if (kbd.string_dropped > 0 && kbd.byte_count == 0 && ms_since(kbd.string_last) >= escape_wait_ms)
        kbd.string_dropped = 0;
    decode(true);
    if (kbd.byte_count > 0 && !kbd.closed) {
        // The start of a sequence: its rest may be on the way. With the ring
        // full it waits, undecided, until keys have been taken.
        if (room() == 0) return;
        if (!kbd.undecided) {
            kbd.undecided = true;
            clock_gettime(CLOCK_MONOTONIC, &kbd.undecided_since);
        }
        if (ms_since(kbd.undecided_since) < escape_wait_ms) return;
    }
    decode(false);
}

// How long a wait may sleep before the bytes left undecided must be decided.
int undecided_left_ms(int timeout_ms) {
    if (!kbd.undecided || kbd.byte_count == 0) return timeout_ms;
    long left = escape_wait_ms - ms_since(kbd.undecided_since);
    if (left < 0) left = 0;
    return left < timeout_ms ? static_cast<int>(left) + 1 : timeout_ms;
}

}  // namespace

void kbd_open() {
    if (kbd.opened) return;
    kbd.opened = true;
    install_signal_handlers();
    if (tcgetattr(STDIN_FILENO, &kbd.saved_tty) == 0) {
        kbd.tty_saved = true;
        termios raw = kbd.saved_tty;
        raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON | IXOFF);
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        // Output processing stays: "\n" still ends a line on the console.
        raw.c_cflag |= CS8;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    std::atexit(kbd_restore);
}

void kbd_restore() {
    if (kbd.tty_saved) tcsetattr(STDIN_FILENO, TCSANOW, &kbd.saved_tty);
}

int kbd_ready() {
    if (kbd.key_count > 0) return 1;
    // Called after every character sent: look at the keyboard only every few ms.
    if (ms_since(kbd.last_look) < 10 && kbd.byte_count == 0) return 0;
    clock_gettime(CLOCK_MONOTONIC, &kbd.last_look);
    fill(0);
    take_keys();
    return kbd.key_count > 0 ? 1 : 0;
}

uint16_t kbd_getkey() {
    while (kbd.key_count == 0) {
        if (kbd.closed) return 0;
        fill(undecided_left_ms(250));
        take_keys();
    }
    uint16_t word = kbd.keys[kbd.key_head];
    kbd.key_head = (kbd.key_head + 1) % key_capacity;
    --kbd.key_count;
    return word;
}

uint16_t kbd_peek() {
    return kbd.key_count > 0 ? kbd.keys[kbd.key_head] : 0;
}

int kbd_getc() {
    return kbd_getkey() & 0xFF;
}

int kbd_utf8() {
    // The environment's locale is looked at and the program's own put back as
    // it was.
    if (kbd.utf8 < 0) {
        const char* old = std::setlocale(LC_CTYPE, nullptr);
        char saved[64];
        std::snprintf(saved, sizeof saved, "%s", old ? old : "C");
        std::setlocale(LC_CTYPE, "");
        kbd.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0 ? 1 : 0;
        std::setlocale(LC_CTYPE, saved);
    }
    return kbd.utf8;
}

int kbd_closed() {
    return kbd.closed && kbd.key_count == 0 ? 1 : 0;
}

void wait_for_input(int timeout_ms, int writable_fd) {
    // Queued output goes on before the sleep; what the line has for us wakes
    // the poll below, and is read then.
    for (int port = 0; port < 2; ++port) com_send_queued(port);
    pollfd pfds[4];
    int n = 0;
    int port_index[4] = {-1, -1, -1, -1};
    // Watched only to wake up when it can take more output; the function that
    // called us does the writing.
    if (writable_fd >= 0) port_index[n] = -2, pfds[n++] = pollfd{writable_fd, POLLOUT, 0};
    if (!kbd.closed) pfds[n++] = pollfd{STDIN_FILENO, POLLIN, 0};
    for (int port = 0; port < 2; ++port) {
        int fd = com_poll_fd(port);
        if (fd < 0) continue;
        port_index[n] = port;
        pfds[n++] = pollfd{fd, static_cast<short>(POLLIN | (com_wants_output(port) ? POLLOUT : 0)), 0};
    }
    // Keys already decoded, or bytes from the caller already in the ring (an
    // earlier look took them in): nothing to sleep for.
    if (pending_signal() || kbd.key_count > 0 || com_has_input(0) || com_has_input(1)) return;
    if (poll(pfds, static_cast<nfds_t>(n), undecided_left_ms(timeout_ms)) <= 0) return;
    for (int i = 0; i < n; ++i) {
        if (pfds[i].revents == 0 || port_index[i] == -2) continue;
        if (port_index[i] >= 0) com_service(port_index[i], 0);
        else {
            fill(0);
            take_keys();
            clock_gettime(CLOCK_MONOTONIC, &kbd.last_look);
        }
    }
}

void wait_ticks(int n) {
    if (n <= 0) return;
    long total_ms = static_cast<long>(n) * 10000 / 182;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (!pending_signal()) {
        long left = total_ms - ms_since(start);
        if (left <= 0) break;
        timespec ts{left / 1000, (left % 1000) * 1000000};
        nanosleep(&ts, nullptr);
    }
}
