// talvorin-users check: what is wrong in the file (the rules of
// userfile/check.h), one line each; exit 1 when anything is.
#include <cstdio>
#include <string>

#include "file_access.h"
#include "tool.h"
#include "userfile/check.h"
#include "userfile/file_replace.h"

namespace {

int run_check(const global_options& global) {
    user_file_image image;
    if (!load_user_file(global.file, &image)) return 1;
    std::string real = resolve_file(global.file).path;
    if (!real.empty()) warn_of_backup_state(global.file, real, false);
    check_report r = check_user_file(image.bytes.data(), image.bytes.size(), last_call_begin());
    std::string out;
    for (const check_finding& f : r.findings) out += "record " + std::to_string(f.record) + ": " + f.what + "\n";
    size_t problems = r.findings.size();
    char summary[160];
    std::snprintf(summary, sizeof summary, "%s: %zu records, %zu marked deleted, %zu %s\n", global.file.c_str(),
                  r.records, r.deleted, problems, problems == 1 ? "problem" : "problems");
    out += summary;
    put_out(out);
    return problems == 0 ? 0 : 1;
}

// check has no options of its own.
command_run setup_check(CLI::App&) { return run_check; }

}  // namespace

const tool_command check_command{"check", "reports what is wrong in the file; exit 1 when anything is", setup_check};
