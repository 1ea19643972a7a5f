// The standard descriptors: a program started with one of them closed would
// give that number to the next file it opens, and its output or input would
// then go to that file (the user file, the serial line). And a tool's output
// that never reached its file is a failure, not a success.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform.h"

bool guard_standard_descriptors(bool output_fails) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lower numbers are open by now, so /dev/null takes this one. For a
        // tool, read only on 1 and 2 and write only on 0: its writes or reads fail
        // (EBADF) as on the closed descriptor, and it can say so.
        int flags = !output_fails ? O_RDWR : fd > 0 ? O_RDONLY : O_WRONLY;
        int opened = ::open("/dev/null", flags);
        if (opened < 0) return false;
        if (opened != fd) {
            int moved = ::dup2(opened, fd);
            ::close(opened);
            if (moved != fd) return false;
        }
    }
    return true;
}

bool same_stream(int a, int b) {
    struct stat sa{}, sb{};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
    // "/dev/tty" is the controlling terminal under another name.
    const dev_t tty = makedev(5, 0);
    bool a_tty = S_ISCHR(sa.st_mode) && sa.st_rdev == tty, b_tty = S_ISCHR(sb.st_mode) && sb.st_rdev == tty;
    if (a_tty == b_tty) return S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
    int other = a_tty ? b : a;
    return ::isatty(other) && ::tcgetsid(other) == ::getsid(0);
}

int finish_standard_output(const char* program, int code, int earlier_error, const char* changed) {
    int error = earlier_error;
    if (std::fflush(stdout) != 0 && error == 0) error = errno;
    if (std::ferror(stdout) && error == 0) error = EIO;  // a write whose reason was not kept
    if (std::fclose(stdout) != 0 && error == 0) error = errno;
    if (error == 0) return code;
    if (error == EPIPE) {
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", program, std::strerror(error));
    // The report went missing, not the change: a script must not take it for undone.
    if (changed[0] != '\0')
        std::fprintf(stderr, "%s: %s was changed all the same; only the report of it was lost\n", program, changed);
    return 1;
}

bool stderr_is_a_log(int console_fd) {
    // A device is no log: a terminal is a screen, and /dev/null would lose the
    // note that row 24 can show.
    struct stat st{};
    if (::fstat(STDERR_FILENO, &st) != 0) return false;
    bool log = S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
    return log && !same_stream(STDERR_FILENO, console_fd);
}
