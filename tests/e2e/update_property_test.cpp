// The property of the caller's updates: long random sequences of the caller's
// commands and keys (browse, goto, find, field edits with typed values, bad
// commands and messages, Create, Delete and Undelete, ReDraw, Save with its
// question) go to a run that sends every update whole and to one that sends
// only what changed; after every key both callers' screens, and both consoles,
// must be the same cell for cell.
//
// Each case runs its own seed. TALVORIN_PROPERTY_SEED=N gives every case that
// seed (to reproduce a failure: --gtest_filter=*Property*/0), and
// TALVORIN_PROPERTY_COMMANDS=N the number of commands per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "tools/sample_users.h"
#include "twin_runs.h"
#include "userfile/record.h"

namespace update_property {
namespace {

using twin::answer;

struct key {
    std::string bytes;
    answer expected;
};

// What the test does to both user files before a command's keys, as another
// program would: bytes the screen does not show changed in every record (Save
// then asks whether to write over them), or a record appended.
enum class on_disk { untouched, changed_unseen_bytes, record_appended };

struct command {
    std::vector<key> keys;
    on_disk before = on_disk::untouched;
};

std::string printable(const std::string& bytes) { return harness::escaped(harness::to_bytes(bytes)); }

// Random commands of the caller, with the keys typed into their prompts.
class command_source {
public:
    explicit command_source(unsigned seed) : gen_(seed) {}

    command next() {
        command c;
        int r = pick(1000);
        if (r < 200) {
            static const std::string moves = "+-BbEe";
            press(c, std::string(1, one_of(moves)));
        } else if (r < 280) {
            press(c, pick(2) ? "g" : "G");
            type_line(c, goto_text(), 5);
        } else if (r < 350) {
            press(c, pick(2) ? "f" : "F");
            type_line(c, name_part(), 40);
        } else if (r < 540) {
            static const char* fields = "NnCcPp";
            char f = fields[pick(6)];
            press(c, std::string(1, f));
            int max = (f == 'P' || f == 'p') ? 15 : 35;
            type_line(c, text(max), max);
        } else if (r < 660) {
            static const std::string numbers = "$LlMmRr0Ww|";
            char f = one_of(numbers);
            press(c, std::string(1, f));
            type_line(c, number_text(), (f == 'W' || f == 'w' || f == '|') ? 3 : 5);
        } else if (r < 760) {
            static const std::string toggles = "Aa?HhVvXxZz#Tt";
            press(c, std::string(1, one_of(toggles)));
        } else if (r < 810) {
            press(c, pick(2) ? (pick(2) ? "D" : "d") : (pick(2) ? "U" : "u"));
        } else if (r < 835) {
            press(c, "&");
        } else if (r < 860) {
            press(c, "^");
        } else if (r < 900) {
            // Save; a third of the time after another program changed the file,
            // so that it asks before it writes.
            if (pick(3) == 0) c.before = on_disk::changed_unseen_bytes;
            press(c, pick(2) ? "S" : "s");
            if (c.before == on_disk::changed_unseen_bytes) press(c, pick(2) ? "y" : "n");
        } else if (r < 915) {
            press(c, pick(2) ? "K" : "k");
        } else if (r < 925) {
            c.before = on_disk::record_appended;
            press(c, "E");
        } else if (r < 945) {
            // A question answered no: Quit, Purge, Old Delete.
            static const std::string asks = "Qq!Oo";
            press(c, std::string(1, one_of(asks)));
            press(c, pick(2) ? "n" : "x");
        } else if (r < 997) {
            bad_key(c);
        } else {
            // A lone ESC: refused with a bell once the gap for a sequence is over.
            c.keys.push_back({"\033", answer::late});
        }
        return c;
    }

    int pick(int n) { return static_cast<int>(gen_() % static_cast<unsigned>(n)); }

private:
    char one_of(const std::string& s) { return s[static_cast<size_t>(pick(static_cast<int>(s.size())))]; }

    void press(command& c, const std::string& k) { c.keys.push_back({k, answer::output}); }

    // A key at the command prompt that is no command: a stray character (Bad
    // Command), a control byte (a bell), or one the prompt takes silently.
    void bad_key(command& c) {
        static const std::string strays = "*ijyIJY[]{};'/\\,.~`@%()=_\" ";
        int r = pick(10);
        if (r < 5) press(c, std::string(1, one_of(strays)));
        else if (r < 7) press(c, std::string(1, static_cast<char>(128 + pick(128))));
        else if (r < 8) press(c, std::string(1, static_cast<char>(one_of("\x01\x02\x07\x0b\x0e\x18\x1a"))));
        else if (r < 9) c.keys.push_back({pick(2) ? "\r" : "\b", answer::silent});
        else c.keys.push_back({cursor_key(), answer::silent});
    }

    std::string cursor_key() {
        static const char* seqs[] = {"\033[A", "\033[B", "\033[C", "\033[D", "\033OP", "\033[15~", "\033[1;5C"};
        return seqs[pick(7)];
    }

    std::string goto_text() {
        int r = pick(10);
        if (r < 7) return std::to_string(pick(16));
        if (r < 8) return "-" + std::to_string(pick(3));
        if (r < 9) return std::to_string(100 + pick(99900));
        return pick(2) ? "x3" : " 2";
    }

    // A part of a sample user's name in any case, a whole name, or no one's.
    std::string name_part() {
        int r = pick(10);
        if (r == 0) return "Nobody Here";
        std::string name = sample::users[pick(sample::user_count)].name;
        if (r == 1) return name;
        size_t len = std::min(name.size(), static_cast<size_t>(2 + pick(6)));
        std::string part = name.substr(static_cast<size_t>(pick(static_cast<int>(name.size() - len + 1))), len);
        for (char& ch : part)
            if (pick(3) == 0 && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        return part;
    }

    // Words and letters of code page 437's upper half, shorter than the field.
    std::string text(int max) {
        static const char* words[] = {"ann", "SMITH", "o'neil", "van der berg", "x", "Dayton, OH", "12 b", "  "};
        std::string t;
        int parts = 1 + pick(4);
        for (int i = 0; i < parts; ++i) {
            if (pick(5) == 0) t += static_cast<char>(128 + pick(127));
            else t += words[pick(8)];
            if (pick(2)) t += ' ';
        }
        return t.substr(0, static_cast<size_t>(max - 1));
    }

    std::string number_text() {
        int r = pick(10);
        if (r < 6) return std::to_string(pick(r < 3 ? 100 : 70000));
        if (r < 8) return "-" + std::to_string(pick(500));
        return pick(2) ? "7a" : "z";
    }

    // Types text into an open line of at most max characters, with now and
    // then a rub-out, a refused control byte or a cursor key among the
    // characters, and ends it with Enter; a text of max characters ends the
    // line by itself.
    void type_line(command& c, const std::string& text, int max) {
        int count = 0;
        for (char ch : text) {
            if (count == max) return;
            int r = pick(40);
            if (r == 0) {
                c.keys.push_back({"\b", count > 0 ? answer::output : answer::silent});
                if (count > 0) --count;
            } else if (r == 1) {
                // Refused with a bell (Ctrl-C is the line's own: it is dropped).
                c.keys.push_back({std::string(1, one_of("\x01\x02\x04\x05\x06\x07\x0b")), answer::output});
            } else if (r == 2) {
                c.keys.push_back({cursor_key(), answer::silent});
            } else if (r == 3 && count == 0) {
                c.keys.push_back({"\r", answer::silent});
            }
            press(c, std::string(1, ch));
            ++count;
        }
        if (count == max) return;
        if (count == 0) {
            press(c, "1");
            ++count;
        }
        if (count < max && pick(20) == 0) {
            // Filled to the last character: the line ends without Enter.
            while (count < max) {
                press(c, std::string(1, static_cast<char>('0' + pick(10))));
                ++count;
            }
            return;
        }
        press(c, "\r");
    }

    std::mt19937 gen_;
};

// ---- The files, as another program changes them -----------------------------------

void change_unseen_bytes(const harness::scratch_dir& dir, int round) {
    harness::bytes file = dir.read_bytes("user.bbs");
    // The block of a record that no field of the screen shows.
    for (size_t at = 0; at + record_size <= file.size(); at += record_size)
        file[at + 100] = static_cast<unsigned char>(round);
    dir.write_bytes("user.bbs", file);
}

void append_record(const harness::scratch_dir& dir, int round) {
    harness::bytes file = dir.read_bytes("user.bbs");
    unsigned char rec[record_size];
    sample::make_record(sample::users[round % sample::user_count], {2026, 1, 1}, rec);
    put_text(rec, field::name, field::name_size, ("Appended User " + std::to_string(round)).c_str());
    // Whole records only: a file that ends in a partial record keeps its end.
    file.insert(file.end() - static_cast<long>(file.size() % record_size), rec, rec + record_size);
    dir.write_bytes("user.bbs", file);
}

// ---- How many, and which seeds -------------------------------------------------------

int commands_per_case() {
    if (const char* n = std::getenv("TALVORIN_PROPERTY_COMMANDS"); n != nullptr && std::atoi(n) > 0)
        return std::atoi(n);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
    return 150;  // the sanitizer build: the same property on fewer commands
#else
    return 1000;
#endif
}

unsigned seed_of(int case_number) {
    if (const char* s = std::getenv("TALVORIN_PROPERTY_SEED"); s != nullptr && *s != '\0')
        return static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    return 19000u + static_cast<unsigned>(case_number) * 7919u;
}

std::string keys_so_far(const std::vector<std::string>& commands) {
    std::string out;
    for (size_t i = 0; i < commands.size(); ++i) out += (i ? " | " : "") + commands[i];
    return out;
}

}  // namespace

class UpdateProperty : public ::testing::TestWithParam<int> {};

TEST_P(UpdateProperty, WholeAndChangedUpdatesShowTheSameScreens) {
    const unsigned seed = seed_of(GetParam());
    const int count = commands_per_case();
    std::printf("[property] seed %u, %d commands\n", seed, count);
    std::fflush(stdout);
    auto started = std::chrono::steady_clock::now();
    twin::pair runs;
    ASSERT_TRUE(runs.started()) << "seed " << seed;
    ASSERT_TRUE(runs.same_screens("at the first prompt; seed " + std::to_string(seed)));

    command_source source(seed);
    std::vector<std::string> done;
    int keys = 0, disk_rounds = 0;
    for (int step = 0; step < count; ++step) {
        command c = source.next();
        if (c.before != on_disk::untouched) {
            ++disk_rounds;
            for (auto& r : runs.both()) {
                if (c.before == on_disk::changed_unseen_bytes) change_unseen_bytes(r->dir, disk_rounds);
                else append_record(r->dir, disk_rounds);
            }
        }
        std::string typed;
        for (const key& k : c.keys) {
            typed += k.bytes;
            ++keys;
            runs.send(k.bytes);
            auto where = [&] {
                return "seed " + std::to_string(seed) + ", command " + std::to_string(step) + " «" +
                       printable(typed) + "»" +
                       (c.before == on_disk::untouched ? "" : " (the files changed before it)") +
                       "\nthe commands before it: " + keys_so_far(done);
            };
            ASSERT_TRUE(runs.settle(k.expected)) << where();
            ASSERT_TRUE(runs.same_screens(where()));
        }
        done.push_back(printable(typed) + (c.before == on_disk::untouched ? "" : " (files changed)"));
    }
    // What the caller was shown, counted to tell what the keys reached.
    std::string seen;
    for (const char* text : {"Bad Command", "No such user", "ERROR: No such record number", "Record changed on disk",
                             "Saving Record", "Creating New Record", "DELETED ENTRY", "Have a wonderful day!"})
        seen += "\n  " + std::to_string(harness::count_of(runs.whole().p->caller().raw(), text)) + " x \"" + text + "\"";
    for (auto& r : runs.both()) {
        ASSERT_TRUE(r->p->running()) << twin::name_of(r->how) << "\n" << r->p->report();
        r->p->send_caller("qy");
        EXPECT_TRUE(r->p->exits_with(0)) << twin::name_of(r->how);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("[property] seed %u: %d commands, %d keys, %d changes of the files, %d keys unanswered in time, "
                "%.1f s; the caller saw (whole updates):%s\n",
                seed, count, keys, disk_rounds, runs.unanswered(), seconds, seen.c_str());
}

// Ten cases of their own seeds, so that ctest runs them side by side.
INSTANTIATE_TEST_SUITE_P(Caller, UpdateProperty, ::testing::Range(0, 10));

}  // namespace update_property
