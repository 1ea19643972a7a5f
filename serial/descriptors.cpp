// The standard descriptors: a program started with one of them closed would
// give that number to the next file it opens, and its output or input would
// then go to that file (the user file, the serial line). And a tool's output
// that never reached its file is a failure, not a success.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "serial.h"

bool guard_standard_descriptors(bool output_fails) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lower numbers are open by now, so /dev/null takes this one.
        int opened = ::open("/dev/null", output_fails && fd > 0 ? O_RDONLY : O_RDWR);
        if (opened < 0) return false;
        if (opened != fd) {
            int moved = ::dup2(opened, fd);
            ::close(opened);
            if (moved != fd) return false;
        }
    }
    return true;
}

int finish_standard_output(const char* program, int code, int earlier_error) {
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
    return 1;
}
