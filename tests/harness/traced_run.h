// Runs a tool under strace with faults injected into its system calls, to see
// what a failed or killed step leaves behind.
//
// The command is `strace -f -qq -o LOG [-P PATH]... [-e trace=SET]
// [-e inject=SPEC]... -- TOOL ARGS`: every process the tool starts is traced,
// strace's own lines go to LOG and never to the tool's streams, and the exit
// code is the tool's (128 + the signal when one killed it). LeakSanitizer cannot
// run under ptrace, so the traced run's ASAN_OPTIONS gains detect_leaks=0.
// A test that needs strace skips when can_trace() says no.
#pragma once

#include <string>
#include <vector>

#include "tool_run.h"

namespace harness {

inline constexpr char strace_binary[] = "/usr/bin/strace";

struct traced_faults {
    std::vector<std::string> injects = {};  // each an -e inject=: "fsync:error=EIO:when=2"
    std::vector<std::string> paths = {};    // -P: only the calls on these files or folders count and fail
    std::string trace = "";                 // -e trace=: only these calls count ("": all)
    std::string log = "/dev/null";          // -o: the calls traced, one a line
};

// strace installed, and tracing allowed (a container may refuse ptrace).
bool can_trace();

// The arguments of strace_binary that run tool with args under faults.
std::vector<std::string> traced_args(const std::string& tool, const std::vector<std::string>& args,
                                     const traced_faults& faults);

// env with detect_leaks=0 added to its ASAN_OPTIONS, or to the test's own
// when env sets none: the other sanitizer and faketime settings stay.
env_list traced_env(env_list env);

// run_tool of tool under strace, with traced_args and traced_env.
tool_result run_traced(const std::string& tool, const std::vector<std::string>& args, const traced_faults& faults,
                       const std::string& cwd = "", const std::string& input = "", env_list env = {});

}  // namespace harness
