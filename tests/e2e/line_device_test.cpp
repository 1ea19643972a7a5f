// The caller's line must be a terminal: anything else named by TALVORIN_COM1 is
// refused before a byte is written, with one line on standard error, and the run
// ends as on a line that cannot be opened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "harness/harness.h"

using namespace harness;

namespace {

struct line_case {
    std::string what;
    std::string name;     // under the test's folder, or an absolute path
    std::string reason;   // the why of the message
    enum { file, folder, device, missing } kind;
};

void PrintTo(const line_case& c, std::ostream* os) { *os << c.what; }

class NotALine : public ::testing::TestWithParam<line_case> {};

TEST_P(NotALine, IsRefusedUntouched) {
    const line_case& c = GetParam();
    scratch_dir dir;
    dir.write_user_bbs({user_record().name("Ann Smith")});
    dir.write_lastuser(user_record().name("John Caller").time_online(20).baud(2400));
    std::string path = c.name[0] == '/' ? c.name : dir.file(c.name);
    const bytes kept = c.kind == line_case::file ? dir.read_bytes(c.name) : bytes{};
    if (c.kind == line_case::folder) {
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }

    run_options o;
    o.args = {"/o", "/si"};
    o.env = {{"TALVORIN_COM1", path}};
    o.stderr_pipe = true;
    program p(dir, o);
    EXPECT_TRUE(p.exits_with(190));

    EXPECT_EQ(to_string(p.stderr_bytes()), "talvorin: cannot open COM1 (" + path + "): " + c.reason + "\n");
    struct stat st{};
    switch (c.kind) {
        case line_case::file:
            EXPECT_EQ(escaped(dir.read_bytes(c.name)), escaped(kept));
            break;
        case line_case::folder:
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            break;
        case line_case::device:
            break;
        case line_case::missing:
            EXPECT_NE(stat(path.c_str(), &st), 0) << path << " was made";
            break;
    }
    // The run ended as on a line without carrier.
    EXPECT_TRUE(p.console().shows("John Caller Lost Carrier")) << p.report();
}

INSTANTIATE_TEST_SUITE_P(
    Line, NotALine,
    ::testing::Values(line_case{"the user file", "user.bbs", "a regular file, not a terminal device",
                                line_case::file},
                      line_case{"a folder", "modem", "a folder, not a terminal device", line_case::folder},
                      line_case{"the null device", "/dev/null", "not a terminal device", line_case::device},
                      // Each open of it makes a new pseudo-terminal that nobody is on.
                      line_case{"the pseudo terminal multiplexer", "/dev/ptmx",
                                "the master side of a pseudo-terminal, not a line", line_case::device},
                      // The keyboard's and the console's own terminal: the keys would be
                      // split between the sysop and the caller.
                      line_case{"the console's terminal", "/dev/tty", "the console's own terminal, not a line",
                                line_case::device},
                      line_case{"a missing path", "no-such-line", "No such file or directory",
                                line_case::missing}),
    [](const auto& info) {
        std::string n = info.param.what;
        for (char& ch : n)
            if (ch == ' ' || ch == '\'') ch = '_';
        return n;
    });

}  // namespace

// With standard error on the console, the reason stays readable above the
// closing line.
TEST(NotALineOnTheConsole, TheReasonStaysReadable) {
    scratch_dir dir;
    dir.write_user_bbs({user_record().name("Ann Smith")});
    dir.write_lastuser(user_record().name("John Caller").time_online(20).baud(2400));
    run_options o;
    o.args = {"/o", "/si"};
    o.env = {{"TALVORIN_COM1", dir.file("user.bbs")}};
    program p(dir, o);
    EXPECT_TRUE(p.exits_with(190));
    std::optional<position> why = p.console().find("talvorin: cannot open COM1 (");
    std::optional<position> gone = p.console().find("John Caller Lost Carrier");
    ASSERT_TRUE(why && gone) << p.console().dump();
    EXPECT_EQ(why->col, 1);
    EXPECT_EQ(gone->col, 1);
    EXPECT_GT(gone->row, why->row);
}
