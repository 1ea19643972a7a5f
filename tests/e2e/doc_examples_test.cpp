// The examples of the README and the manual pages, run as written on the sample
// file, and the manual pages' option lists held to each program's --help: a
// document that a sysop follows literally must do what it says.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "editor_support.h"
#include "harness/harness.h"
#include "harness/tool_run.h"

using namespace harness;

namespace {

const std::string tools_dir = TALVORIN_TOOLS_DIR;
const std::string source_dir = TALVORIN_SOURCE_DIR;

// The day the examples run on: the sample's dates count back from it, so the
// outputs the documents show hold every day.
const char* const example_day = "2027-01-01 12:00:00";

std::vector<std::string> lines_of_text(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string rstrip(const std::string& s) {
    size_t end = s.find_last_not_of(" \t\r");
    return end == std::string::npos ? "" : s.substr(0, end + 1);
}

std::string trim(const std::string& s) {
    size_t from = s.find_first_not_of(" \t");
    return from == std::string::npos ? "" : rstrip(s.substr(from));
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// One fenced block of a document, with what the comment lines before it ask.
struct example {
    std::string where;  // "README.md:120"
    enum { script, session, not_a_command } kind = script;
    std::vector<std::string> lines;
    std::string not_run, keys, before;
    std::string fault;  // a block the runner cannot take as it stands
};

// The markers: "not run: REASON", "keys: KEYS", "before: COMMAND", in an HTML
// comment (Markdown) or a "; " comment line (scdoc) right before the fence.
bool take_marker(const std::string& text, example& e) {
    auto value = [&](const char* name, std::string& into) {
        std::string prefix = std::string(name) + ":";
        if (!starts_with(text, prefix)) return false;
        into = trim(text.substr(prefix.size()));
        if (into.empty()) e.fault = std::string("\"") + name + ":\" without a value";
        return true;
    };
    return value("not run", e.not_run) || value("keys", e.keys) || value("before", e.before);
}

// Markdown: ```sh is a script, ```console a session, ```text no command; a
// fence without one of these is a fault, so no example hides unlabelled.
// scdoc: every literal block is an example, a session when it starts "$ ".
std::vector<example> examples_of(const std::string& name, const std::string& text, bool markdown,
                                 const std::string& version) {
    std::vector<example> found;
    std::vector<std::string> lines = lines_of_text(replace_all(text, "@VERSION@", version));
    example pending;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = trim(lines[i]);
        if (markdown && starts_with(line, "<!--") && line.size() >= 7 && line.substr(line.size() - 3) == "-->") {
            std::string inner = trim(line.substr(4, line.size() - 7));
            if (take_marker(inner, pending)) continue;
        }
        if (!markdown && starts_with(line, ";")) {
            if (take_marker(trim(line.substr(1)), pending)) continue;
            continue;  // another comment keeps what the markers above it said
        }
        if (!starts_with(line, "```")) {
            if (!line.empty()) pending = example{};
            continue;
        }
        example e = pending;
        pending = example{};
        e.where = name + ":" + std::to_string(i + 1);
        std::string info = trim(line.substr(3));
        for (++i; i < lines.size() && trim(lines[i]) != "```"; ++i) e.lines.push_back(lines[i]);
        if (i == lines.size()) e.fault = "a fence that is never closed";
        if (markdown) {
            if (info == "sh") e.kind = example::script;
            else if (info == "console") e.kind = example::session;
            else if (info == "text") e.kind = example::not_a_command;
            else e.fault = "a fence labelled \"" + info + "\", not sh, console or text";
        } else {
            bool dollar = !e.lines.empty() && starts_with(e.lines.front(), "$ ");
            e.kind = dollar ? example::session : example::script;
        }
        if (markdown && e.kind == example::session && (e.lines.empty() || !starts_with(e.lines.front(), "$ ")))
            e.fault = "a console block that does not start with \"$ \"";
        found.push_back(e);
    }
    return found;
}

// A session's commands, each with the lines the document shows it printing.
// A command line that ends in a backslash goes on in the next line.
struct shown_command {
    std::string command;
    std::vector<std::string> output;
};

std::vector<shown_command> commands_of(const example& e) {
    std::vector<shown_command> commands;
    bool continued = false;
    for (const std::string& line : e.lines) {
        if (continued) {
            commands.back().command += "\n" + line;
        } else if (starts_with(line, "$ ")) {
            commands.push_back({line.substr(2), {}});
        } else if (!commands.empty()) {
            commands.back().output.push_back(rstrip(line));
            continue;
        }
        continued = !line.empty() && line.back() == '\\';
    }
    return commands;
}

env_list example_env(const std::string& home) {
    // The library and the clock are handed on by run_shell; only what the
    // sanitizer needs beside a preloaded library is kept here.
    env_list env;
    for (const auto& v : faketime_env(example_day))
        if (v.first != "LD_PRELOAD" && v.first != "FAKETIME") env.push_back(v);
    const char* path = std::getenv("PATH");
    env.emplace_back("PATH", tools_dir + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    env.emplace_back("HOME", home);
    env.emplace_back("TZ", "UTC");
    env.emplace_back("LANG", "C.UTF-8");
    env.emplace_back("LC_ALL", "C.UTF-8");
    env.emplace_back("TALVORIN_COM1", home + "/no-such-line");
    env.emplace_back("TALVORIN_COM2", home + "/no-such-line");
    return env;
}

std::string shown(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += "    " + l + "\n";
    return s.empty() ? "    (nothing)\n" : s;
}

// Runs one example in a scratch folder that holds the sample file; every
// difference from what the document says is a failure naming its line.
// bash and all it starts, with the clock standing at example_day. bash itself
// runs without libfaketime and hands it to every program it starts: a faked
// bash's subshell (a "$(...)") took the shared clock away as it ended, and the
// next program of the example failed to start.
tool_result run_shell(const std::vector<std::string>& args, const std::string& cwd, const std::string& input,
                      const env_list& env) {
    std::string hand_on;
    for (const auto& v : faketime_env(example_day))
        if (v.first == "LD_PRELOAD" || v.first == "FAKETIME") hand_on += "export " + v.first + "='" + v.second + "'\n";
    std::vector<std::string> all = args;
    all.back() = hand_on + all.back();  // the script, after -c
    return run_tool("/bin/bash", all, cwd, input, env);
}

void run_example(const example& e) {
    SCOPED_TRACE(e.where);
    scratch_dir dir;
    env_list env = example_env(dir.path());
    env_list faked = env;
    for (const auto& v : faketime_env(example_day)) faked.push_back(v);
    tool_result made = run_tool(tools_dir + "/talvorin-sample", {dir.path()}, dir.path(), "", faked);
    ASSERT_EQ(made.code, 0) << made.err;
    if (!e.before.empty()) {
        tool_result r = run_shell({"-c", e.before}, dir.path(), "", env);
        ASSERT_EQ(r.code, 0) << e.where << ": the command before the example, " << e.before << ", failed:\n" << r.out << r.err;
    }
    if (e.kind == example::script) {
        std::string script = "set -euo pipefail\n";
        for (const auto& l : e.lines) script += l + "\n";
        tool_result r = run_shell({"-c", script}, dir.path(), e.keys, env);
        EXPECT_EQ(r.code, 0) << e.where << ": the example ended with " << r.code << ":\n"
                             << shown(e.lines) << "standard output:\n" << r.out << "standard error:\n" << r.err;
        return;
    }
    std::vector<shown_command> commands = commands_of(e);
    // One shell runs them all, so that cd and variables carry on; a record
    // separator before each command's output parts them again.
    std::string script;
    for (size_t i = 0; i < commands.size(); ++i)
        script += "printf '\\n\\036%d\\n' " + std::to_string(i) + "\n{\n" + commands[i].command + "\n} 2>&1\n";
    tool_result r = run_shell({"-c", script}, dir.path(), e.keys, env);
    std::vector<std::string> parts;
    std::stringstream all(r.out);
    for (std::string part; std::getline(all, part, '\036');) parts.push_back(part);
    ASSERT_EQ(parts.size(), commands.size() + 1) << e.where << ": the session did not run to its end:\n" << r.out << r.err;
    for (size_t i = 0; i < commands.size(); ++i) {
        std::string got = parts[i + 1];
        got = got.substr(got.find('\n') + 1);                       // the command's number
        if (i + 1 < commands.size() && !got.empty()) got.pop_back();  // the next separator's line end
        std::vector<std::string> got_lines;
        for (const auto& l : lines_of_text(got)) got_lines.push_back(rstrip(l));
        std::vector<std::string> want = commands[i].output;
        while (!want.empty() && want.back().empty()) want.pop_back();
        while (!got_lines.empty() && got_lines.back().empty()) got_lines.pop_back();
        EXPECT_EQ(got_lines, want) << e.where << ": $ " << commands[i].command << "\nthe document shows:\n"
                                   << shown(want) << "the command printed:\n" << shown(got_lines);
    }
}

struct document {
    const char* name;
    bool markdown;
};

const document documents[] = {
    {"README.md", true},
    {"man/talvorin.1.scd", false},
    {"man/talvorin-users.1.scd", false},
    {"man/talvorin-colors.1.scd", false},
    {"man/talvorin-sample.1.scd", false},
};

std::string version() {
    tool_result r = run_tool(tools_dir + "/talvorin-users", {"--version"});
    std::string v = trim(r.out.substr(r.out.find(' ') + 1));
    return rstrip(replace_all(v, "\n", ""));
}

void run_document(const document& d) {
    std::vector<example> all = examples_of(d.name, read_text(source_dir + "/" + d.name), d.markdown, version());
    bool ran = false;
    for (const example& e : all) {
        if (!e.fault.empty()) {
            ADD_FAILURE() << e.where << ": " << e.fault;
            continue;
        }
        if (e.kind == example::not_a_command) continue;
        // One line each in the test's output: what ran and what was left out, and why.
        if (!e.not_run.empty()) {
            std::printf("[ example  ] %s not run: %s\n", e.where.c_str(), e.not_run.c_str());
            // What cannot run here is at least read by the shell, as a sysop pastes it.
            std::string text;
            for (const auto& l : e.lines) text += l + "\n";
            tool_result r = run_tool("/bin/bash", {"-n", "-c", text});
            EXPECT_EQ(r.code, 0) << e.where << ": bash cannot read the example:\n" << r.err;
            continue;
        }
        std::printf("[ example  ] %s %s\n", e.where.c_str(), e.kind == example::session ? "session" : "script");
        run_example(e);
        ran = true;
    }
    // A reader that found nothing to run would pass every document.
    EXPECT_TRUE(ran) << d.name << ": no example found to run";
}

TEST(DocExamples, Readme) { run_document(documents[0]); }
TEST(DocExamples, TalvorinPage) { run_document(documents[1]); }
TEST(DocExamples, UsersPage) { run_document(documents[2]); }
TEST(DocExamples, ColorsPage) { run_document(documents[3]); }
TEST(DocExamples, SamplePage) { run_document(documents[4]); }

// The runner itself: a wrong output, a failing script and an unlabelled block
// each fail, and the markers act.
TEST(DocExamples, TheRunnerFailsWhatIsWrong) {
    const char* wrong_output =
        "```console\n$ talvorin-users list --name moss | wc -l\n3\n```\n";
    const char* failing_script = "```sh\ntalvorin-users show 99\n```\n";
    const char* unlabelled = "```\ntalvorin-users check\n```\n";
    for (const char* text : {wrong_output, failing_script}) {
        std::vector<example> e = examples_of("t.md", text, true, "0");
        ASSERT_EQ(e.size(), 1u);
        EXPECT_NONFATAL_FAILURE(run_example(e[0]), "t.md:1");
    }
    EXPECT_EQ(examples_of("t.md", unlabelled, true, "0").at(0).fault.empty(), false);

    const char* marked =
        "<!-- before: talvorin-users mark 4 >/dev/null -->\n"
        "<!-- keys: qy -->\n"
        "```console\n$ talvorin-users list --deleted | wc -l\n3\n$ talvorin /t /si >/dev/null; echo $?\n0\n```\n";
    std::vector<example> e = examples_of("t.md", marked, true, "0");
    ASSERT_EQ(e.size(), 1u);
    run_example(e[0]);
    e = examples_of("t.1.scd", "; not run: a line\n```\nno-such-command\n```\n", false, "0");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].not_run, "a line");
}

// ---- The option lists of the manual pages and the programs' --help ----

std::set<std::string> options_in(const std::string& text) {
    std::set<std::string> found;
    static const std::regex option(R"(\*(--?[a-z][a-z-]*)\*)");
    for (std::sregex_iterator m(text.begin(), text.end(), option), end; m != end; ++m) found.insert((*m)[1]);
    return found;
}

// The lines of a page from the heading "# NAME" to the next heading.
std::string section(const std::string& page, const std::string& heading) {
    std::vector<std::string> lines = lines_of_text(page);
    std::string out;
    bool in = false;
    for (const auto& l : lines) {
        if (starts_with(l, "# ")) in = l == "# " + heading;
        else if (in) out += l + "\n";
    }
    EXPECT_FALSE(out.empty()) << "no section " << heading;
    return out;
}

// The options of CLI11's help: the first word of each line under "Options:".
std::set<std::string> help_options(const std::string& help) {
    std::set<std::string> found;
    bool in = false;
    for (const auto& l : lines_of_text(help)) {
        if (l == "Options:") {
            in = true;
            continue;
        }
        if (in && trim(l).empty()) break;
        if (!in || !starts_with(trim(l), "-")) continue;
        std::string word = trim(l).substr(0, trim(l).find(' '));
        std::stringstream parts(word);
        for (std::string p; std::getline(parts, p, ',');) found.insert(p);
    }
    return found;
}

std::string listed(const std::set<std::string>& s) {
    std::string out;
    for (const auto& x : s) out += " " + x;
    return s.empty() ? " none" : out;
}

void expect_same(const std::set<std::string>& page, const std::set<std::string>& program, const std::string& what) {
    std::set<std::string> only_page, only_program;
    for (const auto& o : page)
        if (!program.count(o)) only_page.insert(o);
    for (const auto& o : program)
        if (!page.count(o)) only_program.insert(o);
    EXPECT_TRUE(only_page.empty()) << what << ": the page names options the program lacks:" << listed(only_page);
    EXPECT_TRUE(only_program.empty()) << what << ": the program has options the page does not name:" << listed(only_program);
}

TEST(DocOptions, EveryCommandOfTalvorinUsersAsItsHelp) {
    std::string page = read_text(source_dir + "/man/talvorin-users.1.scd");
    const std::string users = tools_dir + "/talvorin-users";
    expect_same(options_in(section(page, "GLOBAL OPTIONS")), help_options(run_tool(users, {"--help"}).out),
                "talvorin-users");
    // A command's entry runs from its line "*NAME* ..." to the next entry.
    std::vector<std::string> lines = lines_of_text(section(page, "COMMANDS"));
    const std::set<std::string> global = {"-f", "--file", "--fido", "-h", "--help", "--version"};
    std::set<std::string> named;
    for (size_t i = 0; i < lines.size(); ++i) {
        static const std::regex entry(R"(^\*([a-z-]+)\*( |$))");
        std::smatch m;
        if (!std::regex_search(lines[i], m, entry)) continue;
        std::string command = m[1], text = lines[i] + "\n";
        for (size_t j = i + 1; j < lines.size() && !std::regex_search(lines[j], entry); ++j) text += lines[j] + "\n";
        if (!named.insert(command).second) continue;  // "*set* N ... | *set* --name": one entry
        std::set<std::string> on_page;
        for (const auto& o : options_in(text))
            if (!global.count(o)) on_page.insert(o);
        tool_result help = run_tool(users, {command, "--help"});
        ASSERT_EQ(help.code, 0) << command << " --help: " << help.err;
        std::set<std::string> in_help;
        for (const auto& o : help_options(help.out))
            if (!global.count(o)) in_help.insert(o);
        expect_same(on_page, in_help, "talvorin-users " + command);
    }
    // Every command of the tool's own list has its entry on the page.
    std::string help = run_tool(users, {"--help"}).out;
    std::string commands = help.substr(help.find("Subcommands:"));
    for (const auto& l : lines_of_text(commands)) {
        if (!starts_with(l, "  ") || trim(l).empty()) continue;
        std::string command = trim(l).substr(0, trim(l).find(' '));
        EXPECT_TRUE(named.count(command)) << "talvorin-users " << command << " has no entry under COMMANDS";
    }
}

TEST(DocOptions, TheSmallToolsAsTheirUsage) {
    for (const char* tool : {"talvorin-colors", "talvorin-sample"}) {
        SCOPED_TRACE(tool);
        std::string page = read_text(source_dir + "/man/" + tool + ".1.scd");
        tool_result help = run_tool(tools_dir + "/" + tool, {"--help"});
        ASSERT_EQ(help.code, 0);
        std::set<std::string> in_usage, on_page;
        static const std::regex long_option(R"(--[a-z][a-z-]*)");
        for (std::sregex_iterator m(help.out.begin(), help.out.end(), long_option), end; m != end; ++m) in_usage.insert(m->str());
        for (const auto& o : options_in(section(page, "OPTIONS"))) {
            if (starts_with(o, "--")) on_page.insert(o);
            else EXPECT_EQ(run_tool(tools_dir + "/" + tool, {o}).code, 0) << o << ", on the page, is refused";
        }
        expect_same(on_page, in_usage, tool);
    }
}

TEST(DocOptions, TheSwitchesOfTalvorinAsItsUsageScreen) {
    std::string page = section(read_text(source_dir + "/man/talvorin.1.scd"), "SWITCHES");
    std::set<std::string> on_page;
    static const std::regex item(R"(^(_#_)?\*([^*]+)\*(, \*([^*]+)\*)?$)");
    for (const auto& l : lines_of_text(page)) {
        std::smatch m;
        if (!std::regex_match(l, m, item)) continue;
        on_page.insert(std::string(m[1].matched ? "#" : "") + m[2].str());
        if (m[4].matched) on_page.insert(m[4]);
    }
    tool_result help = run_tool(talvorin_binary(), {"--help"});
    ASSERT_EQ(help.code, 0);
    std::set<std::string> on_screen;
    static const std::regex usage_line(R"(^\s*(#?/[a-z]+|fido|opus)\s*=)");
    static const std::regex long_option(R"(--[a-z]+|-h\b)");
    for (const auto& l : lines_of_text(help.out)) {
        std::smatch m;
        if (std::regex_search(l, m, usage_line)) on_screen.insert(m[1]);
        for (std::sregex_iterator o(l.begin(), l.end(), long_option), end; o != end; ++o) on_screen.insert(o->str());
    }
    // The usage screen keeps the DOS program's texts, which never named the
    // debug word; the page tells it all the same.
    on_screen.insert("[debug]");
    expect_same(on_page, on_screen, "talvorin");
}

// ---- The command keys: the README's table, the page's list and the menu ----

std::set<std::string> readme_keys() {
    std::vector<std::string> lines = lines_of_text(read_text(source_dir + "/README.md"));
    size_t i = 0;
    while (i < lines.size() && lines[i] != "## The editor's keys") ++i;
    while (i < lines.size() && !starts_with(lines[i], "| key |")) ++i;
    std::set<std::string> keys;
    for (i += 2; i < lines.size() && starts_with(lines[i], "| `"); ++i) {
        std::string cell = lines[i].substr(3, lines[i].find('`', 3) - 3);
        keys.insert(cell == "\\|" ? "|" : cell);
    }
    EXPECT_FALSE(keys.empty()) << "no key table under \"## The editor's keys\"";
    return keys;
}

std::set<std::string> page_keys() {
    std::set<std::string> keys;
    static const std::regex key(R"(\*([^*])\*)");
    for (const auto& l : lines_of_text(section(read_text(source_dir + "/man/talvorin.1.scd"), "COMMAND KEYS"))) {
        if (!starts_with(l, "*")) continue;  // the items, not the keys named in the text
        for (std::sregex_iterator m(l.begin(), l.end(), key), end; m != end; ++m) keys.insert((*m)[1]);
    }
    return keys;
}

TEST(DocKeys, TheReadmeAndThePageNameEveryKeyOfTheMenu) {
    scratch_dir dir;
    ASSERT_EQ(run_tool(tools_dir + "/talvorin-sample", {dir.path()}).code, 0);
    auto p = editor_e2e::start_editor(dir);
    std::set<std::string> menu;
    static const std::regex entry(R"((^|\s)(\S)\))");
    for (int row = 11; row <= 16; ++row) {
        std::string text = p->console().row(row);
        for (std::sregex_iterator m(text.begin(), text.end(), entry), end; m != end; ++m) menu.insert((*m)[2]);
    }
    ASSERT_TRUE(menu.count("S") && menu.count("Q")) << "no menu on rows 11 to 16";
    menu.insert("K");  // the greeting box, which the menu does not show
    expect_same(readme_keys(), menu, "README.md's keys against the menu");
    expect_same(page_keys(), menu, "talvorin(1)'s keys against the menu");
    EXPECT_TRUE(editor_e2e::quit(*p));
}

}  // namespace
