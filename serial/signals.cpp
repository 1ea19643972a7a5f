// The signals the program ends on: the handlers only record them, and the
// input path ends the session as the BBS expects. A fatal signal gives the
// terminal back before its default action runs.
#include "signals.h"

#include <csignal>
#include <initializer_list>

#include "serial.h"

namespace {

// Signals caught since start, for the input path to find; only the handlers
// write them.
struct caught_signals {
    volatile sig_atomic_t caught[65];
    volatile sig_atomic_t first;  // the number of the first one caught, or 0
};
caught_signals signals{};

void on_signal(int sig) {
    if (sig > 0 && sig < 65) signals.caught[sig] = 1;
    if (signals.first == 0) signals.first = sig;
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_UNDEFINED__)
void on_fatal(int sig) {
    kbd_restore();  // tcsetattr, which a handler may call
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

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }
