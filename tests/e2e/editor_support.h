// Shared steps of the editor's end-to-end tests: start the editor on a user file,
// type a command and wait until the program is back at its prompt.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace editor_e2e {

using harness::bytes;
using harness::program;
using harness::scratch_dir;
using harness::user_record;

// Record offsets of the fields, as the tests name them.
namespace at {
constexpr size_t name = 0, city = 36, password = 112, calls = 128, help_level = 130, tabs = 132,
                 nulls = 134, message_area = 136, user_flags = 138, privilege = 140, last_on = 142,
                 time_online = 162, baud = 164, uploaded = 166, downloaded = 168, dl_limit = 170,
                 file_area = 172, width = 174, length = 175, credit = 176, debit = 178;
}

// Starts the editor and waits for its first prompt; on line the prompt is
// awaited on the caller's screen (the console may have its display off).
// whole_updates: the caller gets every update as drawn (run_options).
inline std::unique_ptr<program> start_editor(const scratch_dir& dir,
                                             std::vector<std::string> args = {"/si"},
                                             bool online = false, std::string faketime = "",
                                             bool whole_updates = false) {
    harness::run_options opts;
    opts.args = std::move(args);
    opts.online = online;
    opts.faketime = std::move(faketime);
    opts.whole_updates = whole_updates;
    opts.stderr_pipe = true;
    auto p = std::make_unique<program>(dir, opts);
    if (online)
        EXPECT_TRUE(p->wait_caller("Command > ", harness::scaled(harness::millis(8000))));
    else
        EXPECT_TRUE(p->wait_console("Command > ", harness::scaled(harness::millis(8000))));
    return p;
}

// How long the caller's keys may leave the program quiet before it answers: a
// key that ends in an ESC or its sequence is answered after the sequence gap.
inline harness::millis answer_quiet(const std::string& keys) {
    return keys.find('\033') != std::string::npos ? harness::sequence_gap + harness::millis(150) : harness::millis(50);
}

// Types keys at the console, then waits until text has come on the console
// after them. On line, as the caller: waits until the program has answered the
// keys and the caller's screen shows text (any text when it is empty); an
// update that sends only the cells that changed sends no text that is already
// on the screen.
inline ::testing::AssertionResult type_until(program& p, const std::string& keys, const std::string& text,
                                             bool as_caller = false) {
    std::string what = "«" + text + "» after keys «" + harness::escaped(harness::to_bytes(keys)) + "»";
    if (as_caller) {
        p.send_caller(keys);
        return p.wait_answered([&] { return text.empty() || p.caller().shows(text); }, what, std::nullopt,
                               answer_quiet(keys));
    }
    harness::screen& s = p.console();
    size_t mark = s.raw().size();
    p.key(keys);
    return p.wait_until([&] { return since(s, mark).find(text) != std::string::npos; }, what);
}

// Types keys and waits until the main loop shows its prompt again (on line: the
// caller's row 24 begins with it, the cursor behind it, the keys answered).
inline ::testing::AssertionResult command(program& p, const std::string& keys, bool as_caller = false) {
    if (!as_caller) return type_until(p, keys, "Command > ");
    p.send_caller(keys);
    return p.caller_answered_at(24, 1, "Command > ", std::nullopt, answer_quiet(keys));
}

// Q, confirmed: the program ends with 0.
inline ::testing::AssertionResult quit(program& p, bool as_caller = false) {
    harness::screen& s = as_caller ? p.caller() : p.console();
    size_t mark = s.raw().size();
    if (as_caller)
        p.send_caller("qy");
    else
        p.key("qy");
    auto ended = p.exits_with(0);
    if (!ended) return ended << "\n" << since(s, mark);
    return ended;
}

}  // namespace editor_e2e
