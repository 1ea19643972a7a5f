// The console stream: where the local sysop sees everything. It is written
// without ever waiting, from a bounded buffer: a console that takes nothing (a
// pipe nobody reads, a stalled ssh) must not hold up the caller's line or the
// session's checks. What does not fit is dropped, and the console is painted
// again from its screen model once it takes output again.
#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "screen_model.h"
#include "platform/platform.h"
#include "terminal.h"
#include "text/cp437.h"

namespace {

constexpr size_t console_capacity = 1 << 16;  // many full screens

// The console's run-time state: its descriptor, the bytes it has not taken yet,
// and the two models of its screen.
struct console_state {
    int source = -1;         // state.console_out's descriptor when fd was set up
    int fd = -1;             // the descriptor written
    bool own_fd = false;     // fd is our own non-blocking open of the console
    bool socket = false;     // fd is a socket: sent with MSG_DONTWAIT
    bool gone = false;       // the console failed for good (EPIPE, EIO): nothing more is kept
    bool lost = false;       // output was dropped: paint the screen once the buffer is empty
    char pending[console_capacity];
    size_t count = 0;
    size_t next_try = 4096;  // fill at which a write is tried before the next wait
    screen_model shown;      // what the console shows (or will, once it has taken pending)
    screen_model full;       // what it would show with the display on all the time
};
console_state con;

// Our own open file description of the console, made non-blocking: the
// descriptor the program was given is shared (with the shell, on a terminal),
// and its flags are left as they are.
void set_up() {
    int fd = fileno(state.console_out);
    if (fd == con.source) return;
    kbd_fatal_console(-1);
    if (con.own_fd) ::close(con.fd);
    con.source = fd;
    con.fd = fd;
    con.own_fd = con.socket = false;
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0) return;
    // A file never holds a write up for long, and a second open would not share
    // its offset.
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
        kbd_fatal_console(fd);
        return;
    }
    if (S_ISSOCK(st.st_mode)) {
        con.socket = true;
        return;
    }
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int own = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own >= 0) {
        con.fd = own;
        con.own_fd = true;
        kbd_fatal_console(own);
    }
}

// A write that never waits: on the shared descriptor (no /proc) only as much as
// poll says may go; a pipe takes a page, a terminal its wake-up amount.
ssize_t write_some(const char* bytes, size_t n) {
    if (con.socket) return ::send(con.fd, bytes, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (!con.own_fd) {
        struct stat st{};
        bool file = ::fstat(con.fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
        if (!file) {
            pollfd pfd{con.fd, POLLOUT, 0};
            if (::poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLOUT)) {
                errno = EAGAIN;
                return -1;
            }
            if (n > 256) n = 256;
        }
    }
    return ::write(con.fd, bytes, n);
}

// Hands the console what it takes now; true when nothing is left.
bool send_pending() {
    size_t done = 0;
    while (done < con.count) {
        ssize_t n = write_some(con.pending + done, con.count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n == 0 || errno != EAGAIN) con.gone = true;
            break;
        }
    }
    if (con.gone) done = con.count;
    std::memmove(con.pending, con.pending + done, con.count - done);
    con.count -= done;
    con.next_try = con.count + 4096;
    return con.count == 0;
}

// A console that is only slow gets a moment to catch up before anything is
// dropped; one that takes nothing costs that moment once, not at every byte.
void make_room(size_t n) {
    constexpr long patience_ms = 100;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (!send_pending() && con.count + n > console_capacity && !con.gone) {
        long left = patience_ms - ms_since(start);
        if (left <= 0) return;
        pollfd pfd{con.fd, POLLOUT, 0};
        ::poll(&pfd, 1, static_cast<int>(left < 20 ? left : 20));
    }
}

// Bytes for the console as they go out (code page 437 already made UTF-8).
void keep(const char* bytes, size_t n) {
    if (con.gone || con.lost) return;
    set_up();
    // The switch messages written through stdio come first.
    if (state.console_out == stdout && __fpending(stdout) > 0) std::fflush(stdout);
    if (con.count + n > console_capacity) make_room(n);
    if (con.count + n > console_capacity) {
        con.lost = true;
        return;
    }
    std::memcpy(con.pending + con.count, bytes, n);
    con.count += n;
    if (con.count >= con.next_try) send_pending();
}

// Program bytes to the console, through the code-page conversion. On a console
// of single bytes 128 to 159 are its 8-bit controls (0x9B is CSI): whoever sent
// them (a caller at a prompt, a stored name) gets a dot there, never a control.
void out(const char* bytes, size_t n) {
    bool utf8 = kbd_utf8() != 0;
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b < 128 || (!utf8 && b >= 160)) continue;
        keep(bytes + start, i - start);
        const char* u = utf8 ? cp437_utf8(b) : ".";
        keep(u, std::strlen(u));
        start = i + 1;
    }
    keep(bytes + start, n - start);
}

// The paint ends by showing the cursor: the model does not keep whether it is
// hidden, and the closing lines that show it may be among what was missed.
void paint(const screen_model& from) {
    std::string bytes = from.paint() + "\033[?25h";
    out(bytes.data(), bytes.size());
}

const unsigned char* as_bytes(const char* b) { return reinterpret_cast<const unsigned char*>(b); }

}  // namespace

void console_write(const char* bytes, size_t n) {
    console_catch_up();
    con.shown.feed(as_bytes(bytes), n);
    con.full.feed(as_bytes(bytes), n);
    out(bytes, n);
}

void console_shadow(const char* bytes, size_t n) { con.full.feed(as_bytes(bytes), n); }

namespace {

// A formatted text of at most 511 bytes into buf: its length, or -1 when it
// cannot be formatted.
int format_text(char (&buf)[512], const char* format, va_list ap) {
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    if (n < 0) return -1;
    return static_cast<size_t>(n) < sizeof buf ? n : static_cast<int>(sizeof buf - 1);
}

}  // namespace

void console_off_note(const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    int n = format_text(buf, format, ap);
    va_end(ap);
    if (n < 0) return;
    console_catch_up();
    con.shown.feed(as_bytes(buf), static_cast<size_t>(n));
    out(buf, static_cast<size_t>(n));
}

void console_show_all() {
    console_catch_up();
    std::string bytes = con.full.paint();
    con.shown.feed(as_bytes(bytes.data()), bytes.size());
    out(bytes.data(), bytes.size());
}

void console_display_on() {
    // What was drawn while it was off is part of the screen it paints.
    console_catch_up();
    if (state.session_flags & console_display) return;
    state.session_flags |= console_display;
    console_show_all();
}

void console_printf(const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    int n = format_text(buf, format, ap);
    va_end(ap);
    if (n >= 0) console_write(buf, static_cast<size_t>(n));
}

void console_flush() {
    // With "/r" the switch messages still stand in standard output.
    if (state.console_out != stdout && __fpending(stdout) > 0) std::fflush(stdout);
    if (con.gone || !send_pending() || !con.lost) return;
    // The console takes output again: what it missed is painted over.
    con.lost = false;
    paint(con.shown);
    send_pending();
}


namespace {

// Hands the console what is left for at most wait_ms; true when it took it all.
// With cut, a console still behind halfway is sent the screen as it ends in
// place of the backlog.
bool taken_within(int wait_ms, bool cut) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        console_flush();
        if (con.gone || (con.count == 0 && !con.lost)) return true;
        long spent = ms_since(start);
        if (spent >= wait_ms) return false;
        // Half the wait gone and the console still behind (a slow link): the
        // screen as it ends, closing lines and reset included, is painted in
        // place of the backlog, so that its last bytes do reach it.
        if (cut && spent >= wait_ms / 2 && (con.lost || con.count > con.shown.paint().size())) {
            cut = false;
            con.count = 0;
            con.lost = false;
            // The backlog already in the terminal's queue goes too (a terminal
            // only; a pipe keeps it), or the paint would wait behind it.
            ::tcflush(con.fd, TCOFLUSH);
            paint(con.shown);
            continue;
        }
        pollfd pfd{con.fd, POLLOUT, 0};
        ::poll(&pfd, 1, static_cast<int>(wait_ms - spent < 20 ? wait_ms - spent : 20));
    }
}

}  // namespace

void console_close(const char* lines, int wait_ms, int closing_ms) {
    console_printf("\033[0m\033[?25h%s%s", console_cursor_col() == 1 ? "" : "\r\n", lines);
    if (taken_within(wait_ms, true)) return;
    // Given up, the backlog goes, these few bytes not: without them the shell
    // would go on in the editor's colours, mid-line. CAN ends a sequence the
    // console may have got only half of, and where its cursor is nobody knows.
    con.count = 0;
    con.lost = false;
    ::tcflush(con.fd, TCOFLUSH);
    const char* plain = "\030\033[0m\033[?25h\r\n";
    out(plain, std::strlen(plain));
    out(lines, std::strlen(lines));
    // A terminal whose output stopped (flow control, a link holding still)
    // takes them once it goes on; a pipe or a socket now or never.
    (void)taken_within(::isatty(con.fd) ? closing_ms : 0, false);
}

int console_behind_fd() { return !con.gone && (con.count > 0 || con.lost) ? con.fd : -1; }

int console_cursor_col() { return con.shown.cursor_col(); }
