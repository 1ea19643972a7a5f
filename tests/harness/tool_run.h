// Runs one of the small programs in tools/ to its end, in a given folder, and
// keeps its exit code and both output streams.
#pragma once
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace harness {

struct tool_result {
    int code = -1;  // exit code; 128 + the signal when one killed it
    std::string out, err;
};

using env_list = std::vector<std::pair<std::string, std::string>>;

// tool: a path; args: its arguments; cwd: the folder it runs in (empty: the
// test's own); input: all of its standard input (empty: an empty input); env:
// variables set on top of the test's own.
tool_result run_tool(const std::string& tool, const std::vector<std::string>& args, const std::string& cwd = "",
                     const std::string& input = "", const env_list& env = {});

// The lines of a program's output, without their line ends.
std::vector<std::string> output_lines(const std::string& text);

// The variables that run a program under libfaketime with its clock standing
// at when ("2026-06-15 12:00:00") as it starts.
env_list faketime_env(const std::string& when);

// An OFD write lock that the test holds on bytes [start, start + length) of a
// file (length 0: to the end), as another program would; given back at
// release() or with the object. Close-on-exec: a tool started meanwhile must
// not share it.
class held_lock {
public:
    explicit held_lock(const std::string& path, off_t start = 0, off_t length = 0);
    ~held_lock() { release(); }
    held_lock(const held_lock&) = delete;
    held_lock& operator=(const held_lock&) = delete;
    void release();

private:
    int fd_;
};

}  // namespace harness
