// The serial port on a Linux tty: two rings filled and drained whenever the
// program looks at the port, traps applied as bytes enter the receive ring, and
// carrier taken from the modem lines or, on a line without them, from a hang-up.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform.h"
#include "signals.h"

namespace {

struct trap {
    int ch = -1;
    com_trap mode = com_trap::receive;
    bool seen = false;
};

// The bytes the receive ring and the transmit ring hold.
constexpr int rx_size = 126;
constexpr int tx_size = 254;

struct port_state {
    int fd = -1;                   // the open device, or -1
    bool has_modem_lines = false;  // TIOCMGET works: carrier from the lines, not a hang-up
    bool hung_up = false;          // the caller is gone: no more reads or writes
    unsigned char rx[rx_size] = {};  // the receive ring
    int rx_head = 0, rx_count = 0;
    unsigned char tx[tx_size] = {};  // the transmit ring
    int tx_head = 0, tx_count = 0;
    uint16_t status = 0;           // the status word's sticky bits (com_modem_change)
    uint16_t modem_status = 0;     // the modem-status word
    uint16_t lines = 0;            // modem lines at the last look
    trap traps[com_trap_slots];
    int speed = 0;                 // bit/s as set by com_set_params; 0: as the line was
    termios saved{};               // the line's settings before com_open, for com_close
    bool saved_valid = false;
};

// The run-time state of COM1 and COM2: one owner each, reset by com_open.
port_state ports[2];

port_state* get(int port) {
    return (port == 0 || port == 1) ? &ports[port] : nullptr;
}

const char* device_name(int port) {
    const char* env = std::getenv(port == 0 ? "TALVORIN_COM1" : "TALVORIN_COM2");
    if (env && *env) return env;
    return port == 0 ? "/dev/ttyS0" : "/dev/ttyS1";
}

struct speed_entry {
    int baud;
    speed_t code;
};
const speed_entry speed_table[] = {
    {110, B110}, {150, B150}, {300, B300}, {600, B600},
    {1200, B1200}, {2400, B2400}, {4800, B4800}, {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

// The caller is gone: no more reads or writes, the carrier reads as lost.
void hang_up(port_state& p) {
    p.hung_up = true;
    p.tx_count = 0;
    p.status |= com_modem_change;
    p.modem_status &= 0xFF00;
}

// Any change of the modem lines since the last look counts as a modem-status change.
void read_modem_lines(port_state& p) {
    if (!p.has_modem_lines || p.hung_up) return;
    int bits = 0;
    if (ioctl(p.fd, TIOCMGET, &bits) < 0) return;
    uint16_t lines = 0;
    if (bits & TIOCM_CTS) lines |= 0x10;
    if (bits & TIOCM_DSR) lines |= 0x20;
    if (bits & TIOCM_RI) lines |= 0x40;
    if (bits & TIOCM_CD) lines |= com_carrier;
    if (lines == p.lines) return;
    p.lines = lines;
    p.status |= com_modem_change;
    p.modem_status = static_cast<uint16_t>((p.modem_status & 0xFF00) | lines);
    if (lines & com_carrier) p.modem_status |= com_carrier_seen;
}

void take_in(port_state& p, const unsigned char* bytes, ssize_t n) {
    for (ssize_t i = 0; i < n; ++i) {
        unsigned char b = bytes[i];
        bool receive = true;
        for (trap& t : p.traps) {
            if (t.ch != b) continue;
            if (t.mode == com_trap::drop || t.mode == com_trap::drop_and_flag) receive = false;
            if (t.mode == com_trap::drop_and_flag || t.mode == com_trap::receive_and_flag) t.seen = true;
            break;
        }
        if (!receive) continue;
        if (p.rx_count < rx_size) {
            p.rx[(p.rx_head + p.rx_count) % rx_size] = b;
            ++p.rx_count;
        }
    }
}

// Takes in what the line holds. The descriptor never blocks, so the read itself
// answers: bytes, nothing yet (EAGAIN), or the caller gone (0 or EIO).
void receive(port_state& p) {
    if (p.fd < 0 || p.hung_up) return;
    int room = rx_size - p.rx_count;
    if (room <= 0) return;
    unsigned char buf[256];
    ssize_t n = ::read(p.fd, buf, static_cast<size_t>(room < 256 ? room : 256));
    if (n > 0) take_in(p, buf, n);
    else if (n == 0 || (errno != EAGAIN && errno != EINTR)) hang_up(p);
}

// Sends as much of the transmit ring as the device takes, in one write where
// the ring does not wrap.
void transmit(port_state& p, int timeout_ms) {
    while (p.fd >= 0 && !p.hung_up && p.tx_count > 0) {
        unsigned char buf[512];
        for (int i = 0; i < p.tx_count; ++i) buf[i] = p.tx[(p.tx_head + i) % tx_size];
        ssize_t n = ::write(p.fd, buf, static_cast<size_t>(p.tx_count));
        if (n > 0) {
            p.tx_head = (p.tx_head + static_cast<int>(n)) % tx_size;
            p.tx_count -= static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (timeout_ms <= 0) return;
            pollfd pfd{p.fd, POLLOUT, 0};
            int r = poll(&pfd, 1, timeout_ms);
            if (r <= 0) return;
            if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                hang_up(p);
                return;
            }
            timeout_ms = 0;
            continue;
        }
        hang_up(p);
        return;
    }
}

void service(port_state& p, int timeout_ms) {
    if (signal_caught(SIGHUP)) hang_up(p);
    transmit(p, timeout_ms);
    receive(p);
}

// Raw 8N1 for the line: every byte passes as it is, no echo, no flow control,
// modem lines ignored for reading (carrier is watched by hand).
void make_raw(termios& t) {
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
    t.c_cflag |= CREAD | CLOCAL | CS8;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

}  // namespace

unsigned com_speed_code(int baud) {
    for (const speed_entry& e : speed_table)
        if (e.baud == baud) return static_cast<unsigned>(e.code);
    return 0;
}

int com_open(int port, int, int) {
    port_state* p = get(port);
    if (!p) return -1;
    *p = port_state{};
    const char* name = device_name(port);
    // Only a terminal is a line: a file, a folder or /dev/null named there is
    // refused before it is opened for writing, so none of them is written into.
    struct stat st{};
    const char* why = nullptr;
    if (::stat(name, &st) != 0) why = std::strerror(errno);
    else if (S_ISDIR(st.st_mode)) why = "a folder, not a terminal device";
    else if (S_ISREG(st.st_mode)) why = "a regular file, not a terminal device";
    else if (!S_ISCHR(st.st_mode)) why = "not a terminal device";
    int fd = -1;
    if (why == nullptr) {
        // No O_CREAT, no O_TRUNC: a name that changed meanwhile is never made or emptied.
        fd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios probe{};
        unsigned pty_number = 0;
        if (fd < 0) why = std::strerror(errno);
        else if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || tcgetattr(fd, &probe) != 0)
            why = "not a terminal device";
        // A master opened by name (/dev/ptmx) is a new pseudo-terminal that no
        // one is on: the session would wait for a caller who cannot come.
        else if (ioctl(fd, TIOCGPTN, &pty_number) == 0)
            why = "the master side of a pseudo-terminal, not a line";
        // The keyboard's or the console's terminal would split the keys between
        // the sysop and the caller, and show the console to the caller.
        else if (same_stream(fd, STDIN_FILENO) || same_stream(fd, STDOUT_FILENO))
            why = "the console's own terminal, not a line";
    }
    if (why != nullptr) {
        if (fd >= 0) ::close(fd);
        std::fprintf(stderr, "talvorin: cannot open COM%d (%s): %s\n", port + 1, name, why);
        return -1;
    }
    p->fd = fd;
    p->saved_valid = tcgetattr(fd, &p->saved) == 0;
    int bits = 0;
    p->has_modem_lines = ioctl(fd, TIOCMGET, &bits) == 0;
    // Whatever the line held before the door started is not for us.
    tcflush(fd, TCIOFLUSH);
    // Raw 8N1 from the start, at the speed the line has: a speed outside the
    // table leaves only the speed as it was.
    termios t{};
    if (p->saved_valid) {
        t = p->saved;
        make_raw(t);
        tcsetattr(fd, TCSANOW, &t);
    }
    return 0;
}

int com_set_params(int port, int baud, com_parity parity, int stop_bits, int data_bits) {
    port_state* p = get(port);
    if (!p || p->fd < 0) return -1;
    speed_t code = static_cast<speed_t>(com_speed_code(baud));
    if (code == 0 || parity > com_parity::space || (stop_bits != 1 && stop_bits != 2) ||
        (data_bits != 7 && data_bits != 8))
        return -1;
    termios t{};
    if (tcgetattr(p->fd, &t) < 0) return -1;
    make_raw(t);
    if (data_bits == 7) t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7;
    if (stop_bits == 2) t.c_cflag |= CSTOPB;
    // Mark and space parity are the sticky kinds: odd sticks at 1, even at 0.
    if (parity == com_parity::odd || parity == com_parity::even)
        t.c_cflag |= PARENB | (parity == com_parity::odd ? PARODD : 0);
    if (parity == com_parity::mark || parity == com_parity::space)
        t.c_cflag |= PARENB | CMSPAR | (parity == com_parity::mark ? PARODD : 0);
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    if (tcsetattr(p->fd, TCSANOW, &t) < 0) return -1;
    p->speed = baud;
    return 0;
}

int com_set_interrupts(int port, int) {
    port_state* p = get(port);
    if (!p) return -1;
    p->status = 0;
    p->modem_status = 0;
    if (p->fd < 0) return -1;
    uint16_t carrier = 0;
    if (p->has_modem_lines) {
        p->lines = 0xFFFF;
        read_modem_lines(*p);
        p->status = 0;
        carrier = p->lines & com_carrier;
        p->modem_status = static_cast<uint16_t>(p->lines << 8);
        if (carrier) p->modem_status |= com_carrier_seen;
        return 0;
    } else {
        // No modem lines: the carrier is there while the other side holds the line.
        pollfd pfd{p->fd, POLLIN, 0};
        bool gone = poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR));
        if (!gone) carrier = com_carrier;
    }
    p->modem_status = static_cast<uint16_t>(carrier << 8);
    return 0;
}

void com_set_trap(int port, int slot, int ch, com_trap mode) {
    port_state* p = get(port);
    if (!p || slot < 0 || slot >= com_trap_slots) return;
    if (mode == com_trap::clear_flag) {
        p->traps[slot].seen = false;
        return;
    }
    p->traps[slot].ch = ch;
    p->traps[slot].mode = mode;
}

int com_trap_seen(int port, int slot) {
    port_state* p = get(port);
    if (!p || slot < 0 || slot >= com_trap_slots) return 0;
    return p->traps[slot].seen ? 1 : 0;
}

int com_send(int port, const unsigned char* bytes, int n) {
    port_state* p = get(port);
    if (!p || p->fd < 0 || p->hung_up || n <= 0) return n > 0 ? n : 0;
    if (signal_caught(SIGHUP)) {
        hang_up(*p);
        return n;
    }
    // Older bytes go first; with the ring empty the bytes go straight to the
    // line in one write, and only what it did not take waits in the ring.
    if (p->tx_count > 0) transmit(*p, 0);
    // A short write means the line is full for now: a second one would only
    // be refused.
    int done = 0;
    if (p->tx_count == 0) {
        ssize_t w = -1;
        do w = ::write(p->fd, bytes, static_cast<size_t>(n));
        while (w < 0 && errno == EINTR);
        if (w > 0) done = static_cast<int>(w);
        else if (w == 0 || errno != EAGAIN) hang_up(*p);
    }
    if (p->hung_up) return n;
    while (done < n && p->tx_count < tx_size) {
        p->tx[(p->tx_head + p->tx_count) % tx_size] = bytes[done++];
        ++p->tx_count;
    }
    return done;
}

void com_send_queued(int port) {
    port_state* p = get(port);
    if (p && p->fd >= 0) transmit(*p, 0);
}

void com_read_modem_lines(int port) {
    port_state* p = get(port);
    if (p && p->fd >= 0) read_modem_lines(*p);
}

int com_get(int port) {
    port_state* p = get(port);
    if (!p || p->rx_count == 0) return -1;
    int b = p->rx[p->rx_head];
    p->rx_head = (p->rx_head + 1) % rx_size;
    --p->rx_count;
    return b;
}

void com_set_dtr(int port, int on) {
    port_state* p = get(port);
    if (!p || p->fd < 0 || !p->has_modem_lines) return;
    int bit = TIOCM_DTR;
    ioctl(p->fd, on ? TIOCMBIS : TIOCMBIC, &bit);
}

void com_set_rts(int port, int on) {
    port_state* p = get(port);
    if (!p || p->fd < 0 || !p->has_modem_lines) return;
    int bit = TIOCM_RTS;
    ioctl(p->fd, on ? TIOCMBIS : TIOCMBIC, &bit);
}

int com_has_modem_lines(int port) {
    port_state* p = get(port);
    return p && p->fd >= 0 && p->has_modem_lines ? 1 : 0;
}

void com_close(int port) {
    port_state* p = get(port);
    if (!p || p->fd < 0) return;
    if (p->saved_valid) {
        // Closing must not drop DTR: the BBS takes the line back after us.
        termios t = p->saved;
        t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        tcsetattr(p->fd, TCSANOW, &t);
    }
    ::close(p->fd);
    p->fd = -1;
    p->tx_count = 0;
}

uint16_t com_status(int port) {
    port_state* p = get(port);
    if (!p) return 0;
    // A port that never opened has nothing waiting and nothing to send.
    if (p->fd < 0) return static_cast<uint16_t>(com_rx_empty | com_tx_empty | (p->status & com_modem_change));
    if (p->tx_count >= tx_size) service(*p, 100);
    uint16_t s = p->status & com_modem_change;
    if (p->rx_count == 0) s |= com_rx_empty;
    if (p->tx_count >= tx_size) s |= com_tx_full;
    if (p->tx_count == 0) s |= com_tx_empty;
    return s;
}

uint16_t com_modem_status(int port) {
    port_state* p = get(port);
    return p ? p->modem_status : 0;
}

int com_tx_queued(int port) {
    port_state* p = get(port);
    if (!p || p->fd < 0) return 0;
    int queued = 0;
    if (!p->hung_up && ioctl(p->fd, TIOCOUTQ, &queued) < 0) queued = 0;
    return p->tx_count + queued;
}

int com_line_speed(int port) {
    port_state* p = get(port);
    if (!p) return 300;
    if (p->speed > 0) return p->speed;
    // Speed left as the BBS set it: ask the line.
    termios t{};
    if (p->fd >= 0 && tcgetattr(p->fd, &t) == 0) {
        // A speed outside the table counts as the slowest it may be, so a
        // drain waits long enough rather than cutting the output short.
        speed_t code = cfgetospeed(&t);
        for (const speed_entry& e : speed_table)
            if (e.code == code) return e.baud;
        return speed_table[0].baud;
    }
    return 300;
}

void com_service(int port, int timeout_ms) {
    port_state* p = get(port);
    if (p && p->fd >= 0) service(*p, timeout_ms);
}

int com_poll_fd(int port) {
    port_state* p = get(port);
    return p && p->fd >= 0 && !p->hung_up ? p->fd : -1;
}

int com_has_input(int port) {
    port_state* p = get(port);
    return p && p->rx_count > 0 ? 1 : 0;
}

int com_wants_output(int port) {
    port_state* p = get(port);
    return p && p->fd >= 0 && !p->hung_up && p->tx_count > 0 ? 1 : 0;
}

int com_wait_input(int port, int timeout_ms) {
    port_state* p = get(port);
    if (!p || p->fd < 0) return 0;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        service(*p, 0);
        if (p->rx_count > 0) return 1;
        if (p->hung_up || pending_signal()) return 0;
        long waited = ms_since(start);
        if (waited >= timeout_ms) return 0;
        pollfd pfd{p->fd, static_cast<short>(POLLIN | (p->tx_count > 0 ? POLLOUT : 0)), 0};
        poll(&pfd, 1, static_cast<int>(timeout_ms - waited));
    }
}
