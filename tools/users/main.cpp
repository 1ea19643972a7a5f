// talvorin-users [--file PATH] [--fido] COMMAND [OPTIONS]: the user file from
// scripts. Lists, shows, checks and counts the records of USER.BBS, exports them
// as JSON or CSV and imports such an export back, byte for byte, changes one
// record, compares two files and puts the backup back.
//
// Commands that only read never write and take no lock (a dry run neither). A
// command that writes takes an advisory lock on the user file first. The import,
// the purge and restore replace the whole file in one rename, keeping the old one
// as the backup (user.bak for user.bbs, NAME.bak for another NAME); mark-old writes its
// marks in place, as the editor's O does; set, mark and unmark write one record
// in place under its own lock, as the editor's S does; add appends, as its Create.
// Exit codes: 0 done, 1 the file or the input is wrong, 2 bad usage; 30 a purge
// that failed, the file as it was.
//
// Each command lives in a file of its own, with its options; main only
// assembles them. A command writes only through lock_user_file and
// write_user_file (file_access.h), hold_record and write_held_record
// (record_access.h), or through the purge and the old-users scan, which take
// their own lock; add appends under open_for_marks's lock.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <iterator>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/signals.h"
#include "tool.h"

int main(int argc, char** argv) {
    // No file may take the number of a closed standard stream.
    // A closed standard output stays closed for writing: output into it fails.
    if (!guard_standard_descriptors(true)) return 1;
    ignore_file_size_signal();
    static const tool_command* const commands[] = {&list_command,  &show_command,  &export_command,
                                                   &import_command, &check_command, &stats_command,
                                                   &purge_command, &mark_old_command, &set_command,
                                                   &mark_command,  &unmark_command, &add_command,
                                                   &diff_command,  &restore_command};
    global_options global;
    CLI::App app{"The Opus/Fido user file USER.BBS from the command line.", program_name};
    app.set_version_flag("--version", std::string(program_name) + " " + TALVORIN_VERSION);
    named_file(app.add_option("-f,--file", global.file, "the user file (default user.bbs in the current folder)"))
        ->type_name("PATH");
    app.add_flag("--fido", global.fido, "the Fido layout of the flags (the Opus layout otherwise)");
    app.require_subcommand(1);
    app.fallthrough();
    app.footer(
        "Run COMMAND --help for its options.\n"
        "Exit codes: 0 done, 1 the file or the input is wrong (or check found something, or the file is\n"
        "locked by another program), 2 bad usage, 30 the purge failed and the file is as it was.");
    std::vector<CLI::App*> subs;
    std::vector<command_run> runs;
    for (const tool_command* c : commands) {
        CLI::App* sub = app.add_subcommand(c->name, c->summary);
        runs.push_back(c->setup(*sub));
        subs.push_back(sub);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A word where the command belongs is a mistyped command: name the commands there are.
        std::vector<std::string> rest = app.remaining();
        if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && !rest.empty() && rest[0][0] != '-') {
            std::string known;
            for (size_t i = 0; i < std::size(commands); ++i)
                known += (i == 0 ? "" : i + 1 == std::size(commands) ? " and " : ", ") + std::string(commands[i]->name);
            std::fprintf(stderr, "%s: there is no command \"%s\"; the commands are %s\n", program_name,
                         rest[0].c_str(), known.c_str());
            return finish_output(2);
        }
        // Through put_out, so that a help text that cannot be written fails with its reason.
        std::ostringstream out, err;
        int code = app.exit(e, out, err) == 0 ? 0 : 2;
        put_out(out.str());
        std::fputs(err.str().c_str(), stderr);
        return finish_output(code);
    }
    // No exception leaves the program unexplained: the last catch says what it was.
    try {
        for (size_t i = 0; i < subs.size(); ++i)
            if (subs[i]->parsed()) return finish_output(runs[i](global));
    } catch (const std::bad_alloc&) {
        return fail("out of memory; nothing written");
    } catch (const std::exception& e) {
        return fail(std::string("stopped by an unexpected error: ") + e.what());
    } catch (...) {
        return fail("stopped by an unexpected error");
    }
    return 2;
}
