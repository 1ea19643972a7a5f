// The bash completion of talvorin-users, run by bash: the words it offers for a
// command line, and that it offers every command and option the built tool has.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/tool_run.h"

namespace {

const std::string tools_dir = TALVORIN_TOOLS_DIR;
const std::string users_tool = tools_dir + "/talvorin-users";
const std::string completion = tools_dir + "/completions/talvorin-users";

// The words the completion offers for the line typed so far (the last word
// being completed), sorted, as bash -c with compgen gives them.
std::set<std::string> offered(const std::string& line, const std::string& cwd = "") {
    std::string script = "source '" + completion +
                         "' || exit 3\n"
                         "COMP_LINE=\"$0\"; read -ra COMP_WORDS <<<\"$0\"\n"
                         "[[ $0 == *' ' ]] && COMP_WORDS+=('')\n"
                         "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                         "_talvorin_users talvorin-users \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                         "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    harness::tool_result r = harness::run_tool("/bin/bash", {"-c", script, line}, cwd);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::set<std::string> words;
    for (const std::string& w : harness::output_lines(r.out))
        if (!w.empty()) words.insert(w);
    return words;
}

using words = std::set<std::string>;

TEST(UsersCompletion, OffersCommandsOptionsAndFields) {
    harness::scratch_dir dir;
    dir.write_bytes("user.bak", {});
    dir.write_bytes("users.json", {});
    struct completion_case {
        std::string line;
        words expected;
    } cases[] = {
        {"talvorin-users m", {"mark", "mark-old"}},
        {"talvorin-users --file user.bak un", {"unmark"}},
        {"talvorin-users --fi", {"--file", "--fido"}},
        {"talvorin-users diff --", {"--format", "--help", "--wait"}},
        {"talvorin-users diff --format ", {"text", "json"}},
        {"talvorin-users list --format ", {"table", "csv", "json"}},
        {"talvorin-users export --format ", {"json", "csv"}},
        {"talvorin-users restore --", {"--dry-run", "--force", "--wait", "--help"}},
        {"talvorin-users set 7 ti", {"time_online="}},
        {"talvorin-users set --name x cal", {"calls="}},
        {"talvorin-users add d", {"debit=", "deleted=", "dl_limit=", "downloaded="}},
        {"talvorin-users set 7 calls=", {}},
        {"talvorin-users diff user.", {"user.bak"}},
        {"talvorin-users import u", {"user.bak", "users.json"}},
        {"talvorin-users --file u", {"user.bak", "users.json"}},
        {"talvorin-users list --wait ", {}},
    };
    for (const completion_case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(offered(c.line, dir.path()), c.expected);
    }
}

// Typed into an interactive bash, which splits a word at "=" before the
// completion sees it: a value is never completed as a field name, and an
// option's value after "=" is completed as the value.
TEST(UsersCompletion, WordsWithAnEqualsSignInARealBash) {
    harness::scratch_dir dir;
    dir.write_bytes("orig.bbs", {});
    harness::run_options o;
    o.binary = "/bin/bash";
    o.args = {"--norc", "--noprofile", "-i"};
    o.env = {{"PS1", "$ "}, {"HOME", dir.path()}, {"INPUTRC", "/dev/null"}};
    harness::program p(dir, o);
    ASSERT_TRUE(p.wait_console("$ ")) << p.report();
    p.key("source '" + completion + "'; clear\r");
    // Typed before readline has the terminal (bash asleep, waiting for a key), a
    // Tab would be a plain character of the line.
    ASSERT_TRUE(p.wait_until([&] { return p.console().row(1) == "$" && p.waiting(); }, "a clear screen"))
        << p.report();
    struct {
        std::string typed, shown;  // shown: the line after the Tab
    } cases[] = {
        {"talvorin-users set 3 name=ti", "talvorin-users set 3 name=ti"},
        {"talvorin-users set 3 name=Al ti", "talvorin-users set 3 name=Al time_online="},
        {"talvorin-users set 3 dele", "talvorin-users set 3 deleted="},
        {"talvorin-users diff --format=j", "talvorin-users diff --format=json"},
        {"talvorin-users --file=orig.b", "talvorin-users --file=orig.bbs"},
        {"talvorin-users --file=orig.bbs set 3 wi", "talvorin-users --file=orig.bbs set 3 width="},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // A mark behind the Tab shows where the completion left the line.
        std::string mark = "#" + std::to_string(++n) + "#";
        p.key(c.typed + "\t" + mark);
        ASSERT_TRUE(p.wait_console(mark)) << p.report();
        std::optional<harness::position> at = p.console().find(mark);
        ASSERT_TRUE(at.has_value());
        std::string row = p.console().row(at->row);
        row = row.substr(0, row.find(mark));
        while (!row.empty() && row.back() == ' ') row.pop_back();
        // Right after the clear, bash may draw its first prompt after the line's
        // echo; what the completion left is the line itself.
        if (row.rfind("$ ", 0) == 0) row.erase(0, 2);
        EXPECT_EQ(row, c.shown);
        p.key("\x15\r");  // the line cleared, a new prompt
        // Typed before bash shows its prompt and waits in readline, the next line
        // would be echoed twice or its Tab taken as a plain character.
        ASSERT_TRUE(p.wait_until(
            [&] {
                return !p.console().shows(mark) && p.console().row(p.console().cursor().row) == "$" && p.waiting();
            },
            "the line cleared and a new prompt"))
            << p.report();
    }
    p.key("exit\r");
    EXPECT_TRUE(p.exits_with(0)) << p.report();
}

// Every field of the record, by the export's names, for set and add.
TEST(UsersCompletion, FieldsAreTheExportsFieldNames) {
    harness::scratch_dir dir;
    dir.write_user_bbs({harness::user_record().name("Ann")});
    harness::tool_result e = harness::run_tool(users_tool, {"export", "--format", "csv"}, dir.path());
    ASSERT_EQ(e.code, 0) << e.err;
    std::string header = harness::output_lines(e.out).at(0);
    if (!header.empty() && header.back() == '\r') header.pop_back();  // CSV ends its lines in CR LF
    words fields;
    std::stringstream cells(header);
    for (std::string cell; std::getline(cells, cell, ',');)
        if (cell != "number" && cell != "raw") fields.insert(cell + "=");
    EXPECT_EQ(offered("talvorin-users add "), fields);
}

// The completion knows every command of the built tool and every option of each.
TEST(UsersCompletion, KnowsEveryCommandAndOptionOfTheTool) {
    harness::tool_result help = harness::run_tool(users_tool, {"--help"});
    ASSERT_EQ(help.code, 0) << help.err;
    words commands_offered = offered("talvorin-users ");
    std::regex command_line("^  ([a-z][a-z-]*) {2,}.*");
    std::regex option_word("(^|[ ,])(--?[a-z][a-z-]*)");
    size_t commands = 0;
    bool in_commands = false;
    for (const std::string& line : harness::output_lines(help.out)) {
        if (line == "Subcommands:") in_commands = true;
        std::smatch m;
        if (!in_commands || !std::regex_match(line, m, command_line)) continue;
        std::string command = m[1];
        ++commands;
        SCOPED_TRACE(command);
        EXPECT_EQ(commands_offered.count(command), 1u);
        harness::tool_result sub = harness::run_tool(users_tool, {command, "--help"});
        ASSERT_EQ(sub.code, 0) << sub.err;
        words options_offered = offered("talvorin-users " + command + " -");
        bool in_options = false;
        for (const std::string& l : harness::output_lines(sub.out)) {
            if (l == "Options:") in_options = true;
            else if (l.empty()) in_options = false;
            if (!in_options || l.rfind("  -", 0) != 0) continue;
            std::string names = l.substr(0, l.find_first_of(" ", 2) == std::string::npos ? l.size() : l.find(' ', 2));
            for (std::sregex_iterator it(names.begin(), names.end(), option_word), end; it != end; ++it)
                EXPECT_EQ(options_offered.count((*it)[2]), 1u) << (*it)[2];
        }
    }
    EXPECT_GE(commands, 9u) << help.out;
}

}  // namespace
