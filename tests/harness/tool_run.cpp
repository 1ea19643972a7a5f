// A tool run with pipes on all three standard streams.
#include "tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

#include "harness.h"

namespace harness {

tool_result run_tool(const std::string& tool, const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& input, const env_list& env) {
    tool_result r;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // The pipes are close-on-exec, and dup2 clears that flag on its copies, so the tool keeps only
    // descriptors 0 to 2. If it also inherited the write end of its own input pipe, it would never
    // see the end of its input.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return r;
    }
    std::vector<std::string> words{tool};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of words, so words must not change or go out of scope
    // before execv.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // A folder that cannot be entered shows up as code 126 and a tool that cannot be started
        // as 127. _exit leaves the test's own exit handlers and buffered output alone in the
        // child.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    // The parent has to drop the child's ends: while it held a write end itself, read would never
    // report the end of the output.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        return r;
    }
    // A tool that stops reading its input must not stop the test.
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    // Set after the fork, because an ignored signal stays ignored across exec and the tool would
    // inherit it.
    if (!input.empty()) sigaction(SIGPIPE, &ignore, &before);
    size_t sent = 0;
    int in_fd = in_pipe[1];
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        // A blocking write of a large input could wait on a tool that is itself waiting for its
        // output to be read, and neither would go on.
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    std::string* into[2] = {&r.out, &r.err};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        // The minute starts afresh at each poll, so it limits silence, not the whole run. Entries
        // with a negative descriptor are skipped.
        if (poll(fds, 3, 60000) <= 0) {
            ADD_FAILURE() << tool << " gave no output for a minute";
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, since a closed pipe may report POLLHUP without POLLIN.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            ssize_t n = write(fds[2].fd, input.data() + sent, input.size() - sent);
            if (n > 0) sent += static_cast<size_t>(n);
            // A tool that has closed its input gives EPIPE here; the rest then counts as sent, so
            // that the pipe is closed below.
            if (n < 0 && errno != EAGAIN && errno != EINTR) sent = input.size();
            if (sent == input.size()) {
                close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    for (int i = 0; i < 3; ++i)
        if (fds[i].fd >= 0) close(fds[i].fd);
    if (!input.empty()) sigaction(SIGPIPE, &before, nullptr);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) ADD_FAILURE() << "waitpid: " << std::strerror(errno);
    // A tool killed after the timeout gives 128 + 9 = 137.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

env_list faketime_env(const std::string& when) {
    std::string lib = faketime_library();
    if (lib.empty()) ADD_FAILURE() << "libfaketime not found (dpkg -L libfaketime)";
    std::string asan = "verify_asan_link_order=0";  // the preload comes before the sanitizer's runtime
    if (const char* old = std::getenv("ASAN_OPTIONS"); old != nullptr && *old != '\0') asan = std::string(old) + ":" + asan;
    return {{"LD_PRELOAD", lib}, {"FAKETIME", "@" + when}, {"FAKETIME_NO_CACHE", "1"}, {"ASAN_OPTIONS", asan}};
}

std::vector<std::string> output_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // "a\n\nb\n" gives "a", "" and "b": empty lines inside count, but the last line end starts no
    // further line.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

held_lock::held_lock(const std::string& path, off_t start, off_t length)
    : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << path;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    EXPECT_EQ(fcntl(fd_, F_OFD_SETLK, &lock), 0) << path;
}

void held_lock::release() {
    // Closing the descriptor gives the lock back; the -1 makes the destructor's later call do
    // nothing.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

}  // namespace harness
