// The program started with a standard descriptor closed, as a BBS or a shell
// script may start it: the descriptor is /dev/null for the whole run, so that
// neither the user file nor the caller's line takes its number. Were the user
// file descriptor 1, the screen would be written into it; were the line
// descriptor 0, the caller's ESC and a letter would act as the sysop's Alt keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "harness/harness.h"

using namespace harness;

namespace descriptors {
namespace {

// What descriptor fd of the running program names.
std::string names(pid_t pid, int fd) {
    std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    char target[PATH_MAX];
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n < 0) return "(closed)";
    return std::string(target, static_cast<size_t>(n));
}

struct closed_case {
    std::string name;
    int closed;
    bool online;
    // After start-up: keys typed at the console, or sent by the caller on line,
    // one write each.
    std::vector<std::string> keys;
    int exit_code;
};

void PrintTo(const closed_case& c, std::ostream* os) { *os << c.name; }

class ClosedDescriptor : public ::testing::TestWithParam<closed_case> {};

TEST_P(ClosedDescriptor, IsDevNullAndTheUserFileStaysAsItWas) {
    const closed_case& c = GetParam();
    scratch_dir dir;
    // Were the user file the keyboard, the name of record 1 would be read as
    // keys: D marks record 0 deleted, R takes ". Seu" as its number, S saves.
    dir.write_user_bbs({user_record().name("Ann Smith").city("Springfield, IL").calls(12),
                        user_record().name("Dr. Seuss").calls(3)});
    dir.write_lastuser(user_record().name("John Caller").time_online(20).baud(2400));
    const bytes before = dir.read_bytes("user.bbs");

    run_options o;
    o.args = {c.online ? "/o" : "/t", "/si"};
    o.online = c.online;
    o.closed_descriptors = {c.closed};
    program p(dir, o);

    if (c.closed == 0 && !c.online) {
        // No keyboard: test mode ends as at the end of the keyboard's input.
        ASSERT_TRUE(p.exits_with(c.exit_code));
        EXPECT_TRUE(p.console().shows("Command > ")) << p.console().dump();
    } else {
        if (c.online) ASSERT_TRUE(p.wait_caller("Command > "));
        else if (c.closed == 1) ASSERT_TRUE(p.wait_until([&] { return p.console_raw(); }, "the keyboard raw"));
        else ASSERT_TRUE(p.wait_console("Command > "));
        EXPECT_EQ(names(p.pid(), c.closed), "/dev/null");
        for (const std::string& k : c.keys) {
            if (c.online) {
                p.send_caller(k);
                ASSERT_TRUE(p.caller_input_consumed());
            } else {
                p.key(k);
            }
            p.settle(millis(100));
        }
        ASSERT_TRUE(p.exits_with(c.exit_code));
    }
    EXPECT_EQ(dir.read_bytes("user.bbs"), before) << "user.bbs changed";
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ClosedDescriptor,
    ::testing::Values(closed_case{"stdout_closed", 1, false, {"+", "q", "y"}, 0},
                      closed_case{"stderr_closed", 2, false, {"+", "q", "y"}, 0},
                      closed_case{"stdin_closed", 0, false, {}, 100},
                      // The caller's Alt-X is two bytes at the prompt, not the sysop's key.
                      closed_case{"stdin_closed_on_line", 0, true, {alt('x'), "+", "q", "y"}, 0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace descriptors
