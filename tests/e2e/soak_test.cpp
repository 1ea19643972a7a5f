// Soak and faults: the real program on line under a long stream of random keys
// from the caller and the console, and the caller hanging up at random moments.
// Afterwards the program must have ended with one of its exit codes and the user
// file must still be a user file: whole records (plus the partial tail it had,
// until a purge drops it), every original record where the commands put it, and
// every byte that no command writes as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "harness/harness.h"

using namespace harness;

namespace {

// ---- The user file and what must survive in it ------------------------------------

// Bytes of a record that no command of the editor writes: the unnamed block at
// 72..111, last_on (but for the places 2, 6 and 9, which the old-users scan may
// blank when it marks a record), baud, uploaded, downloaded and debit.
std::vector<size_t> fixed_offsets() {
    std::vector<size_t> at;
    for (size_t i = 72; i < 112; ++i) at.push_back(i);
    for (size_t i = 142; i < 162; ++i)
        if (i != 144 && i != 148 && i != 151) at.push_back(i);
    for (size_t i = 164; i < 170; ++i) at.push_back(i);
    at.push_back(178);
    at.push_back(179);
    return at;
}

const std::vector<size_t> fixed = fixed_offsets();
const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string date_text(int days_ago) {
    time_t t = time(nullptr) - static_cast<time_t>(days_ago) * 86400;
    tm d{};
    localtime_r(&t, &d);
    char text[16];
    std::snprintf(text, sizeof text, "%02d %s %02d", d.tm_mday, months[d.tm_mon], d.tm_year % 100);
    return text;
}

struct user_file_model {
    std::vector<user_record> originals;
    bytes tail;  // the partial record at the end
    bytes file;  // as written at the start
};

// Thirty users, each with a fingerprint ("SOAK", its number, pattern bytes) in the
// block the program never touches; some deleted, some long gone with no credit
// (so that O marks them), some with credit, one whose city ends in "DEL".
user_file_model make_user_file() {
    user_file_model m;
    std::mt19937 gen(1987);
    const char* first[] = {"Ann", "Bob", "Carol", "Dave", "Eve", "Frank"};
    const char* last[] = {"Smith", "Jones", "Brown", "Miller", "Davis"};
    for (int i = 0; i < 30; ++i) {
        user_record r;
        r.name(std::string(first[i % 6]) + " " + last[i % 5] + " " + std::to_string(i));
        r.city(i == 7 ? "Springfield, Illinois, U.S.A.   DEL" : "Town " + std::to_string(i) + ", ST");
        r.password("Pw" + std::to_string(i));
        r.calls(static_cast<uint16_t>(i * 7));
        r.help_level(static_cast<int16_t>(2 + 2 * (i % 3)));
        r.tabs(static_cast<uint16_t>(i % 2));
        r.user_flags(static_cast<uint16_t>(0x8000 | (i & 1 ? 0x4000 : 0) | (i & 2 ? 0x1000 : 0) | 0x0200));
        r.privilege(static_cast<int16_t>(-2 + 2 * (i % 7)));
        int age = i % 3 == 0 ? 4000 + i * 10 : i % 3 == 1 ? i : 400;
        r.last_on(date_text(age) + "  0" + std::to_string(i % 10) + ":15:00p");
        r.time_online(static_cast<uint16_t>(i));
        r.baud(static_cast<uint16_t>(300 + i));
        r.uploaded(static_cast<uint16_t>(1000 + i));
        r.downloaded(static_cast<uint16_t>(2000 + i));
        r.width(80);
        r.length(24);
        r.credit(static_cast<int16_t>(i % 4 == 0 ? 0 : i % 4 == 1 ? 0 : 150 * i));
        r.debit(static_cast<int16_t>(-i));
        bytes print = {'S', 'O', 'A', 'K', static_cast<unsigned char>(i), 0x5a};
        for (size_t k = print.size(); k < 40; ++k) print.push_back(static_cast<unsigned char>(gen()));
        r.raw(72, print);
        if (i % 9 == 4) r.deleted();
        m.originals.push_back(r);
    }
    for (int k = 0; k < 77; ++k) m.tail.push_back(static_cast<unsigned char>(0xA0 + k % 50));
    m.file = file_of(m.originals);
    m.file.insert(m.file.end(), m.tail.begin(), m.tail.end());
    return m;
}

// What one record slot of a user file holds.
struct slot_kind {
    int original = -1;  // the number of the original record, or -1
    bool created = false;
    bool deleted = false;
};

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// A record made by Create: nothing in the untouched bytes but a date stamp.
bool looks_created(const unsigned char* rec) {
    for (size_t i : fixed)
        if ((i < 142 || i >= 162) && rec[i] != 0) return false;
    const unsigned char* s = rec + 142;
    for (int i : {0, 1, 7, 8, 11, 12, 14, 15, 17, 18})
        if (!is_digit(s[i])) return false;
    return s[3] >= 'A' && s[3] <= 'Z' && s[4] >= 'a' && s[4] <= 'z' && s[5] >= 'a' && s[5] <= 'z' &&
           s[10] == ' ' && s[13] == ':' && s[16] == ':' && (s[19] == 'a' || s[19] == 'p');
}

// Checks a user file (USER.BBS, or the USER.BAK that a purge left) against the
// originals; returns the kinds of its slots.
::testing::AssertionResult check_file(const user_file_model& m, const bytes& f, bool purged_since_start,
                                      std::vector<slot_kind>* kinds) {
    size_t whole = f.size() / record_size, rest = f.size() % record_size;
    if (rest != 0 && rest != m.tail.size())
        return ::testing::AssertionFailure() << "the file is " << f.size() << " bytes: " << whole
                                             << " records and " << rest << " bytes";
    bool has_tail = rest != 0;
    if (has_tail && bytes(f.end() - static_cast<long>(rest), f.end()) != m.tail)
        return ::testing::AssertionFailure() << "the partial record at the end changed";
    if (!has_tail && !purged_since_start)
        return ::testing::AssertionFailure() << "the partial record went without a purge";
    int last_original = -1;
    bool seen_created = false;
    kinds->clear();
    for (size_t k = 0; k < whole; ++k) {
        const unsigned char* rec = f.data() + k * record_size;
        slot_kind kind;
        kind.deleted = bears_deletion_mark(rec);
        if (rec[72] == 'S' && rec[73] == 'O' && rec[74] == 'A' && rec[75] == 'K' && rec[77] == 0x5a &&
            rec[76] < m.originals.size()) {
            int i = rec[76];
            const auto& o = m.originals[static_cast<size_t>(i)].data();
            for (size_t at : fixed)
                if (rec[at] != o[at])
                    return ::testing::AssertionFailure()
                           << "record " << k << " (original " << i << "): byte " << at << " is "
                           << int(rec[at]) << ", was " << int(o[at]);
            if (i <= last_original)
                return ::testing::AssertionFailure() << "record " << k << " is original " << i << " after original "
                                                     << last_original << ": order lost or a record copied";
            if (seen_created)
                return ::testing::AssertionFailure() << "original " << i << " stands after a created record";
            if (has_tail && static_cast<int>(k) != i)
                return ::testing::AssertionFailure() << "original " << i << " moved to " << k << " without a purge";
            last_original = i;
            kind.original = i;
        } else if (looks_created(rec)) {
            if (has_tail) return ::testing::AssertionFailure() << "a record was appended behind the partial record";
            seen_created = true;
            kind.created = true;
        } else {
            return ::testing::AssertionFailure() << "record " << k << " is neither an original nor a created one: "
                                                 << escaped(bytes(rec, rec + record_size));
        }
        kinds->push_back(kind);
    }
    return ::testing::AssertionSuccess();
}

// USER.BBS now, with USER.BAK when a purge made one: the purge kept exactly the
// records of USER.BAK that were not deleted, and later commands can only add.
::testing::AssertionResult check_folder(const user_file_model& m, const scratch_dir& dir) {
    for (const std::string& name : dir.list())
        if (name.rfind(".user.bbs.talvorin-", 0) == 0) return ::testing::AssertionFailure() << name << " was left behind";
    bool purged = dir.exists("user.bak");
    std::vector<slot_kind> now, before;
    if (auto r = check_file(m, dir.read_bytes("user.bbs"), purged, &now); !r) return r << " (user.bbs)";
    if (!purged) return ::testing::AssertionSuccess();
    if (auto r = check_file(m, dir.read_bytes("user.bak"), true, &before); !r) return r << " (user.bak)";
    std::set<int> kept_now, kept_then;
    size_t created_now = 0, created_then = 0;
    for (const auto& k : now) {
        if (k.original >= 0) kept_now.insert(k.original);
        if (k.created) ++created_now;
    }
    for (const auto& k : before) {
        if (k.deleted) continue;
        if (k.original >= 0) kept_then.insert(k.original);
        if (k.created) ++created_then;
    }
    if (kept_now != kept_then)
        return ::testing::AssertionFailure() << "the originals in user.bbs are not those the last purge kept";
    if (created_now < created_then)
        return ::testing::AssertionFailure() << "created records kept by the last purge are gone";
    return ::testing::AssertionSuccess();
}

// ---- Random keys ------------------------------------------------------------------------

const std::set<int> exit_codes = {0, 8, 10, 20, 30, 100, 190};

struct key_source {
    std::mt19937 gen;
    bool may_write;  // false: nothing that can change a file (no S, &, y, Y, no Alt-X)

    std::string command() {
        // The editor's command keys, each in both cases where it is a letter. Q,
        // ! and O are rarer: each confirmed one ends the run or rewrites the file.
        static const std::string common = "+-BbEeFfGg^NnCcPp$LlDd#MmRrTtVvUu0Aa?HhWw|XxZzKk";
        static const std::string writing = "Ss&";
        static const std::string rare = "Qq!!!OOo";
        int r = pick(100);
        if (r < 4) return std::string(1, rare[static_cast<size_t>(pick(static_cast<int>(rare.size())))]);
        if (r < 13 && may_write)
            return std::string(1, writing[static_cast<size_t>(pick(static_cast<int>(writing.size())))]);
        return std::string(1, common[static_cast<size_t>(pick(static_cast<int>(common.size())))]);
    }

    // One key typed by the caller.
    std::string caller_key() {
        int r = pick(100);
        if (r < 40) return command();
        if (r < 47) return may_write ? std::string(1, pick(2) ? 'y' : 'Y') : "n";
        if (r < 56) return std::string(1, static_cast<char>('0' + pick(10)));
        if (r < 64) return "\r";
        if (r < 67) return std::string(1, pick(2) ? '\b' : '\x7f');
        if (r < 76) return std::string(1, static_cast<char>(32 + pick(95)));
        if (r < 84) return std::string(1, static_cast<char>(pick(32)));  // Ctrl-S and Ctrl-C among them
        if (r < 97) return std::string(1, static_cast<char>(128 + pick(128)));
        static const char* seqs[] = {"\x1b[A", "\x1b[B", "\x1b[15~", "\x1bOP", "\x1bx", "\x1b"};
        return seqs[pick(6)];
    }

    // One key pressed at the local console: mostly the sysop's Alt keys.
    std::string console_key() {
        int r = pick(1000);
        if (r < 2 && may_write) return alt('x');  // throws the caller off: the run ends with 190
        if (r < 600) {
            static const char alts[] = "rslzcnnrslzrslznabq";
            return alt(alts[pick(static_cast<int>(sizeof alts - 1))]);
        }
        if (r < 700) return pick(2) ? "\x1b[A" : "\x1b[20~";
        if (r < 800) return std::string(1, static_cast<char>(128 + pick(128)));
        if (r < 850) return std::string(1, static_cast<char>(1 + pick(26)));
        return std::string(1, static_cast<char>(32 + pick(95)));
    }

    int pick(int n) { return static_cast<int>(gen() % static_cast<unsigned>(n)); }

    // Without writes, no byte may act as S, & or a yes, with bit 7 or without.
    std::string tame(std::string k) const {
        if (may_write || k.size() != 1) return k;
        char c = static_cast<char>(k[0] & 0x7F);
        if (c == 'S' || c == 's' || c == '&' || c == 'y' || c == 'Y') return "n";
        return k;
    }
    std::string next_caller_key() { return tame(caller_key()); }
    std::string next_console_key() { return tame(console_key()); }
};

user_record caller() { return user_record().name("Soak Caller").time_online(30).baud(2400); }

// The program on line, under a clock twenty times as fast so the waits of the
// purge and the old-users scan take a moment.
run_options soak_options() {
    run_options o;
    o.args = {"/o", "/si"};
    o.online = true;
    o.speed = 20;
    o.stderr_pipe = true;
    return o;
}

// A look at the caller's line from the program's side: how much of what the
// caller sent the program has not read yet. Keys are sent only as fast as the
// program takes them, so that few are lost in the line when a run ends.
class line_backlog {
public:
    explicit line_backlog(const std::string& slave) : fd_(open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    ~line_backlog() {
        if (fd_ >= 0) close(fd_);
    }
    line_backlog(const line_backlog&) = delete;
    line_backlog& operator=(const line_backlog&) = delete;
    bool ok() const { return fd_ >= 0; }
    int unread() const {
        int n = 0;
        return ioctl(fd_, FIONREAD, &n) == 0 ? n : 0;
    }
    // Waits, reading the program's output, until at most `most` bytes are
    // unread; false when the program stops taking input (or ends).
    bool wait_below(program& p, int most) const {
        auto deadline = std::chrono::steady_clock::now() + scaled(millis(10000));
        while (unread() > most) {
            if (!p.running()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            p.pump(millis(1));
        }
        return true;
    }

private:
    int fd_;
};

std::string recent(const std::deque<std::string>& keys) {
    std::string s;
    for (const auto& k : keys) s += k;
    return escaped(to_bytes(s), 400);
}

}  // namespace

// ---- 100,000 random keys ---------------------------------------------------------------

// One copy of the user file, one fixed seed; the program is started again
// whenever it ends before the keys are spent, and the folder is checked after
// every run.
TEST(Soak, HundredThousandRandomKeysFromCallerAndConsoleLeaveAUserFile) {
    const unsigned seed = 1987;
    const int key_budget = 100000;
    const user_file_model m = make_user_file();
    scratch_dir dir;
    dir.write_bytes("user.bbs", m.file);
    dir.write_lastuser(caller());

    key_source keys{std::mt19937(seed), true};
    std::deque<std::string> last_keys;
    int sent = 0, runs = 0, looks = 0;
    std::map<int, int> endings;
    // What the caller was shown, counted to tell what the keys reached.
    std::map<std::string, int> seen = {{"Records Purged", 0},       {"records marked as Deleted", 0},
                                       {"Creating New Record", 0},  {"Saving Record", 0},
                                       {"Breakin' in to chat", 0},  {"DELETED ENTRY", 0},
                                       {"No such user", 0},         {"Bad Command", 0}};
    auto started = std::chrono::steady_clock::now();
    while (sent < key_budget) {
        program p(dir, soak_options());
        ++runs;
        ASSERT_TRUE(p.wait_caller("Command > ")) << "run " << runs;
        line_backlog line(p.line_path());
        ASSERT_TRUE(line.ok());
        size_t scanned = 0;
        while (sent < key_budget && p.running()) {
            ASSERT_TRUE(line.wait_below(p, 8)) << "the program stopped reading the caller's keys; seed " << seed
                                               << ", key " << sent << ", last keys " << recent(last_keys) << "\n"
                                               << p.report();
            // A burst of a few keys, then whatever the program has sent.
            int burst = 1 + keys.pick(8);
            for (int b = 0; b < burst && sent < key_budget && p.running(); ++b, ++sent) {
                bool at_console = keys.pick(100) < 10;
                std::string k = at_console ? keys.next_console_key() : keys.next_caller_key();
                last_keys.push_back(k);
                if (last_keys.size() > 60) last_keys.pop_front();
                if (at_console)
                    p.key(k);
                else
                    p.send_caller(k);
            }
            p.pump(millis(0));
            if (::testing::Test::HasFailure()) break;
            // A purge or an old-users scan has just rewritten the file: once the
            // keys on their way are done and the program waits, look at the
            // folder, before a later purge replaces the evidence.
            const bytes& shown = p.caller().raw();
            size_t from = scanned > 40 ? scanned - 40 : 0;
            bytes fresh(shown.begin() + static_cast<long>(from), shown.end());
            scanned = shown.size();
            if (contains(fresh, "Records Purged") || contains(fresh, "records marked as Deleted")) {
                ASSERT_TRUE(line.wait_below(p, 0));
                p.settle(millis(300));
                ++looks;
                ASSERT_TRUE(check_folder(m, dir)) << "after a purge or scan; seed " << seed << ", run " << runs
                                                  << ", key " << sent << ", last keys " << recent(last_keys);
                scanned = p.caller().raw().size();
            }
        }
        ASSERT_FALSE(::testing::Test::HasFailure()) << "seed " << seed << ", key " << sent << ", last keys "
                                                    << recent(last_keys) << "\n" << p.report();
        if (p.running()) p.hang_up();
        exit_status st = p.wait_exit(scaled(millis(10000)));
        ASSERT_TRUE(st.ended && st.signal == 0 && exit_codes.count(st.code))
            << "seed " << seed << ", run " << runs << ", key " << sent << ": the program " << st.describe()
            << "\nlast keys " << recent(last_keys) << "\n" << p.report();
        ++endings[st.code];
        for (auto& [text, n] : seen) n += static_cast<int>(count_of(p.caller().raw(), text));
        ASSERT_TRUE(check_folder(m, dir)) << "seed " << seed << ", run " << runs << ", key " << sent
                                          << ", last keys " << recent(last_keys);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string how;
    for (auto [code, n] : endings) how += " " + std::to_string(n) + "x" + std::to_string(code);
    std::string shown;
    for (const auto& [text, n] : seen) shown += "\n  " + std::to_string(n) + " x \"" + text + "\"";
    std::printf("[soak] %d keys in %.1f s, %d runs, exits:%s, %d looks at the folder mid-run; the caller saw:%s\n",
                sent, seconds, runs, how.c_str(), looks, shown.c_str());
    // The keys must have reached the commands that rewrite the file.
    EXPECT_GT(seen["Records Purged"], 0);
    EXPECT_GT(seen["records marked as Deleted"], 0);
    EXPECT_GT(seen["Saving Record"], 0);
}

// ---- Hang-ups at random moments ------------------------------------------------------

// Fifty hang-ups, each after a random number of keys that change nothing on disk
// (no S, no &, never a yes, so Q, ! and O only ask) and at a random moment:
// mid-output, inside a prompt, in a chat, during a Ctrl-S pause.
TEST(Soak, HangUpsAtFiftyRandomMomentsEndWith190AndLeaveTheFileAlone) {
    const user_file_model m = make_user_file();
    const unsigned seed = 2026;
    std::mt19937 gen(seed);
    key_source keys{std::mt19937(seed * 7919u), false};
    for (int moment = 0; moment < 50; ++moment) {
        scratch_dir dir;
        dir.write_bytes("user.bbs", m.file);
        dir.write_lastuser(caller());
        run_options o = soak_options();
        program p(dir, o);
        ASSERT_TRUE(p.wait_caller("Command > "));
        line_backlog line(p.line_path());
        ASSERT_TRUE(line.ok());
        std::string typed;
        int count = static_cast<int>(gen() % 120);
        for (int i = 0; i < count; ++i) {
            bool at_console = keys.pick(100) < 10;
            std::string k = at_console ? keys.next_console_key() : keys.next_caller_key();
            typed += k;
            if (at_console)
                p.key(k);
            else
                p.send_caller(k);
            if (keys.pick(8) == 0) {
                ASSERT_TRUE(line.wait_below(p, keys.pick(4)));
            }
        }
        // The last moment: a redraw still being sent, a Ctrl-S pause, or quiet.
        switch (gen() % 3) {
            case 0: p.send_caller("^"); typed += "^"; break;
            case 1: p.send_caller("\x13^"); typed += "\\x13^"; break;
            default: break;
        }
        p.pump(millis(static_cast<long>(gen() % 40)));
        p.hang_up();
        EXPECT_TRUE(p.exits_with(190)) << "moment " << moment << ", keys "
                                       << escaped(to_bytes(typed), 600);
        EXPECT_EQ(dir.read_bytes("user.bbs"), m.file) << "moment " << moment;
        std::vector<std::string> files = dir.list();
        EXPECT_EQ(files, (std::vector<std::string>{"lastuser.bbs", "user.bbs"}))
            << "moment " << moment;
        if (::testing::Test::HasFailure()) return;
    }
}
