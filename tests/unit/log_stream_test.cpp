// Which standard error takes the notes for a log: a file, a pipe or a socket
// that is not the console's own stream; never a terminal or /dev/null.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace {

// Runs check with standard error on fd, then puts it back.
bool with_stderr(int fd, const std::function<bool()>& check) {
    std::fflush(stderr);
    int saved = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    bool result = check();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    return result;
}

TEST(StderrIsALog, OnlyAFilePipeOrSocketApartFromTheConsole) {
    int console[2];
    ASSERT_EQ(::pipe(console), 0);
    auto log_with_console = [&] { return stderr_is_a_log(console[1]); };

    char path[] = "/tmp/talvorin-log-XXXXXX";
    int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    ::unlink(path);
    int log_pipe[2];
    ASSERT_EQ(::pipe(log_pipe), 0);
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    int null = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(null, 0);
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);

    const struct {
        std::string what;
        int fd;
        bool log;
    } cases[] = {
        {"a file", file, true},
        {"a pipe", log_pipe[1], true},
        {"a socket", sockets[0], true},
        {"the console's own pipe", console[1], false},
        {"a terminal", slave, false},
        {"/dev/null", null, false},
    };
    for (const auto& c : cases) EXPECT_EQ(with_stderr(c.fd, log_with_console), c.log) << c.what;

    for (int fd : {console[0], console[1], file, log_pipe[0], log_pipe[1], sockets[0], sockets[1], null, master, slave})
        ::close(fd);
}

}  // namespace
