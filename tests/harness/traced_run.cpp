// A tool run under strace's fault injection.
#include "traced_run.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace harness {

// Holds the answer in a function-local static, so the probe runs at most once per process.
// access() comes first and stops the && before run_tool when strace is not there; tracing
// /bin/true then shows a refused ptrace as a nonzero code.
bool can_trace() {
    static const bool can = access(strace_binary, X_OK) == 0 &&
                            run_tool(strace_binary, {"-f", "-qq", "-o", "/dev/null", "--", "/bin/true"}).code == 0;
    return can;
}

std::vector<std::string> traced_args(const std::string& tool, const std::vector<std::string>& args,
                                     const traced_faults& faults) {
    std::vector<std::string> all = {"-f", "-qq", "-o", faults.log};
    for (const std::string& p : faults.paths) all.insert(all.end(), {"-P", p});
    if (!faults.trace.empty()) all.insert(all.end(), {"-e", "trace=" + faults.trace});
    for (const std::string& i : faults.injects) all.insert(all.end(), {"-e", "inject=" + i});
    // Ends strace's own options, so a dash in front of one of the tool's arguments is not read as
    // one of them.
    all.push_back("--");
    all.push_back(tool);
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

env_list traced_env(env_list env) {
    for (auto& [name, value] : env)
        if (name == "ASAN_OPTIONS") {
            // Appended last because the sanitizer lets a later setting win: "detect_leaks=1"
            // becomes "detect_leaks=1:detect_leaks=0".
            value += value.empty() ? "detect_leaks=0" : ":detect_leaks=0";
            return env;
        }
    // An entry in env replaces the inherited variable, so its value has to be copied in here.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0");
    return env;
}

tool_result run_traced(const std::string& tool, const std::vector<std::string>& args, const traced_faults& faults,
                       const std::string& cwd, const std::string& input, env_list env) {
    return run_tool(strace_binary, traced_args(tool, args, faults), cwd, input, traced_env(std::move(env)));
}

}  // namespace harness
