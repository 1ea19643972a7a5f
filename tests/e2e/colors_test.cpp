// talvorin-colors on real files: it lists and changes the colour table stored in
// a program file, refuses anything doubtful without touching the file, and a
// program changed by it sends the new colours.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <functional>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/tool_run.h"
#include "harness/traced_run.h"


namespace {

using harness::bytes;

// The directory is a string literal supplied at compile time. Within one source file, globals are
// initialised in order of definition, so this one has to stay above the two paths built from it.
const std::string tools_dir = TALVORIN_TOOLS_DIR;
const std::string colors_tool = tools_dir + "/talvorin-colors";
const std::string sample_tool = tools_dir + "/talvorin-sample";

using tool_run = harness::tool_result;
using harness::run_tool;

// Reads to the end of the file. The checks are EXPECTs because gtest's fatal ASSERTs only work in
// functions returning void; a file that cannot be opened is therefore recorded as a failure and
// comes back as empty bytes. The loop ends on 0 at the end of the file and on -1 on an error, and
// the check of n after it tells the two apart.
bytes file_bytes(const std::string& path) {
    bytes b;
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    if (fd < 0) return b;
    unsigned char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) b.insert(b.end(), buf, buf + n);
    EXPECT_EQ(n, 0) << path;
    close(fd);
    return b;
}

// stat follows links, so a link gives the mode of its target. The mask 07777 drops the file type
// but keeps the set-user-ID, set-group-ID and sticky bits beside the nine permission bits.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The table as the stored program holds it, written out byte by byte.
const char* const names[22] = {
    "normal", "bold", "underline", "blink", "reverse", "concealed",
    "black", "red", "green", "yellow", "blue", "magenta", "cyan", "white",
    "bg_black", "bg_red", "bg_green", "bg_yellow", "bg_blue", "bg_magenta", "bg_cyan", "bg_white",
};
// Parallel to names: the number at an index belongs to the name at that index, so yellow is index
// 9 (33) and bg_black is index 14 (40). The tests below change entries by these bare indexes, so
// the order of the two arrays must not shift.
const int defaults[22] = {0, 1, 4, 5, 7, 8, 30, 31, 32, 33, 34, 35, 36, 37, 40, 41, 42, 43, 44, 45, 46, 47};
// The lengths of the two texts fix every offset in the area: this one has 32 characters and the
// end text 30.
const std::string begin_text = std::string("Begin the ANSI color") + " definitions";
const std::string end_text = std::string("End the ANSI color") + " definitions";

// Builds the 112 bytes of an area: begin text at 0, its NUL at 32, its word at 33, the 22 two-byte
// values from 35 to 78, end text at 79, its NUL at 109 and its word at 110. The refusal cases
// patch single bytes by these offsets, so a change of layout here must be carried over there.
bytes area_of(const int (&values)[22]) {
    bytes a = harness::to_bytes(begin_text);
    a.insert(a.end(), {0, 0, 0});  // the marker's NUL, then its offset in the area: 0
    // Each value is stored low byte first: 1234 is 0x04D2 and becomes D2 04.
    for (int v : values) a.insert(a.end(), {static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>(v >> 8)});
    bytes e = harness::to_bytes(end_text);
    a.insert(a.end(), e.begin(), e.end());
    a.insert(a.end(), {0, 79, 0});  // NUL, then the end marker's offset: 79
    return a;
}

// A stand-in program: some bytes, the area, some more bytes.
const std::string code_part = std::string("\x7f" "ELF stand-in code ") + std::string(300, '\x90');

// The area starts right behind code_part, at no aligned offset, and has bytes on both sides, so
// comparing whole files also shows whether anything around the table moved or changed. An empty
// area gives a program without a table.
bytes program_with(const bytes& area) {
    bytes f = harness::to_bytes(code_part);
    f.insert(f.end(), area.begin(), area.end());
    bytes tail = harness::to_bytes(std::string(200, '\0') + "more data");
    f.insert(f.end(), tail.begin(), tail.end());
    return f;
}

// Names are padded to 10 characters, the length of bg_magenta, the longest one, and one space
// follows. A yellow of 31 is thus "yellow", five spaces and "31".
std::string listing(const int (&values)[22]) {
    std::string s;
    for (int i = 0; i < 22; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "%-10s %d\n", names[i], values[i]);
        s += line;
    }
    return s;
}

// Without any NAME=NUMBER argument the tool only lists. Comparing with defaults also ties the
// table written out above to the one in the program as built; the tests that expect "33 -> 31"
// from the real binary depend on that.
TEST(ColorsTool, ListsTheBuiltProgramsTable) {
    tool_run r = run_tool(colors_tool, {harness::talvorin_binary()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, listing(defaults));
    EXPECT_EQ(r.err, "");
}

TEST(ColorsTool, ChangesOnlyTheNamedWordsAndKeepsTheMode) {
    harness::scratch_dir dir;
    int values[22];
    std::copy(std::begin(defaults), std::end(defaults), values);
    values[9] = 1234;  // a stored value outside the range is listed as it is
    bytes before = program_with(area_of(values));
    dir.write_bytes("prog", before);
    ASSERT_EQ(chmod(dir.file("prog").c_str(), 0751), 0);
    ASSERT_EQ(symlink("prog", dir.file("link").c_str()), 0);

    // The change goes through the link on purpose, so the checks below can tell the link from its
    // target. red already holds 31, which covers the "(unchanged)" answer, and the report follows
    // the order of the arguments.
    tool_run r = run_tool(colors_tool, {dir.file("link"), "yellow=31", "bg_black=44", "red=31"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "yellow: 1234 -> 31\nbg_black: 40 -> 44\nred: 31 (unchanged)\n");

    values[9] = 31;
    values[14] = 44;
    // Only indexes 9 and 14 differ from the file written first, so equality proves that the other
    // 20 words and all the surrounding bytes stayed as they were.
    EXPECT_EQ(file_bytes(dir.file("prog")), program_with(area_of(values)));
    EXPECT_EQ(mode_of(dir.file("prog")), 0751u);
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report a regular file in either
    // case.
    ASSERT_EQ(lstat(dir.file("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"link", "prog"})) << "a temporary file was left";

    r = run_tool(colors_tool, {dir.file("prog")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, listing(values));

    // Values at both ends of the range.
    r = run_tool(colors_tool, {dir.file("prog"), "normal=107", "bg_white=0"});
    EXPECT_EQ(r.code, 0) << r.err;
    // 107 and 0 are the outermost values accepted; the refusals below try 108 and -1, one step
    // beyond each.
    EXPECT_EQ(r.out, "normal: 0 -> 107\nbg_white: 47 -> 0\n");
}

TEST(ColorsTool, RefusalsLeaveTheFileAsItWas) {
    const bytes good = program_with(area_of(defaults));
    // Returns a copy of the good file with bytes overwritten from an offset counted from the start
    // of the area. with(110, {79, 1}) turns the end word 79 into 335, which shows that its high
    // byte is compared too.
    auto with = [&](size_t offset_in_area, std::initializer_list<unsigned char> values) {
        bytes f = good;
        std::copy(values.begin(), values.end(), f.begin() + static_cast<long>(code_part.size() + offset_in_area));
        return f;
    };
    bytes twice = good;
    twice.insert(twice.end(), good.begin(), good.end());
    // With no area given, this is only the code part and the tail; the area is then appended at
    // the very end, short of its last byte. That byte is the zero high byte of the end word, so
    // everything that is present is correct and only the length gives the cut away.
    bytes cut = program_with({});
    bytes area = area_of(defaults);
    cut.insert(cut.end(), area.begin(), area.end() - 1);  // the file ends one byte early
    // The cases with bad arguments run on the real built program, whose table is good, so the
    // refusal can only come from the argument.
    bytes program = file_bytes(harness::talvorin_binary());

    // One case: the file to start from, the arguments behind its name and a part of the expected
    // error text. Empty args ask for a listing, which must refuse a doubtful area as a change
    // does.
    struct refusal {
        const char* what;
        bytes file;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"unknown name", program, {"purple=35"}, "unknown colour name \"purple\""},
        {"name in capitals", program, {"YELLOW=31"}, "unknown colour name"},
        {"value above 107", program, {"yellow=108"}, "out of range"},
        {"huge value", program, {"yellow=99999999999999999999"}, "out of range"},
        {"negative value", program, {"yellow=-1"}, "out of range"},
        {"no equals sign", program, {"yellow"}, "malformed"},
        {"no value", program, {"yellow="}, "malformed"},
        {"no name", program, {"=31"}, "malformed"},
        {"value not a number", program, {"yellow=red"}, "malformed"},
        {"value with a tail", program, {"yellow=31x"}, "malformed"},
        {"value with a plus sign", program, {"yellow=+31"}, "malformed"},
        {"one bad among good ones", program, {"yellow=31", "bg_black=444"}, "out of range"},
        {"a name given twice", program, {"yellow=31", "yellow=32"}, "twice"},
        {"no area at all", harness::to_bytes("just some bytes"), {"yellow=31"}, "no well-formed colour area"},
        {"two areas", twice, {"yellow=31"}, "2 well-formed colour areas"},
        {"two areas, listing", twice, {}, "2 well-formed colour areas"},
        {"begin marker without its NUL", with(32, {'X'}), {"yellow=31"}, "no well-formed colour area"},
        {"begin word not 0", with(33, {1, 0}), {"yellow=31"}, "no well-formed colour area"},
        {"end marker misspelt", with(79 + 4, {'X'}), {"yellow=31"}, "no well-formed colour area"},
        {"end marker without its NUL", with(109, {'.'}), {"yellow=31"}, "no well-formed colour area"},
        {"end word not 79", with(110, {80, 0}), {"yellow=31"}, "no well-formed colour area"},
        {"end word high byte", with(110, {79, 1}), {"yellow=31"}, "no well-formed colour area"},
        {"area cut by the end of the file", cut, {"yellow=31"}, "no well-formed colour area"},
        {"broken area, listing", with(33, {0, 1}), {}, "no well-formed colour area"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        harness::scratch_dir dir;
        dir.write_bytes("prog", c.file);
        // The file is made writable for its owner, so a refusal cannot be put down to missing
        // permission.
        ASSERT_EQ(chmod(dir.file("prog").c_str(), 0755), 0);
        std::vector<std::string> args{dir.file("prog")};
        args.insert(args.end(), c.args.begin(), c.args.end());

        tool_run r = run_tool(colors_tool, args);
        EXPECT_NE(r.code, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "stderr: " << r.err;
        // Nothing may be reported as changed, not even the good yellow=31 that stands before a bad
        // bg_black=444: the arguments are accepted together or not at all.
        EXPECT_EQ(r.out, "");
        // Compared inside EXPECT_TRUE so that a failure prints this short message and not the
        // contents of two program files.
        EXPECT_TRUE(file_bytes(dir.file("prog")) == c.file) << "the file changed";
        EXPECT_EQ(dir.list(), std::vector<std::string>{"prog"});
    }
}

TEST(ColorsTool, UsageWithoutAProgram) {
    tool_run r = run_tool(colors_tool, {});
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("usage: talvorin-colors PROGRAM"), std::string::npos) << r.err;

    // A path that does not exist must be named in the error, so that the user can see which
    // argument was wrong.
    r = run_tool(colors_tool, {"/nonexistent/talvorin", "yellow=31"});
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("/nonexistent/talvorin"), std::string::npos) << r.err;
}

// ---- The replace of the program file -----------------------------------------------------

// talvorin-colors under strace with one fault injected.
tool_run colors_under_strace(const std::string& inject, const std::vector<std::string>& args) {
    // The string is an strace injection: a system call, what to do to it, and optionally which
    // occurrence to hit. "write:signal=SIGKILL:when=1" kills the tool at its first write, and
    // "fchown:error=EPERM" makes each fchown fail without being carried out.
    return harness::run_traced(colors_tool, args, {.injects = {inject}});
}

// Killed at any step of the change, the program stays whole with its mode, and
// only its unfinished copy (.NAME.talvorin- and six letters) is left beside it;
// the next change removes that copy and no file of the sysop's.
TEST(ColorsTool, AKilledChangeLeavesTheProgramWholeAndTheNextOneClearsUp) {
    if (!harness::can_trace()) GTEST_SKIP() << "strace cannot trace here";
    const bytes before = program_with(area_of(defaults));
    int values[22];
    std::copy(std::begin(defaults), std::end(defaults), values);
    values[9] = 31;
    const bytes after = program_with(area_of(values));
    // Each name misses the pattern of a leftover copy of prog by one detail: the first has another
    // name in the middle, the second has five characters at the end instead of six, the third has
    // no leading dot. The clearing up must spare all three.
    const std::vector<std::string> sysops = {".talvorin-colors.Ab12Cd", ".prog.talvorin-Ab12C", "prog.talvorin-Ab12Cd"};
    for (const char* step : {"fchmod", "write", "fsync", "rename"}) {
        SCOPED_TRACE(step);
        harness::scratch_dir dir;
        dir.write_bytes("prog", before);
        ASSERT_EQ(chmod(dir.file("prog").c_str(), 0751), 0);
        for (const std::string& name : sysops) dir.write_bytes(name, harness::to_bytes("the sysop's"));

        tool_run killed = colors_under_strace(std::string(step) + ":signal=SIGKILL:when=1", {dir.file("prog"), "yellow=31"});
        EXPECT_NE(killed.code, 0);
        // This holds for the rename step as well, since the signal arrives before the call takes
        // effect: the finished copy exists but has not yet taken the program's place.
        EXPECT_EQ(file_bytes(dir.file("prog")), before);
        EXPECT_EQ(mode_of(dir.file("prog")), 0751u);
        std::vector<std::string> left;
        for (const std::string& name : dir.list())
            if (name != "prog" && std::find(sysops.begin(), sysops.end(), name) == sysops.end()) left.push_back(name);
        ASSERT_EQ(left.size(), 1u) << "one copy beside the program and the sysop's files";
        // rfind with position 0 can only match at the start, so this is a test for the prefix.
        EXPECT_EQ(left[0].rfind(".prog.talvorin-", 0), 0u) << left[0];
        EXPECT_EQ(left[0].size(), std::string(".prog.talvorin-").size() + 6) << left[0];

        // The same change again without strace: it has to succeed although the unfinished copy is
        // still there.
        tool_run next = run_tool(colors_tool, {dir.file("prog"), "yellow=31"});
        ASSERT_EQ(next.code, 0) << next.err;
        EXPECT_EQ(file_bytes(dir.file("prog")), after);
        EXPECT_EQ(mode_of(dir.file("prog")), 0751u);
        std::vector<std::string> want = sysops;
        want.push_back("prog");
        // The list is compared in order, and "prog" was appended behind names that sort after it,
        // such as "prog.talvorin-Ab12Cd".
        std::sort(want.begin(), want.end());
        EXPECT_EQ(dir.list(), want);
    }
}

// A running program's file cannot be opened for writing ("text file busy"): the
// change takes its place by a rename all the same, and the running one goes on.
TEST(ColorsTool, ChangesARunningProgram) {
    harness::scratch_dir dir;
    tool_run s = run_tool(sample_tool, {dir.path()});
    ASSERT_EQ(s.code, 0) << s.err;
    const std::string program = dir.file("talvorin");
    dir.write_bytes("talvorin", file_bytes(harness::talvorin_binary()));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    // Taken before the editor starts, so the comparison after the change allows no extra file from
    // the tool or from the running program.
    const std::vector<std::string> files = dir.list();
    harness::run_options opts;
    opts.args = {"/si"};
    opts.binary = program;
    harness::program p(dir, opts);
    // Waiting for the prompt makes sure that the copy is really being executed; before that the
    // open below could succeed and the test would be skipped for the wrong reason.
    ASSERT_TRUE(p.wait_console_at(24, 1, "Command > "));
    int busy = open(program.c_str(), O_WRONLY | O_CLOEXEC);
    if (busy >= 0) {
        close(busy);
        GTEST_SKIP() << "this kernel lets a running program's file be written: not the case of this test";
    }
    // errno still belongs to the open above, because no other call comes between when it fails.
    // Keep it that way.
    EXPECT_EQ(errno, ETXTBSY);

    tool_run c = run_tool(colors_tool, {program, "yellow=31"});
    EXPECT_EQ(c.code, 0) << c.err;
    EXPECT_EQ(c.out, "yellow: 33 -> 31\n");
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(mode_of(program), 0755u);
    EXPECT_EQ(dir.list(), files) << "a temporary file was left";
    tool_run listed = run_tool(colors_tool, {program});
    EXPECT_NE(listed.out.find("yellow     31\n"), std::string::npos) << listed.out;

    // The rename only gave the name to a new file; the editor still runs from the old one, which
    // the kernel keeps until it ends. Leaving normally shows that it was not disturbed.
    p.key("q");
    p.key("y");
    EXPECT_TRUE(p.exits_with(0));
}

// A program of another owner, set-user-ID, keeps its owner and every mode bit
// (a change of owner clears the set-user-ID bit, so the mode is set after it);
// where the owner cannot be given, nothing is changed.
TEST(ColorsTool, KeepsTheOwnerAndTheSetUserIdBitOrChangesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "a file of another owner needs root";
    const bytes before = program_with(area_of(defaults));
    harness::scratch_dir dir;
    dir.write_bytes("prog", before);
    // The owner is set before the mode, for the same reason as in the tool: the other way round,
    // the chown would clear the special bits of 06755.
    ASSERT_EQ(chown(dir.file("prog").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dir.file("prog").c_str(), 06755), 0);

    tool_run r = run_tool(colors_tool, {dir.file("prog"), "yellow=31"});
    ASSERT_EQ(r.code, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(dir.file("prog").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 06755u);
    // Makes sure that a change really took place; otherwise the owner and mode would be kept
    // trivially.
    EXPECT_NE(file_bytes(dir.file("prog")), before);

    if (!harness::can_trace()) GTEST_SKIP() << "strace cannot trace here";
    // The file now holds yellow 31, so the refused change to 32 is measured against this state and
    // not against the one at the start.
    const bytes changed = file_bytes(dir.file("prog"));
    tool_run refused = colors_under_strace("fchown:error=EPERM", {dir.file("prog"), "yellow=32"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("cannot give the owner to the new file"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("Operation not permitted; nothing changed"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(file_bytes(dir.file("prog")), changed);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"prog"});
}

// ---- A changed program on screen ------------------------------------------------------

// A scratch folder with the sample users and a copy of the program whose yellow is
// red (31) and whose bg_black is blue (44).
struct recoloured {
    // Must stay declared before program, whose initialiser calls dir.file(): members are
    // initialised in order of declaration.
    harness::scratch_dir dir;
    std::string program = dir.file("talvorin");

    // Uses EXPECT throughout because gtest's ASSERT macros cannot be used in a constructor. A
    // failed step is recorded, but the test that owns the object still goes on.
    recoloured() {
        tool_run s = run_tool(sample_tool, {dir.path()});
        EXPECT_EQ(s.code, 0) << s.err;
        dir.write_bytes("talvorin", file_bytes(harness::talvorin_binary()));
        EXPECT_EQ(chmod(program.c_str(), 0755), 0);
        tool_run c = run_tool(colors_tool, {program, "yellow=31", "bg_black=44"});
        EXPECT_EQ(c.code, 0) << c.err;
        EXPECT_EQ(c.out, "yellow: 33 -> 31\nbg_black: 40 -> 44\n");
    }
};

// The screen's cells hold colours as 0 to 7, that is the table's number less 30 for a foreground
// or 40 for a background: 31 is red (1), 44 is blue (4).
constexpr int red = 1, magenta = 5, blue = 4, white = 7, cyan = 6, yellow = 3, black = 0;

// The editor frame of a changed program: the prompt, the record's values, the
// labels and the footer all take the new numbers.
void expect_new_colours(harness::screen& s) {
    harness::cell prompt = s.at(24, 1);
    EXPECT_EQ(prompt.fg, red) << "prompt (normal, yellow, bold)";
    EXPECT_TRUE(prompt.bold);

    // The label "Name[    0]: " fills columns 1 to 13, so the value begins in column 14.
    harness::cell name = s.at(1, 14);
    EXPECT_EQ(name.ch, "W");  // Walter Pennington, the first sample user
    EXPECT_EQ(name.fg, magenta) << "record value (bold, magenta, bg_black)";
    EXPECT_EQ(name.bg, blue);
    EXPECT_TRUE(name.bold);

    harness::cell label = s.at(1, 1);
    EXPECT_EQ(label.ch, "N");
    EXPECT_EQ(label.fg, cyan);
    EXPECT_EQ(label.bg, blue) << "label (normal, cyan, bg_black)";

    // The 14 columns from 53 to 66 must hold text before their colours mean anything; the loop
    // then checks the first and the last of them.
    EXPECT_NE(s.text(24, 53, 14), std::string(14, ' ')) << "the footer text";
    for (int col : {53, 66}) {
        harness::cell footer = s.at(24, col);
        EXPECT_EQ(footer.fg, white) << "footer (normal, white, bg_black) at column " << col;
        EXPECT_EQ(footer.bg, blue) << "footer at column " << col;
        EXPECT_FALSE(footer.bold);
    }
}

TEST(ColorsTool, ChangedProgramShowsTheNewColours) {
    recoloured r;
    harness::run_options opts;
    opts.args = {"/si"};
    opts.binary = r.program;
    harness::program p(r.dir, opts);
    ASSERT_TRUE(p.wait_console_at(24, 1, "Command > "));
    p.settle();
    ASSERT_TRUE(p.wait_console_at(1, 14, "Walter Pennington"));
    expect_new_colours(p.console());
    // The cells show only what was drawn last, so the raw output is searched for normal, yellow,
    // bold with the old 33, which would betray a prompt sent even once in the default colour.
    EXPECT_FALSE(harness::contains(p.console().raw(), "\033[0;33;1m")) << "a default yellow was sent";
    p.key("q");
    p.key("y");
    EXPECT_TRUE(p.exits_with(0));
}

TEST(ColorsTool, MinutesLeftKeepTheirPlainNumbers) {
    recoloured r;
    harness::run_options opts;
    opts.args = {"/o", "/dl", "/si"};
    opts.binary = r.program;
    opts.online = true;
    harness::program p(r.dir, opts);
    ASSERT_TRUE(p.wait_caller_at(24, 1, "Command > "));
    p.settle();
    // Online, the same frame is checked on the caller's screen, so the new table reaches the
    // remote side too.
    expect_new_colours(p.caller());

    // The minutes-left line comes from time_left_color (0, 33, 40), not the table.
    EXPECT_TRUE(harness::contains(p.caller().raw(), "\033[0;33;40m")) << harness::escaped(p.caller().raw());
    EXPECT_EQ(p.caller().text(23, 1, 12), "45 Min. Left");
    // Yellow on black here, while the table of this copy says 31 and 44: had this line used the
    // table, it would be red on blue.
    harness::cell minutes = p.caller().at(23, 1);
    EXPECT_EQ(minutes.fg, yellow);
    EXPECT_EQ(minutes.bg, black);
    p.send_caller("q");
    p.send_caller("y");
    EXPECT_TRUE(p.exits_with(0));
}

}  // namespace
