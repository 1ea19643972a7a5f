// End-to-end test harness: runs the built talvorin on a pseudo-terminal (the local
// console and keyboard) and, on line, a second one that plays the caller's modem.
// Both output streams are rendered by libvterm so that tests can ask what a person
// would see; the raw bytes are kept as well.
//
//   harness::scratch_dir dir;
//   dir.write_user_bbs({harness::user_record().name("Ann Smith").calls(3)});
//   harness::run_options opts;
//   opts.args = {"/si"};
//   harness::program p(dir, opts);
//   ASSERT_TRUE(p.wait_console("Command > "));
//   EXPECT_EQ(p.console().text(1, 13, 9), "Ann Smith");
//   p.key("q"); p.key("y");
//   EXPECT_TRUE(p.exits_with(0));
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "userfile/record.h"

struct VTerm;
struct VTermScreen;

namespace harness {

using bytes = std::vector<unsigned char>;
using millis = std::chrono::milliseconds;

// The default wait: a few seconds, times TALVORIN_E2E_TIMEOUT_SCALE (a number; 3
// by default in the sanitizer build).
millis default_timeout();
// t times the scale factor.
millis scaled(millis t);

bytes to_bytes(const std::string& s);
std::string to_string(const bytes& b);
// Printable form of raw bytes for messages: \033 as "\e", controls as \xNN.
std::string escaped(const bytes& b, size_t max_bytes = 2000);
// Occurrences of needle in haystack (non-overlapping).
size_t count_of(const bytes& haystack, const std::string& needle);
bool contains(const bytes& haystack, const std::string& needle);
// What the console receives for text written to standard output: the terminal
// turns every "\n" into "\r\n".
std::string as_console(const std::string& text);

// ---- User records -----------------------------------------------------------------
// Whether a record's bytes bear the deletion mark, read here byte by byte rather
// than by the program's is_deleted.
bool bears_deletion_mark(const unsigned char* rec);

// A user record built from named field values; every field not named is 0.
class user_record {
public:
    user_record();
    explicit user_record(const bytes& raw);  // the first record_size bytes of raw (zero-padded)

    user_record& name(const std::string& v);
    user_record& city(const std::string& v);
    user_record& password(const std::string& v);
    user_record& calls(uint16_t v);
    user_record& help_level(int16_t v);
    user_record& tabs(uint16_t v);
    user_record& nulls(uint16_t v);
    user_record& message_area(uint16_t v);
    user_record& user_flags(uint16_t v);
    user_record& privilege(int16_t v);
    // The text is copied as given, up to 20 bytes; shorter texts get a NUL.
    user_record& last_on(const std::string& v);
    user_record& time_online(uint16_t v);
    user_record& baud(uint16_t v);
    user_record& uploaded(uint16_t v);
    user_record& downloaded(uint16_t v);
    user_record& dl_limit(uint16_t v);
    user_record& file_area(uint16_t v);
    user_record& width(uint8_t v);
    user_record& length(uint8_t v);
    user_record& credit(int16_t v);
    user_record& debit(int16_t v);
    user_record& deleted();  // the deletion mark in the last bytes of the city
    // Raw bytes at a record offset (for the bytes the program must not touch).
    user_record& raw(size_t offset, const bytes& values);

    // Reading back.
    std::string text(size_t offset, size_t size) const;  // up to the NUL, within the field
    uint16_t u16(size_t offset) const;
    int16_t s16(size_t offset) const;
    bool marked() const { return bears_deletion_mark(data_.data()); }

    const std::array<unsigned char, record_size>& data() const { return data_; }
    bytes to_bytes() const { return bytes(data_.begin(), data_.end()); }
    bool operator==(const user_record& o) const { return data_ == o.data_; }

private:
    std::array<unsigned char, record_size> data_{};
};

// The records of a user file, in order (a trailing partial record is dropped).
std::vector<user_record> records_of(const bytes& file);
bytes file_of(const std::vector<user_record>& records);

// ---- Scratch directory --------------------------------------------------------------
// A fresh directory under /tmp for one test; removed at the end unless the test
// failed (then its path is printed so the files can be looked at).
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    void write_bytes(const std::string& name, const bytes& content) const;
    void write_user_bbs(const std::vector<user_record>& records) const;
    void write_lastuser(const user_record& rec) const;
    void write_lastuser(const bytes& content) const;  // e.g. a short file

    bool exists(const std::string& name) const;
    // The file's bytes; a missing file fails the current test and gives no bytes.
    bytes read_bytes(const std::string& name) const;
    std::vector<user_record> read_user_bbs() const { return records_of(read_bytes("user.bbs")); }
    // The names of the files in the directory, sorted.
    std::vector<std::string> list() const;

private:
    std::string path_;
};

// A file's bytes and its inode, to tell after a run whether it is the same file
// with the same bytes (no such file: no bytes, inode 0; a link is not followed).
struct file_state {
    bytes content;
    ino_t inode = 0;
    bool operator==(const file_state&) const = default;
};
ino_t inode_of(const scratch_dir& dir, const std::string& name);
file_state state_of(const scratch_dir& dir, const std::string& name);

// ---- A rendered terminal --------------------------------------------------------------
struct position {
    int row = 0, col = 0;  // 1-based, as the program counts
    bool operator==(const position&) const = default;
};

struct cell {
    std::string ch;        // UTF-8 text of the cell, " " when empty
    int fg = -1, bg = -1;  // colour index 0..7 (8..15 bright), -1 the default
    bool bold = false, blink = false, reverse = false, underline = false;
};

// One 24x80 libvterm screen fed with one output stream. The harness keeps the
// cursor itself on ESC[s / ESC[u (libvterm 0.1.4 does not know them) and, for the
// modem stream, turns code page 437 into UTF-8 before feeding.
class screen {
public:
    screen(std::string label, bool cp437);
    ~screen();
    screen(const screen&) = delete;
    screen& operator=(const screen&) = delete;

    void feed(const unsigned char* data, size_t n);

    // Text of a row, trailing blanks removed.
    std::string row(int row) const;
    // Exactly len cells from (row, col), blanks kept.
    std::string text(int row, int col, int len) const;
    cell at(int row, int col) const;
    position cursor() const;
    // The first position of text on the screen (rows searched top down).
    std::optional<position> find(const std::string& text) const;
    bool shows(const std::string& text) const { return find(text).has_value(); }
    std::string dump() const;  // all 24 rows framed, with the cursor

    int bells() const { return bells_; }
    const bytes& raw() const { return raw_; }
    const std::string& label() const { return label_; }

private:
    void write_to_vterm(const std::string& s);

    std::string label_;
    bool cp437_;
    VTerm* vt_ = nullptr;
    VTermScreen* vs_ = nullptr;
    bytes raw_;
    std::string pending_;  // an ESC or ESC[ at the end of the last chunk
    position saved_{1, 1};
    int bells_ = 0;
};

// ---- The program under test ------------------------------------------------------------
// Which of COM1 and COM2 the caller's line is given as (TALVORIN_COM1/2); the
// other port, and both ports when off line, name a device that does not exist so
// that a real serial port is never touched.
enum class line_port { com1, com2, both };

struct run_options {
    std::vector<std::string> args;
    std::string binary;  // another program to run instead of talvorin (a tool, a shell)
    std::vector<std::pair<std::string, std::string>> env;  // extra or overriding variables
    std::vector<std::string> unset_env;
    bool online = false;  // give the program a caller's line
    line_port port = line_port::both;
    // Run under libfaketime from this start time ("@2026-01-01 23:59:50"), the clock
    // going speed times as fast (timeouts of poll and sleep shrink alike). Empty
    // with a speed: from the present time. Every process started under it begins
    // at the start time again.
    std::string faketime;
    double speed = 1.0;
    // The keyboard (standard input) is a pipe that the test holds, instead of the
    // console's pseudo-terminal; close_keyboard() ends it.
    bool keyboard_pipe = false;
    // Standard error goes to a pipe the harness keeps (stderr_bytes()) instead of
    // the console.
    bool stderr_pipe = false;
    // Standard output goes to a pipe of one page that nobody reads (a console
    // that takes nothing: a stalled ssh) until release_stdout(); from then on its
    // bytes feed the console screen, each "\n" shown as a terminal shows it.
    bool stdout_stalled = false;
    // The caller's line as a BBS might leave it: canonical with echo (not made
    // raw by the harness), at this termios speed when not 0.
    bool line_cooked = false;
    unsigned line_speed = 0;
    // Standard descriptors (0, 1, 2) closed when the program starts.
    std::vector<int> closed_descriptors;
    // TALVORIN_WHOLE_UPDATES=1: every update is sent to the caller as drawn,
    // for a test that reads the caller's bytes rather than the screen.
    bool whole_updates = false;
};

// How long the program waits after a caller's ESC for the rest of a terminal's
// sequence: a key that ends in the middle of one is answered only after it.
inline constexpr millis sequence_gap{250};

struct exit_status {
    bool ended = false;  // false: still running when the wait gave up
    int code = -1;       // exit code, when it exited
    int signal = 0;      // the signal, when one killed it
    std::string describe() const;
};

// The binary under test: $TALVORIN_BIN, else the build's talvorin.
std::string talvorin_binary();
// libfaketime's preload library, found on this machine.
std::string faketime_library();

class program {
public:
    program(const scratch_dir& dir, run_options opts = {});
    ~program();  // a program still running gets SIGTERM, then SIGKILL
    program(const program&) = delete;
    program& operator=(const program&) = delete;

    screen& console() { return console_; }
    screen& caller() { return caller_; }
    pid_t pid() const { return pid_; }
    const std::string& line_path() const { return line_path_; }  // the caller's slave device
    const bytes& stderr_bytes() const { return stderr_; }

    // Reads whatever both streams bring for up to timeout; returns whether any
    // byte came. Under TALVORIN_E2E_LAG one stream is read only now and then.
    bool pump(millis timeout);
    // Waits until nothing has come on either stream for quiet (at most limit).
    void settle(millis quiet = millis(150), millis limit = millis(3000));

    // Waits, pumping both streams, until pred holds; on timeout the failure names
    // what and shows both screens.
    ::testing::AssertionResult wait_until(const std::function<bool()>& pred, const std::string& what,
                                          std::optional<millis> timeout = std::nullopt);
    ::testing::AssertionResult wait_console(const std::string& text,
                                            std::optional<millis> timeout = std::nullopt);
    ::testing::AssertionResult wait_caller(const std::string& text,
                                           std::optional<millis> timeout = std::nullopt);
    // Waits until the program has answered every key sent to it and pred holds
    // then: it has read them all (on the line and at the console), sleeps and
    // has sent nothing for quiet. For a screen that may look the same before the
    // answer (a prompt drawn again), whether the update came whole or as only
    // the cells that changed.
    ::testing::AssertionResult wait_answered(const std::function<bool()>& pred, const std::string& what,
                                             std::optional<millis> timeout = std::nullopt,
                                             millis quiet = millis(50));
    // The same, until the caller's screen shows text at (row, col) with the
    // cursor right behind it (a prompt waiting for its answer).
    ::testing::AssertionResult caller_answered_at(int row, int col, const std::string& text,
                                                  std::optional<millis> timeout = std::nullopt,
                                                  millis quiet = millis(50));
    // Whether the program waits now: every key sent to it read, asleep in the
    // kernel, and none of its output left to read. An ended program waits.
    bool waiting();

    // Waits for text at (row, col) exactly.
    ::testing::AssertionResult wait_console_at(int row, int col, const std::string& text,
                                               std::optional<millis> timeout = std::nullopt);
    ::testing::AssertionResult wait_caller_at(int row, int col, const std::string& text,
                                              std::optional<millis> timeout = std::nullopt);

    // Whether the console terminal is in raw mode now (the program has taken
    // its keyboard), for a test that cannot see the program's prompt.
    bool console_raw() const;

    // Keys typed at the local console (or into the keyboard pipe). Wait for the
    // program's prompt first: until it makes its terminal raw, the terminal
    // echoes keys and holds them back until a line ends.
    void key(const std::string& keys);
    // Bytes sent by the caller through the modem.
    void send_caller(const std::string& keys);
    void send_caller(const bytes& data);
    // Waits until the program has read everything the caller sent (so that a
    // hang-up does not drop it); false on timeout.
    bool caller_input_consumed(std::optional<millis> timeout = std::nullopt);
    // The caller hangs up: the test closes its side of the line.
    void hang_up();
    // The stalled standard output (stdout_stalled) is read from now on; with
    // per_10ms, at most that many bytes every 10 ms (a slow console).
    void release_stdout(size_t per_10ms = 0);
    // Ends the keyboard pipe (keyboard_pipe), or hangs up the console terminal.
    void close_keyboard();
    // Stops the console terminal's output as a terminal's own flow control does
    // (tcflow on its program side): the program's writes to it are refused until
    // resume_console(). Keys still reach the program.
    void stop_console();
    void resume_console();
    // The same for the caller's line (a modem's flow control holding it): the
    // program's writes to it wait until resume_line(). The caller's bytes
    // still reach the program.
    void stop_line();
    void resume_line();

    bool running();
    exit_status wait_exit(std::optional<millis> timeout = std::nullopt);
    ::testing::AssertionResult exits_with(int code, std::optional<millis> timeout = std::nullopt);

    // Both screens, the exit status and the tails of the raw streams.
    std::string report();

private:
    void reap(bool block);
    void drain_after_exit();
    bool read_fd(int& fd, screen* into, bytes* raw_only);
    bool read_stdout();
    void write_all(int fd, const unsigned char* data, size_t n);
    // Bytes sent to the program that it has not read yet: the line's and the
    // keyboard's.
    int unread_input() const;
    // The lagged stream's master (TALVORIN_E2E_LAG), or -1 when nothing lags.
    int lagged_fd() const;
    // Whether the lagged stream may be read now, else how long until it may.
    bool lag_due(millis& wait) const;
    // Whether the lagged stream holds bytes the harness has not read yet.
    bool lag_holds() const;

    screen console_;
    screen caller_;
    bool online_;
    pid_t pid_ = -1;
    int console_fd_ = -1;   // master of the console terminal
    int line_fd_ = -1;      // master of the caller's line
    int keyboard_fd_ = -1;  // write end of the keyboard pipe
    int stderr_fd_ = -1;    // read end of the stderr pipe
    int stdout_fd_ = -1;    // read end of the stalled stdout pipe
    bool stdout_read_ = false;  // release_stdout() was called
    size_t stdout_rate_ = 0;    // bytes per 10 ms, 0 for as fast as they come
    std::chrono::steady_clock::time_point stdout_last_{};  // the last slow read
    int lag_stream_ = 0;     // TALVORIN_E2E_LAG: 0 none, 1 the console, 2 the caller's line
    millis lag_every_{0};    // and how long the harness leaves between its reads
    std::chrono::steady_clock::time_point lag_last_{};  // the lagged stream's last read
    std::string line_path_;
    std::string console_path_;  // the console terminal's slave
    bytes stderr_;
    exit_status status_;
};

// Key sequences as a terminal sends them.
std::string alt(char letter);  // ESC then the letter
inline const std::string ctrl_c = "\x03";
inline const std::string ctrl_s = "\x13";
inline const std::string ctrl_q = "\x11";
inline const std::string enter = "\r";

// What a screen received after byte mark, as text.
inline std::string since(const screen& s, size_t mark) {
    const bytes& raw = s.raw();
    return std::string(raw.begin() + static_cast<long>(std::min(mark, raw.size())), raw.end());
}

}  // namespace harness
