// The standard descriptors: a program started with one of them closed would
// give that number to the next file it opens, and its output or input would
// then go to that file (the user file, the serial line).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
