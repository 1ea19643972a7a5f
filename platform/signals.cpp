// The signals the program ends on: the handlers only record them, and the
// input path ends the session as the BBS expects. A fatal signal gives the
// terminal back before its default action runs.
#include "signals.h"

#include <unistd.h>

#include <csignal>
#include <initializer_list>

#include "platform.h"

namespace {

// Signals caught since start, for the input path to find; only the handlers
// write them.
struct caught_signals {
    volatile sig_atomic_t caught[65];
    volatile sig_atomic_t first;  // the number of the first one caught, or 0
};
caught_signals signals{};

// The console's own non-blocking descriptor (or a file), for on_fatal.
volatile sig_atomic_t fatal_console = -1;

void on_signal(int sig) {
    if (sig > 0 && sig < 65) signals.caught[sig] = 1;
    if (signals.first == 0) signals.first = sig;
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_UNDEFINED__)
void on_fatal(int sig) {
    kbd_restore();  // tcsetattr, which a handler may call
    // The shell goes on in the terminal's own colours; CAN ends a sequence the
    // console may have been left in the middle of.
    static const char plain[] = "\x18\033[0m\033[?25h\r\n";
    if (fatal_console >= 0) {
        [[maybe_unused]] ssize_t n = ::write(fatal_console, plain, sizeof plain - 1);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}
#endif

}  // namespace

bool signal_caught(int sig) {
    return sig > 0 && sig < 65 && signals.caught[sig];
}

int pending_signal() {
    return signals.first;
}

void install_signal_handlers() {
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_UNDEFINED__)
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL}) std::signal(sig, on_fatal);
#endif
}

void kbd_fatal_console(int fd) { fatal_console = fd; }

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }
