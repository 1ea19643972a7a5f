// Two runs of the editor on line that get the same keys: one told to send every
// update whole (TALVORIN_WHOLE_UPDATES=1: the bytes as drawn) and one left to
// send only what changed. After each key both are waited for until they wait
// for input again; then the two callers' screens, and the two consoles, must be
// equal cell for cell (character, colours, attributes) and in the cursor.
//
//   twin::pair runs;                       // the sample users, "/o /si"
//   ASSERT_TRUE(runs.started());
//   runs.send("+");
//   ASSERT_TRUE(runs.settle(twin::answer::output));
//   ASSERT_TRUE(runs.same_screens("after +"));
//
// The clock stands still for both (libfaketime, wall clock only), so nothing on
// the screens depends on when a run reads its key: Create's date stamp and the
// minutes left are the same in both.
#pragma once

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "harness/tool_run.h"

namespace twin {

using harness::millis;
using harness::program;
using harness::scratch_dir;
using harness::screen;

enum class mode { whole, changes };

inline const char* name_of(mode m) { return m == mode::whole ? "whole updates" : "changes only"; }

// What the program does with a key: answer it at once (an echo, a bell, a
// redrawn record), take it without a byte of output (Enter on an empty line, a
// cursor key), or answer only after the gap that tells a lone ESC from a
// terminal's sequence.
enum class answer { output, silent, late };

// The wall clock of both runs, standing still; the monotonic clock runs, so
// the waits for a sequence's next byte and every pause end as they should.
inline const std::string frozen_clock = "2026-01-01 10:00:00";

inline harness::run_options options(mode m, std::vector<std::string> args) {
    harness::run_options o;
    o.args = std::move(args);
    o.online = true;
    o.stderr_pipe = true;
    o.faketime = frozen_clock;
    o.env = {{"DONT_FAKE_MONOTONIC", "1"}};
    if (m == mode::whole)
        o.env.emplace_back("TALVORIN_WHOLE_UPDATES", "1");
    else
        o.unset_env.push_back("TALVORIN_WHOLE_UPDATES");
    return o;
}

// talvorin-sample's user file and its caller, made in dir.
inline ::testing::AssertionResult write_sample(const scratch_dir& dir) {
    harness::tool_result r = harness::run_tool(std::string(TALVORIN_TOOLS_DIR) + "/talvorin-sample", {dir.path()});
    if (r.code != 0) return ::testing::AssertionFailure() << "talvorin-sample: " << r.code << " " << r.err;
    return ::testing::AssertionSuccess();
}

// One run: its folder and the program.
struct run {
    mode how;
    scratch_dir dir;
    std::unique_ptr<program> p;

    explicit run(mode m) : how(m) {}

    void start(const std::vector<std::string>& args) { p = std::make_unique<program>(dir, options(how, args)); }
    size_t received() const { return p->caller().raw().size() + p->console().raw().size(); }
    // Waits for input: sleeping, its line and keyboard read, nothing more on
    // its way to us. An ended program waits for nothing.
    bool calm() { return p->waiting(); }
};

inline std::string describe(const harness::cell& c) {
    std::ostringstream o;
    o << "'" << c.ch << "' fg " << c.fg << " bg " << c.bg << (c.bold ? " bold" : "") << (c.blink ? " blink" : "")
      << (c.reverse ? " reverse" : "") << (c.underline ? " underline" : "");
    return o.str();
}

inline bool same_cell(const harness::cell& a, const harness::cell& b) {
    return a.ch == b.ch && a.fg == b.fg && a.bg == b.bg && a.bold == b.bold && a.blink == b.blink &&
           a.reverse == b.reverse && a.underline == b.underline;
}

// The first difference between two screens, or "" when they are the same.
inline std::string difference(const screen& a, const screen& b) {
    for (int r = 1; r <= 24; ++r)
        for (int c = 1; c <= 80; ++c) {
            harness::cell x = a.at(r, c), y = b.at(r, c);
            if (!same_cell(x, y))
                return "row " + std::to_string(r) + ", col " + std::to_string(c) + ": " + describe(x) + " against " +
                       describe(y);
        }
    harness::position x = a.cursor(), y = b.cursor();
    if (!(x == y))
        return "the cursor: row " + std::to_string(x.row) + ", col " + std::to_string(x.col) + " against row " +
               std::to_string(y.row) + ", col " + std::to_string(y.col);
    return "";
}

class pair {
public:
    // Both folders get the same files: talvorin-sample's unless files names a
    // folder whose user.bbs and lastuser.bbs to copy.
    explicit pair(std::vector<std::string> args = {"/o", "/si"}, const scratch_dir* files = nullptr)
        : runs_{std::make_unique<run>(mode::whole), std::make_unique<run>(mode::changes)} {
        const scratch_dir& from = files != nullptr ? *files : runs_[0]->dir;
        if (files == nullptr) {
            EXPECT_TRUE(write_sample(from));
        }
        for (auto& r : runs_) {
            if (&r->dir != &from) {
                for (const char* name : {"user.bbs", "lastuser.bbs"})
                    if (from.exists(name)) r->dir.write_bytes(name, from.read_bytes(name));
            }
            r->start(args);
        }
    }

    run& whole() { return *runs_[0]; }
    run& changes() { return *runs_[1]; }
    std::array<std::unique_ptr<run>, 2>& both() { return runs_; }

    // The first prompt on both callers' screens, and both waiting.
    ::testing::AssertionResult started() {
        for (auto& r : runs_)
            if (auto ok = r->p->wait_caller_at(24, 1, "Command > ", harness::scaled(millis(8000))); !ok)
                return ok << "(" << name_of(r->how) << ")";
        return settle(answer::output);
    }

    // The caller's keys, or the console's, to both runs.
    void send(const std::string& keys) {
        mark();
        for (auto& r : runs_) r->p->send_caller(keys);
    }
    void key(const std::string& keys) {
        mark();
        for (auto& r : runs_) r->p->key(keys);
    }

    // Waits until both runs wait for input again after the keys sent last. An
    // answer from either run shows the keys were read; the run of changes
    // alone may rightly send nothing (the key's echo and the prompt drawn back
    // over it leave the screen as it was). A key that should answer and has
    // not within a while is taken as silent: a run that is merely slow then
    // shows its answer at the next comparison, which waits for it.
    ::testing::AssertionResult settle(answer expected) {
        using clock = std::chrono::steady_clock;
        const auto start = clock::now();
        const auto silent_after = harness::scaled(millis(expected == answer::silent ? 5 : 300));
        const auto limit = start + harness::scaled(millis(expected == answer::late ? 6000 : 4000));
        int calm_looks = 0;
        while (clock::now() < limit) {
            bool answered = false, calm = true;
            for (size_t i = 0; i < runs_.size(); ++i) {
                answered = answered || runs_[i]->received() > marks_[i];
                // Every run is looked at, so each is pumped on every turn.
                calm = runs_[i]->calm() && calm;
            }
            bool waited = expected != answer::late && clock::now() - start >= silent_after;
            bool all = (answered || waited) && calm;
            if (all && !answered && expected == answer::output && calm_looks == 1) ++unanswered_;
            // Twice in a row, a moment apart: bytes written just before the
            // program went to sleep may still be on their way through the
            // terminal's buffers at the first look.
            calm_looks = all ? calm_looks + 1 : 0;
            if (calm_looks >= 2) return ::testing::AssertionSuccess();
            // A sleep, not a pump with a timeout: the pump polls without
            // waiting through the last millisecond of its time.
            std::this_thread::sleep_for(millis(1));
        }
        return ::testing::AssertionFailure() << "the runs did not come back to waiting for input\n" << screens();
    }

    // Both callers' screens equal, and both consoles. A difference may be
    // output still on its way: it is looked at again for a while before it
    // counts.
    ::testing::AssertionResult same_screens(const std::string& context) {
        using clock = std::chrono::steady_clock;
        const auto limit = clock::now() + harness::scaled(millis(1500));
        std::string caller, console;
        for (;;) {
            caller = difference(whole().p->caller(), changes().p->caller());
            console = difference(whole().p->console(), changes().p->console());
            if (caller.empty() && console.empty()) return ::testing::AssertionSuccess();
            if (clock::now() >= limit) break;
            std::this_thread::sleep_for(millis(2));
            for (auto& r : runs_) r->p->pump(millis(0));
        }
        auto failure = ::testing::AssertionFailure();
        failure << context << "\n";
        if (!caller.empty()) failure << "the callers' screens differ at " << caller << "\n";
        if (!console.empty()) failure << "the consoles differ at " << console << "\n";
        return failure << screens();
    }

    // Keys that should have answered and did not within the wait (in neither
    // run): a sign that the test's idea of the keys has gone astray.
    int unanswered() const { return unanswered_; }

    // All four screens, each named by its run.
    std::string screens() {
        std::ostringstream o;
        for (auto& r : runs_) {
            o << "==== " << name_of(r->how) << " (" << r->p->pid() << ") ====\n";
            o << r->p->caller().dump() << "caller tail: " << harness::escaped(r->p->caller().raw(), 300) << "\n";
            o << r->p->console().dump();
        }
        return o.str();
    }

private:
    void mark() {
        for (size_t i = 0; i < runs_.size(); ++i) marks_[i] = runs_[i]->received();
    }

    std::array<std::unique_ptr<run>, 2> runs_;
    std::array<size_t, 2> marks_{};
    int unanswered_ = 0;
};

}  // namespace twin
