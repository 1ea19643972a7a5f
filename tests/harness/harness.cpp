// End-to-end test harness: pseudo-terminals, libvterm screens, record fixtures.
#include "harness/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "userfile/record.h"

// Runs one program under test on a pseudo-terminal and lets a test type at it, watch its screens
// and wait for it to end. The constructor prepares the environment, pipes and optional caller
// line, then forks; from then on bytes move when pump is called, which reads the descriptors and
// feeds the two libvterm screens and the stderr buffer. The waiting methods loop over pump and
// reap until a condition on those screens holds or time runs out. Fixture records and a temporary
// directory supply the program's files. Failures are reported through GoogleTest, with a dump of
// both screens where it helps.
extern char** environ;

namespace harness {

namespace {

using clock_type = std::chrono::steady_clock;

// Chooses the length by the size of the code point and spreads its bits over the bytes, six to
// each continuation byte. U+00E9 gives C3 A9, and U+2588 gives E2 96 88.
std::string utf8(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// How many bytes at the end of text begin a UTF-8 character that is not complete.
size_t incomplete_utf8_tail(const std::string& text) {
    size_t n = text.size();
    // Three bytes back is enough, since an unfinished character holds at most three of its four
    // bytes. A complete four-byte character has its lead one step further back, so the loop runs
    // out and the result is 0.
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        unsigned char c = static_cast<unsigned char>(text[n - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        // The lead byte tells the full length. Text ending in E2 96 passes over 96, finds E2 at
        // back = 2 with need = 3, and returns 2; with the third byte present back would be 3 and
        // the result 0.
        size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return back < need ? back : 0;
    }
    return 0;
}

// Unicode of the code-page-437 bytes 128..255. Our own table, so that a fault in
// the program's conversion cannot hide behind the same fault here.
constexpr uint16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void set_nonblocking(int fd) {
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// Takes the descriptor by reference and leaves -1 in it, which the rest of the harness reads as
// "not open", so closing twice does no harm and cannot hit a number that has since been reused.
void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Clamped at zero because a negative timeout would make poll wait without end. The cast drops
// fractions, so 0.9 ms left counts as none.
millis left_until(clock_type::time_point deadline) {
    auto d = std::chrono::duration_cast<millis>(deadline - clock_type::now());
    return d.count() > 0 ? d : millis(0);
}

}  // namespace

// ---- Small helpers -------------------------------------------------------------------

millis scaled(millis t) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
    double scale = 3.0;  // the sanitizer build's program is slower
#else
    double scale = 1.0;
#endif
    // The variable replaces the built-in scale rather than multiplying it: with 2 set, 5000 ms
    // becomes 10000 ms in a sanitizer build too, not 30000. Text that is no number gives 0 from
    // atof and is ignored, as is a negative value.
    if (const char* s = std::getenv("TALVORIN_E2E_TIMEOUT_SCALE")) {
        double v = std::atof(s);
        if (v > 0) scale = v;
    }
    return millis(static_cast<long>(static_cast<double>(t.count()) * scale));
}

millis default_timeout() { return scaled(millis(5000)); }

bytes to_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }
std::string to_string(const bytes& b) { return std::string(b.begin(), b.end()); }

// Puts a carriage return before each newline, as a terminal does on output, so expected text can
// be compared with raw console bytes. "a\nb" becomes "a\r\nb"; text that already holds "\r\n"
// would get a second "\r".
std::string as_console(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Keeps the end of the data, because the last bytes before a failure tell the most. The limit
// counts input bytes, so the result can be longer: one byte 0x07 prints as the four characters
// \x07.
std::string escaped(const bytes& b, size_t max_bytes) {
    std::string out;
    size_t start = b.size() > max_bytes ? b.size() - max_bytes : 0;
    if (start > 0) out += "...";
    for (size_t i = start; i < b.size(); ++i) {
        unsigned char c = b[i];
        if (c == 0x1B) {
            out += "\\e";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 32 || c >= 127) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

size_t count_of(const bytes& haystack, const std::string& needle) {
    // An empty needle matches everywhere without moving the iterator on, so the loop below would
    // not end.
    if (needle.empty()) return 0;
    size_t n = 0;
    auto it = haystack.begin();
    while (true) {
        it = std::search(it, haystack.end(), needle.begin(), needle.end());
        if (it == haystack.end()) return n;
        ++n;
        // Steps past the whole match, so overlapping ones are not counted: "aa" occurs twice in
        // "aaaa", and once in "aaa".
        it += static_cast<long>(needle.size());
    }
}

bool contains(const bytes& haystack, const std::string& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// A terminal sends Alt with a letter as ESC followed by that letter, so the result can go straight
// to key or send_caller.
std::string alt(char letter) { return std::string("\033") + letter; }

// ---- User records -----------------------------------------------------------------------

user_record::user_record() = default;

user_record::user_record(const bytes& raw) {
    // Copies no more than the record holds: longer input is cut, and shorter input leaves the
    // remaining bytes as they were initialised.
    std::copy_n(raw.begin(), std::min(raw.size(), data_.size()), data_.begin());
}

// The setters change the bytes in place and return the record itself, so a fixture can be built in
// one chained expression. When two setters touch the same bytes, the later call wins.
user_record& user_record::name(const std::string& v) {
    put_text(data_.data(), field::name, field::name_size, v.c_str());
    return *this;
}
user_record& user_record::city(const std::string& v) {
    put_text(data_.data(), field::city, field::city_size, v.c_str());
    return *this;
}
user_record& user_record::password(const std::string& v) {
    put_text(data_.data(), field::password, field::password_size, v.c_str());
    return *this;
}
user_record& user_record::calls(uint16_t v) { put_u16(data_.data(), field::calls, v); return *this; }
user_record& user_record::help_level(int16_t v) {
    // The cast keeps the bit pattern, so a negative value survives the unsigned store: -1 is
    // stored as 0xFFFF and can be read back through s16.
    put_u16(data_.data(), field::help_level, static_cast<uint16_t>(v));
    return *this;
}
user_record& user_record::tabs(uint16_t v) { put_u16(data_.data(), field::tabs, v); return *this; }
user_record& user_record::nulls(uint16_t v) { put_u16(data_.data(), field::nulls, v); return *this; }
user_record& user_record::message_area(uint16_t v) { put_u16(data_.data(), field::message_area, v); return *this; }
user_record& user_record::user_flags(uint16_t v) { put_u16(data_.data(), field::user_flags, v); return *this; }
user_record& user_record::privilege(int16_t v) {
    put_u16(data_.data(), field::privilege, static_cast<uint16_t>(v));
    return *this;
}
user_record& user_record::last_on(const std::string& v) {
    // Clears the field first, so a shorter value leaves nothing of an earlier one behind. A value
    // that fills the field has no zero after it, and a longer one is cut.
    std::fill_n(data_.begin() + field::last_on, field::last_on_size, 0);
    std::copy_n(v.begin(), std::min(v.size(), field::last_on_size), data_.begin() + field::last_on);
    return *this;
}
user_record& user_record::time_online(uint16_t v) { put_u16(data_.data(), field::time_online, v); return *this; }
user_record& user_record::baud(uint16_t v) { put_u16(data_.data(), field::baud, v); return *this; }
user_record& user_record::uploaded(uint16_t v) { put_u16(data_.data(), field::uploaded, v); return *this; }
user_record& user_record::downloaded(uint16_t v) { put_u16(data_.data(), field::downloaded, v); return *this; }
user_record& user_record::dl_limit(uint16_t v) { put_u16(data_.data(), field::dl_limit, v); return *this; }
user_record& user_record::file_area(uint16_t v) { put_u16(data_.data(), field::file_area, v); return *this; }
user_record& user_record::width(uint8_t v) { data_[field::width] = v; return *this; }
user_record& user_record::length(uint8_t v) { data_[field::length] = v; return *this; }
user_record& user_record::credit(int16_t v) {
    put_u16(data_.data(), field::credit, static_cast<uint16_t>(v));
    return *this;
}
user_record& user_record::debit(int16_t v) {
    put_u16(data_.data(), field::debit, static_cast<uint16_t>(v));
    return *this;
}
user_record& user_record::deleted() {
    // Written out here rather than by the program's mark_deleted, so a fault
    // there shows up against this fixture.
    data_[deletion_cut] = 0;
    for (size_t i = 0; i < sizeof deletion_text; ++i) data_[deletion_mark + i] = static_cast<unsigned char>(deletion_text[i]);
    return *this;
}

// Compares the same bytes that deleted() writes. There is no length to check against, so rec must
// point at enough memory to reach the end of the mark.
bool bears_deletion_mark(const unsigned char* rec) {
    for (size_t i = 0; i < sizeof deletion_text; ++i)
        if (rec[deletion_mark + i] != static_cast<unsigned char>(deletion_text[i])) return false;
    return true;
}
user_record& user_record::raw(size_t offset, const bytes& values) {
    // Bytes that would fall past the end of the record are dropped silently, so a wrong offset
    // shows up as a missing change rather than as an error.
    for (size_t i = 0; i < values.size() && offset + i < data_.size(); ++i) data_[offset + i] = values[i];
    return *this;
}

std::string user_record::text(size_t offset, size_t size) const {
    std::string s;
    // Stops at the first zero, at the end of the field or at the end of the record, whichever
    // comes first, so a field filled to its last byte needs no terminator.
    for (size_t i = offset; i < offset + size && i < data_.size() && data_[i] != 0; ++i)
        s += static_cast<char>(data_[i]);
    return s;
}
uint16_t user_record::u16(size_t offset) const { return get_u16(data_.data(), offset); }
int16_t user_record::s16(size_t offset) const { return get_s16(data_.data(), offset); }

std::vector<user_record> records_of(const bytes& file) {
    std::vector<user_record> out;
    // Takes whole records and ignores a shorter rest: a file of two records and five more bytes
    // gives two records. A test that cares about such a rest has to check the file size itself.
    for (size_t at = 0; at + record_size <= file.size(); at += record_size)
        out.emplace_back(bytes(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + record_size)));
    return out;
}

bytes file_of(const std::vector<user_record>& records) {
    bytes out;
    for (const auto& r : records) out.insert(out.end(), r.data().begin(), r.data().end());
    return out;
}

// ---- Scratch directory ------------------------------------------------------------------

scratch_dir::scratch_dir() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/talvorin-e2e-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        // A path that is not expected to exist makes later file operations fail visibly, and the
        // destructor knows it as the sign that there is nothing to remove.
        path_ = "/nonexistent";
        return;
    }
    path_ = tmpl;
}

scratch_dir::~scratch_dir() {
    if (path_ == "/nonexistent") return;
    // After a failure in the current test the files stay for inspection, and the path is printed
    // so that they can be found.
    if (::testing::Test::HasFailure()) {
        std::fprintf(stderr, "[harness] kept the scratch directory %s\n", path_.c_str());
        return;
    }
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void scratch_dir::write_bytes(const std::string& name, const bytes& content) const {
    std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    // Closing flushes the buffer, so a write that fails late, for instance on a full disk, is seen
    // in the stream's state by the check that follows.
    f.close();
    if (!f) ADD_FAILURE() << "cannot write " << file(name);
}

void scratch_dir::write_user_bbs(const std::vector<user_record>& records) const {
    write_bytes("user.bbs", file_of(records));
}

void scratch_dir::write_lastuser(const user_record& rec) const { write_bytes("lastuser.bbs", rec.to_bytes()); }
void scratch_dir::write_lastuser(const bytes& content) const { write_bytes("lastuser.bbs", content); }

bool scratch_dir::exists(const std::string& name) const {
    struct stat st;
    // stat follows symbolic links, so a link whose target is missing counts as absent here, while
    // inode_of looks at the link itself.
    return stat(file(name).c_str(), &st) == 0;
}

bytes scratch_dir::read_bytes(const std::string& name) const {
    std::ifstream f(file(name), std::ios::binary);
    if (!f) {
        ADD_FAILURE() << "cannot read " << file(name);
        return {};
    }
    // In blocks: byte by byte a user file of 10 MB takes seconds in a
    // sanitized build.
    bytes out;
    char block[1 << 16];
    // The last, short block makes read fail but still leaves a count. A file of 100000 bytes gives
    // 65536, then 34464 with the stream failed, then 0, which ends the loop.
    while (f.read(block, sizeof block) || f.gcount() > 0)
        out.insert(out.end(), block, block + f.gcount());
    return out;
}

std::vector<std::string> scratch_dir::list() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path_, ec)) names.push_back(e.path().filename());
    // A directory is iterated in no fixed order; sorting lets a test compare the result with a
    // plain list. If the directory cannot be opened, the list is empty.
    std::sort(names.begin(), names.end());
    return names;
}

// ---- Screens ------------------------------------------------------------------------------

screen::screen(std::string label, bool cp437) : label_(std::move(label)), cp437_(cp437) {
    vt_ = vterm_new(24, 80);
    // UTF-8 is on for both kinds of screen, since feed turns code-page-437 bytes into UTF-8 before
    // libvterm sees them.
    vterm_set_utf8(vt_, 1);
    vs_ = vterm_obtain_screen(vt_);
    // libvterm keeps the pointer to this table rather than a copy, so it has to outlive every
    // screen; being static, one table serves them all. The screen concerned arrives as the user
    // pointer, so a screen must stay at its address while its terminal lives.
    static VTermScreenCallbacks callbacks = [] {
        VTermScreenCallbacks cb{};
        cb.bell = [](void* user) {
            ++static_cast<screen*>(user)->bells_;
            return 1;
        };
        return cb;
    }();
    vterm_screen_set_callbacks(vs_, &callbacks, this);
    vterm_screen_reset(vs_, 1);
}

screen::~screen() {
    // Freeing the terminal also frees the screen layer obtained from it, so vs_ needs no call of
    // its own.
    if (vt_ != nullptr) vterm_free(vt_);
}

void screen::write_to_vterm(const std::string& s) {
    if (!s.empty()) vterm_input_write(vt_, s.data(), s.size());
}

void screen::feed(const unsigned char* data, size_t n) {
    // The raw log takes the bytes as they came, before any conversion or holding back, so searches
    // in it see what the program really sent.
    raw_.insert(raw_.end(), data, data + n);
    // What the last call held back comes first, so a character or sequence split over two reads is
    // seen whole here.
    std::string in = pending_;
    in.append(reinterpret_cast<const char*>(data), n);
    pending_.clear();
    // A UTF-8 character split between two reads: libvterm would show the halves
    // as two bad characters, so the start waits for the rest.
    std::string held;
    if (!cp437_) {
        size_t keep = incomplete_utf8_tail(in);
        held = in.substr(in.size() - keep);
        in.resize(in.size() - keep);
    }

    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == 0x1B) {
            // An ESC or ESC[ at the end may be the start of ESC[s / ESC[u: hold it.
            if (i + 1 == in.size() || (in[i + 1] == '[' && i + 2 == in.size())) {
                pending_ = in.substr(i);
                break;
            }
            if (in[i + 1] == '[' && (in[i + 2] == 's' || in[i + 2] == 'u')) {
                // The text gathered so far must reach libvterm first, or the cursor saved or
                // restored would be the one from before that text.
                write_to_vterm(out);
                out.clear();
                if (in[i + 2] == 's') {
                    saved_ = cursor();
                } else {
                    // The restore is done as an ordinary cursor move. Rows and columns in saved_
                    // count from 1, as this sequence expects, so they go in unchanged.
                    write_to_vterm("\033[" + std::to_string(saved_.row) + ";" + std::to_string(saved_.col) + "H");
                }
                // With the loop's own step this passes all three bytes of the sequence, so none of
                // them reaches libvterm.
                i += 2;
                continue;
            }
        }
        // The table starts at byte 128: 0xDB is entry 91, which holds U+2588, the full block.
        // Bytes below 128 go through unchanged, control characters included.
        if (cp437_ && c >= 128)
            out += utf8(cp437_high[c - 128]);
        else
            out += static_cast<char>(c);
    }
    write_to_vterm(out);
    // Goes behind a held ESC, not in place of it, which keeps the bytes in the order they arrived.
    pending_ += held;
}

cell screen::at(int row, int col) const {
    cell out;
    out.ch = " ";
    // Rows and columns count from 1 here and from 0 in libvterm. A position off the screen reads
    // as a plain blank cell, so callers may run over the edge without a check.
    if (row < 1 || row > 24 || col < 1 || col > 80) return out;
    VTermScreenCell c;
    VTermPos pos{row - 1, col - 1};
    if (!vterm_screen_get_cell(vs_, pos, &c)) return out;
    if (c.chars[0] == static_cast<uint32_t>(-1)) {
        out.ch.clear();  // the right half of a wide character
    } else if (c.chars[0] != 0) {
        out.ch.clear();
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) out.ch += utf8(c.chars[i]);
    }
    // Colours are reported when the program chose one from the palette. The terminal's default, or
    // a direct RGB colour, leaves the field at its initial value.
    if (!VTERM_COLOR_IS_DEFAULT_FG(&c.fg) && VTERM_COLOR_IS_INDEXED(&c.fg)) out.fg = c.fg.indexed.idx;
    if (!VTERM_COLOR_IS_DEFAULT_BG(&c.bg) && VTERM_COLOR_IS_INDEXED(&c.bg)) out.bg = c.bg.indexed.idx;
    out.bold = c.attrs.bold;
    out.blink = c.attrs.blink;
    out.reverse = c.attrs.reverse;
    out.underline = c.attrs.underline != 0;
    return out;
}

std::string screen::text(int row, int col, int len) const {
    std::string s;
    // len counts cells, not bytes, and the text ends at column 80 without going on to the next
    // row. Blank cells come back as spaces.
    for (int c = col; c < col + len && c <= 80; ++c) s += at(row, c).ch;
    return s;
}

std::string screen::row(int row) const {
    std::string s = text(row, 1, 80);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::optional<position> screen::find(const std::string& needle) const {
    if (needle.empty()) return std::nullopt;
    for (int r = 1; r <= 24; ++r) {
        std::string line;
        // Maps each byte of the line back to its column, because one cell may hold several bytes.
        // In a row that starts "éab", "ab" is found at byte 2, since é takes two bytes, and this
        // gives column 2.
        std::vector<int> col_of_byte;
        for (int c = 1; c <= 80; ++c) {
            std::string ch = at(r, c).ch;
            for (size_t k = 0; k < ch.size(); ++k) col_of_byte.push_back(c);
            line += ch;
        }
        // Rows are searched one at a time from the top, so the topmost match is returned, and text
        // that wraps from one row to the next is not found.
        size_t at_byte = line.find(needle);
        if (at_byte != std::string::npos) return position{r, col_of_byte[at_byte]};
    }
    return std::nullopt;
}

position screen::cursor() const {
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return {p.row + 1, p.col + 1};
}

std::string screen::dump() const {
    std::ostringstream o;
    position cur = cursor();
    o << "---- " << label_ << " screen (cursor at row " << cur.row << ", col " << cur.col << ", "
      << raw_.size() << " bytes received) ----\n";
    o << "    " << std::string(8, ' ') << "1         2         3         4         5         6         7         8\n";
    o << "    " << "12345678901234567890123456789012345678901234567890123456789012345678901234567890\n";
    for (int r = 1; r <= 24; ++r) {
        char num[8];
        std::snprintf(num, sizeof num, "%2d |", r);
        o << num << text(r, 1, 80) << "|\n";
    }
    return o.str();
}

// ---- The program -------------------------------------------------------------------------

std::string exit_status::describe() const {
    if (!ended) return "still running";
    if (signal != 0) return std::string("killed by signal ") + std::to_string(signal) + " (" + strsignal(signal) + ")";
    return "exited with code " + std::to_string(code);
}

std::string talvorin_binary() {
    // The environment comes first, then the path set at build time, then the bare name. An empty
    // variable counts as not set.
    if (const char* b = std::getenv("TALVORIN_BIN"); b != nullptr && *b != '\0') return b;
#ifdef TALVORIN_BIN
    return TALVORIN_BIN;
#else
    return "talvorin";
#endif
}

std::string faketime_library() {
    if (const char* l = std::getenv("TALVORIN_FAKETIME_LIB"); l != nullptr && *l != '\0') return l;
    for (const char* p : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                          "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                          "/usr/lib/faketime/libfaketime.so.1", "/usr/local/lib/faketime/libfaketime.so.1"}) {
        if (access(p, R_OK) == 0) return p;
    }
    return "";
}

program::program(const scratch_dir& dir, run_options opts)
    : console_("console", false), caller_("caller", true), online_(opts.online) {
    // A stress knob for a run by hand, never set in CI: TALVORIN_E2E_LAG=console:40
    // (or caller:40) reads that stream only 40 ms after its last read, so that a
    // test that checks a stream it did not wait for fails here too.
    if (const char* lag = std::getenv("TALVORIN_E2E_LAG"); lag != nullptr && *lag != '\0') {
        std::string v = lag;
        size_t colon = v.find(':');
        std::string which = v.substr(0, colon);
        // Without a colon the delay is 0, which the check below rejects together with an unknown
        // stream name. "console:40" gives stream 1 and 40 ms.
        long ms = colon == std::string::npos ? 0 : std::atol(v.c_str() + colon + 1);
        lag_stream_ = which == "console" ? 1 : which == "caller" ? 2 : 0;
        lag_every_ = millis(ms);
        if (lag_stream_ == 0 || ms <= 0) {
            ADD_FAILURE() << "TALVORIN_E2E_LAG=" << v << ": expected console:<ms> or caller:<ms>";
            lag_stream_ = 0;
        }
    }
    // The environment: ours, with the terminal, locale and ports set for the test.
    std::vector<std::pair<std::string, std::string>> env_set = {{"TERM", "xterm"}, {"LANG", "C.UTF-8"}};
    // LC_ALL and LC_CTYPE take precedence over LANG, so if they were inherited the program would
    // not get the C.UTF-8 set above.
    std::vector<std::string> env_unset = {"LC_ALL", "LC_CTYPE", "LANGUAGE", "TALVORIN_COM1", "TALVORIN_COM2"};

    // A port the test does not use is pointed at this name in the scratch directory, so the
    // program cannot end up opening a real device of the machine.
    std::string no_port = dir.file("no-such-port");
    std::string com1 = no_port, com2 = no_port;
    if (online_) {
        // O_NOCTTY keeps the line from becoming the harness's controlling terminal, and O_CLOEXEC
        // keeps the program from inheriting the master side. With a copy of it in the program,
        // closing ours would not hang up the line.
        line_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (line_fd_ < 0 || grantpt(line_fd_) != 0 || unlockpt(line_fd_) != 0) {
            ADD_FAILURE() << "cannot open the caller's pseudo-terminal: " << std::strerror(errno);
        } else {
            line_path_ = ptsname(line_fd_);
            // A fresh pseudo-terminal is canonical with echo: make it raw now, from
            // our side, so nothing the program sends comes back as input.
            int slave = open(line_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            termios t;
            if (slave < 0 || tcgetattr(slave, &t) != 0) {
                ADD_FAILURE() << "cannot set up " << line_path_ << ": " << std::strerror(errno);
            } else {
                if (!opts.line_cooked) cfmakeraw(&t);
                if (opts.line_speed != 0) {
                    cfsetispeed(&t, static_cast<speed_t>(opts.line_speed));
                    cfsetospeed(&t, static_cast<speed_t>(opts.line_speed));
                }
                if (tcsetattr(slave, TCSANOW, &t) != 0) ADD_FAILURE() << "tcsetattr: " << std::strerror(errno);
            }
            if (slave >= 0) close(slave);
            set_nonblocking(line_fd_);
            // The two tests are separate on purpose of the choice: com1 fails the second, com2
            // fails the first, and a value that is neither passes both, so the one line appears on
            // both ports.
            if (opts.port != line_port::com2) com1 = line_path_;
            if (opts.port != line_port::com1) com2 = line_path_;
        }
    }
    env_set.emplace_back("TALVORIN_COM1", com1);
    env_set.emplace_back("TALVORIN_COM2", com2);
    if (opts.whole_updates) env_set.emplace_back("TALVORIN_WHOLE_UPDATES", "1");

    if (!opts.faketime.empty() || opts.speed != 1.0) {
        std::string lib = faketime_library();
        if (lib.empty()) ADD_FAILURE() << "libfaketime not found (dpkg -L libfaketime)";
        std::string preload = lib;
        if (const char* old = std::getenv("LD_PRELOAD"); old != nullptr && *old != '\0') preload += std::string(":") + old;
        env_set.emplace_back("LD_PRELOAD", preload);
        char spd[32];
        std::snprintf(spd, sizeof spd, "x%g", opts.speed);
        std::string ft = opts.faketime;
        if (ft.empty()) {
            // "+0 xN" would scale from an epoch of libfaketime's own; start from now.
            time_t now = time(nullptr);
            tm local{};
            char when[40];
            localtime_r(&now, &local);
            std::strftime(when, sizeof when, "@%Y-%m-%d %H:%M:%S", &local);
            ft = when;
        }
        // The rate follows the start time after a space, so a speed of 2.5 ends the setting with "
        // x2.5". At speed 1 the suffix is left out and the faked clock runs at its normal pace.
        if (opts.speed != 1.0) ft += std::string(" ") + spd;
        env_set.emplace_back("FAKETIME", ft);
        env_set.emplace_back("FAKETIME_NO_CACHE", "1");
        std::string asan = "verify_asan_link_order=0";
        // With libfaketime preloaded, the sanitizer runtime is no longer first in the library
        // list, which it would refuse at start. Our option stands last because a later one
        // overrides an earlier one of the same name.
        if (const char* old = std::getenv("ASAN_OPTIONS"); old != nullptr && *old != '\0') asan = std::string(old) + ":" + asan;
        env_set.emplace_back("ASAN_OPTIONS", asan);
    }

    // Ours first, then the harness's settings, then the test's: the last word on a
    // name wins.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        // Splits at the first '=', as values may contain more of them: "A=b=c" gives the name A
        // and the value "b=c".
        size_t eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (auto& u : env_unset) env.erase(u);
    for (auto& kv : env_set) env[kv.first] = kv.second;
    for (auto& kv : opts.env) env[kv.first] = kv.second;
    // Removal comes last, so a name listed here is gone even if the harness or the test's own
    // settings gave it a value.
    for (auto& u : opts.unset_env) env.erase(u);
    std::vector<std::string> env_strings;
    for (auto& kv : env) env_strings.push_back(kv.first + "=" + kv.second);

    std::string bin = opts.binary.empty() ? talvorin_binary() : opts.binary;
    std::vector<std::string> arg_strings = {bin};
    for (auto& a : opts.args) arg_strings.push_back(a);
    // These arrays point into the strings of arg_strings and env_strings, which must not change
    // from here until execve. Building them before the fork leaves the child with system calls
    // alone to make.
    std::vector<char*> argv, envp;
    for (auto& a : arg_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Both ends close themselves at exec, while the copies made by dup2 in the child stay open. If
    // the program kept the write end of its own keyboard pipe, it would never see the end of its
    // input.
    int kbd_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if (opts.keyboard_pipe && pipe2(kbd_pipe, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
    if (opts.stderr_pipe && pipe2(err_pipe, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
    int out_pipe[2] = {-1, -1};
    if (opts.stdout_stalled) {
        if (pipe2(out_pipe, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
        // One page: the first screen fills it.
        else if (fcntl(out_pipe[1], F_SETPIPE_SZ, 4096) < 0) ADD_FAILURE() << "F_SETPIPE_SZ: " << std::strerror(errno);
    }

    // The same size as the libvterm screens, so the program's layout and wrapping agree with what
    // the tests read.
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    std::string cwd = dir.path();
    pid_ = forkpty(&console_fd_, nullptr, nullptr, &ws);
    if (pid_ < 0) {
        ADD_FAILURE() << "forkpty: " << std::strerror(errno);
        return;
    }
    if (pid_ == 0) {
        if (kbd_pipe[0] >= 0) dup2(kbd_pipe[0], 0);
        if (err_pipe[1] >= 0) dup2(err_pipe[1], 2);
        if (out_pipe[1] >= 0) dup2(out_pipe[1], 1);
        // Comes after the redirections, so a test can close descriptor 0, 1 or 2 even when a pipe
        // was put in its place.
        for (int fd : opts.closed_descriptors) close(fd);
        // From here on a relative program path is resolved against the scratch directory. The
        // child leaves through _exit, so it does not flush the harness's copied output buffers or
        // run its exit handlers.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        const char msg[] = "harness: cannot execute the program\n";
        if (write(2, msg, sizeof msg - 1) < 0) _exit(127);
        _exit(127);
    }
    lag_last_ = clock_type::now();  // the first bytes lag too
    fcntl(console_fd_, F_SETFD, FD_CLOEXEC);
    set_nonblocking(console_fd_);
    if (char name[64]; ptsname_r(console_fd_, name, sizeof name) == 0) console_path_ = name;
    if (kbd_pipe[0] >= 0) {
        close(kbd_pipe[0]);
        keyboard_fd_ = kbd_pipe[1];
    }
    if (out_pipe[1] >= 0) {
        close(out_pipe[1]);
        stdout_fd_ = out_pipe[0];
        set_nonblocking(stdout_fd_);
    }
    // Our copy of the write end has to go, or reading would not come to an end of file once the
    // program has closed its own.
    if (err_pipe[1] >= 0) {
        close(err_pipe[1]);
        stderr_fd_ = err_pipe[0];
        set_nonblocking(stderr_fd_);
    }
}

program::~program() {
    if (pid_ > 0 && !status_.ended) {
        kill(pid_, SIGTERM);
        // Reading goes on during the two seconds of grace, since a program blocked on a full
        // terminal could not finish otherwise. After that it is killed, and the blocking reap
        // leaves no zombie behind.
        auto deadline = clock_type::now() + millis(2000);
        while (!status_.ended && clock_type::now() < deadline) {
            pump(millis(10));
            reap(false);
        }
        if (!status_.ended) {
            kill(pid_, SIGKILL);
            reap(true);
        }
        std::fprintf(stderr, "[harness] the program was still running at the end of the test and was stopped\n");
    }
    close_fd(console_fd_);
    close_fd(line_fd_);
    close_fd(keyboard_fd_);
    close_fd(stderr_fd_);
    close_fd(stdout_fd_);
}

// Reads what fd has; returns whether any byte came. EIO (the other side closed)
// and EAGAIN count as no data.
bool program::read_fd(int& fd, screen* into, bytes* raw_only) {
    if (fd < 0) return false;
    bool got = false;
    unsigned char buf[4096];
    // Reads until nothing is left, which relies on the descriptor being non-blocking; otherwise
    // the last read would hang the test.
    while (true) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            got = true;
            if (into != nullptr) into->feed(buf, static_cast<size_t>(n));
            if (raw_only != nullptr) raw_only->insert(raw_only->end(), buf, buf + n);
            continue;
        }
        // The stalled stdout pipe comes through here too, as read_stdout passes raw_only. Setting
        // the descriptor to -1 takes it out of the poll set, where a closed pipe would report at
        // once every time.
        if (n == 0 && raw_only != nullptr) close_fd(fd);  // end of the stderr pipe
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    return got;
}

// The stalled stdout as a terminal would show it: "\n" as "\r\n".
bool program::read_stdout() {
    bytes raw;
    if (stdout_rate_ > 0 && status_.ended) stdout_rate_ = 0;  // what is left comes at once
    if (stdout_rate_ > 0) {
        // One read of at most stdout_rate_ bytes in each 10 ms: a rate of 100 gives at most about
        // 10000 bytes a second. A turn that finds the pipe empty still uses up its 10 ms.
        if (stdout_fd_ < 0 || clock_type::now() - stdout_last_ < millis(10)) return false;
        stdout_last_ = clock_type::now();
        raw.resize(stdout_rate_);
        ssize_t n = read(stdout_fd_, raw.data(), raw.size());
        if (n == 0) close_fd(stdout_fd_);
        raw.resize(n > 0 ? static_cast<size_t>(n) : 0);
        if (raw.empty()) return false;
    } else if (!read_fd(stdout_fd_, nullptr, &raw)) {
        return false;
    }
    bytes shown;
    for (unsigned char c : raw) {
        if (c == '\n') shown.push_back('\r');
        shown.push_back(c);
    }
    console_.feed(shown.data(), shown.size());
    return true;
}

// Until this is called pump leaves the stalled pipe alone, so a program that fills it blocks in
// its write. A rate of 0 reads everything as fast as it comes.
void program::release_stdout(size_t per_10ms) {
    stdout_read_ = true;
    stdout_rate_ = per_10ms;
}

int program::lagged_fd() const {
    return lag_stream_ == 1 ? console_fd_ : lag_stream_ == 2 ? line_fd_ : -1;
}

bool program::lag_due(millis& wait) const {
    // What is left once the program has ended comes at once.
    if (lagged_fd() < 0 || status_.ended) return true;
    auto next = lag_last_ + lag_every_;
    if (clock_type::now() >= next) return true;
    // The cast rounds down, so one millisecond is added to avoid waking too early: with 3.6 ms
    // left it waits 4, not 3. wait is set on this path alone.
    wait = std::chrono::duration_cast<millis>(next - clock_type::now()) + millis(1);
    return false;
}

// Tells whether bytes lie unread in the delayed stream. Without this, settle and waiting would
// take output that is merely held back for silence.
bool program::lag_holds() const {
    int fd = lagged_fd(), pending = 0;
    return fd >= 0 && ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
}

// Makes at least one pass, so a timeout of 0 still collects what is there, and returns after the
// first pass that read something. It does not look at whether the program has ended; reap does
// that.
bool program::pump(millis timeout) {
    auto deadline = clock_type::now() + timeout;
    bool got = false;
    do {
        pollfd fds[4];
        int n = 0;
        int wait_ms = static_cast<int>(std::min<long>(left_until(deadline).count(), 20));
        millis lag_wait{0};
        bool due = lag_due(lag_wait);
        if (!due) wait_ms = std::min(wait_ms, static_cast<int>(lag_wait.count()));
        // A slow stdout is read at its pace even when nothing else wakes the poll.
        if (stdout_read_ && stdout_rate_ > 0 && stdout_fd_ >= 0) {
            auto turn = std::chrono::duration_cast<millis>(stdout_last_ + millis(10) - clock_type::now());
            // If the last slow read was 4 ms ago, about 6 ms remain, plus one for the rounding. An
            // overdue turn gives a negative number, which the clamp makes 0, and the wait is not
            // made longer than already decided.
            wait_ms = std::clamp(static_cast<int>(turn.count()) + 1, 0, wait_ms);
        }
        int skip = due ? -1 : lagged_fd();
        // A slow read of stdout comes at its turn, not when poll says so.
        for (int fd : {console_fd_, line_fd_, stderr_fd_, stdout_read_ && stdout_rate_ == 0 ? stdout_fd_ : -1}) {
            if (fd >= 0 && fd != skip) fds[n++] = pollfd{fd, POLLIN, 0};
        }
        // With no descriptor in the list this is simply a sleep of wait_ms.
        int r = poll(fds, static_cast<nfds_t>(n), wait_ms);
        if (r < 0 && errno != EINTR) break;
        bool only_hangups = r > 0;
        for (int i = 0; i < n && r > 0; ++i) {
            if (fds[i].revents & POLLIN) only_hangups = false;
        }
        // Its turn may have come within the poll.
        due = lag_due(lag_wait);
        skip = due ? -1 : lagged_fd();
        if (due && lagged_fd() >= 0) lag_last_ = clock_type::now();
        // The descriptors are tried whatever poll said, as they do not block. The |= form calls
        // read_fd even when got is already true, so a busy console does not starve the caller's
        // line.
        if (console_fd_ != skip) got |= read_fd(console_fd_, &console_, nullptr);
        if (line_fd_ != skip) got |= read_fd(line_fd_, &caller_, nullptr);
        got |= read_fd(stderr_fd_, nullptr, &stderr_);
        if (stdout_read_) got |= read_stdout();
        // A master whose slave is not open (yet, or any more) polls as hung up at
        // once: sleep a little instead of spinning on it.
        if (!got && only_hangups && wait_ms > 0) std::this_thread::sleep_for(millis(std::min(wait_ms, 5)));
    } while (!got && clock_type::now() < deadline);
    return got;
}

// quiet is used as given while limit is scaled. Any output, or output held back by the lag, starts
// the quiet time again. Reaching the limit is no failure: the method just returns.
void program::settle(millis quiet, millis limit) {
    auto deadline = clock_type::now() + scaled(limit);
    auto last = clock_type::now();
    while (clock_type::now() < deadline) {
        if (pump(millis(10)) || lag_holds()) {
            last = clock_type::now();
        } else if (clock_type::now() - last >= quiet) {
            return;
        }
    }
}

void program::reap(bool block) {
    // Once the end has been recorded, waitpid is not called again: the process number is free by
    // then and may belong to another process.
    if (pid_ <= 0 || status_.ended) return;
    int st = 0;
    pid_t r = waitpid(pid_, &st, block ? 0 : WNOHANG);
    if (r == pid_) {
        // Set before the draining below, because lag_due and read_stdout look at it to drop the
        // delay and the slow pace for what is left.
        status_.ended = true;
        if (WIFEXITED(st)) status_.code = WEXITSTATUS(st);
        if (WIFSIGNALED(st)) status_.signal = WTERMSIG(st);
        drain_after_exit();
    }
}

// Ends after 50 ms without new bytes, and after 500 ms at the latest. It calls pump and not reap,
// so the two do not call each other in circles.
void program::drain_after_exit() {
    // What the program wrote before it ended is still in the terminals.
    auto deadline = clock_type::now() + millis(500);
    auto last = clock_type::now();
    while (clock_type::now() < deadline) {
        if (pump(millis(10))) last = clock_type::now();
        else if (clock_type::now() - last >= millis(50)) break;
    }
}

::testing::AssertionResult program::wait_until(const std::function<bool()>& pred, const std::string& what,
                                               std::optional<millis> timeout) {
    // A timeout passed by the test is used as it stands; the default is already scaled. The
    // condition is checked before the first pump, so one that already holds succeeds at once, and
    // it is accepted even if it holds just for a moment.
    auto deadline = clock_type::now() + timeout.value_or(default_timeout());
    while (true) {
        if (pred()) return ::testing::AssertionSuccess();
        if (status_.ended) {
            if (pred()) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "the program ended (" << status_.describe()
                                                 << ") before: " << what << "\n" << report();
        }
        if (clock_type::now() >= deadline) break;
        pump(std::min(left_until(deadline), millis(20)));
        reap(false);
    }
    if (pred()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "timed out waiting for: " << what << "\n" << report();
}

::testing::AssertionResult program::wait_console(const std::string& text, std::optional<millis> timeout) {
    return wait_until([&] { return console_.shows(text); }, "\"" + text + "\" on the console", timeout);
}

::testing::AssertionResult program::wait_caller(const std::string& text, std::optional<millis> timeout) {
    return wait_until([&] { return caller_.shows(text); }, "\"" + text + "\" on the caller's screen", timeout);
}

::testing::AssertionResult program::wait_console_at(int row, int col, const std::string& text,
                                                    std::optional<millis> timeout) {
    // The length in bytes serves as the number of cells to read, so this fits text with one byte
    // to a cell.
    return wait_until(
        [&] { return console_.text(row, col, static_cast<int>(text.size())) == text; },
        "\"" + text + "\" on the console at row " + std::to_string(row) + ", col " + std::to_string(col), timeout);
}

::testing::AssertionResult program::wait_caller_at(int row, int col, const std::string& text,
                                                   std::optional<millis> timeout) {
    return wait_until(
        [&] { return caller_.text(row, col, static_cast<int>(text.size())) == text; },
        "\"" + text + "\" on the caller's screen at row " + std::to_string(row) + ", col " + std::to_string(col),
        timeout);
}

void program::write_all(int fd, const unsigned char* data, size_t n) {
    if (fd < 0) {
        ADD_FAILURE() << "[harness] writing to a closed terminal";
        return;
    }
    auto deadline = clock_type::now() + default_timeout();
    size_t done = 0;
    while (done < n) {
        // A write may take part of the data, so the loop goes on from where it stopped. A full
        // terminal is retried until the deadline; any other failure ends the attempt and is
        // reported as a test failure.
        ssize_t w = write(fd, data + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && errno == EAGAIN && clock_type::now() < deadline) {
            pump(millis(5));  // the program may be waiting for us to read its output
        } else {
            ADD_FAILURE() << "[harness] write failed: " << std::strerror(errno);
            return;
        }
    }
}

bool program::console_raw() const {
    // The master of a pseudo-terminal reports the settings of its slave.
    termios t{};
    return console_fd_ >= 0 && tcgetattr(console_fd_, &t) == 0 && (t.c_lflag & ICANON) == 0;
}

void program::key(const std::string& keys) {
    // When the program's input is a pipe, keys have to go there. Otherwise writing to the master
    // side makes them arrive as input typed at the console.
    int fd = keyboard_fd_ >= 0 ? keyboard_fd_ : console_fd_;
    write_all(fd, reinterpret_cast<const unsigned char*>(keys.data()), keys.size());
}

void program::send_caller(const std::string& keys) {
    write_all(line_fd_, reinterpret_cast<const unsigned char*>(keys.data()), keys.size());
}

void program::send_caller(const bytes& data) { write_all(line_fd_, data.data(), data.size()); }

namespace {

// The unread input of a terminal's slave, asked on a short-lived descriptor.
int unread_at(const std::string& slave) {
    if (slave.empty()) return 0;
    // Kept open no longer than the question takes: a slave held by the harness would keep the
    // master from noticing that the program has closed its side. A failure at any step counts as
    // nothing unread.
    int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int pending = 0;
    if (fd < 0 || ioctl(fd, FIONREAD, &pending) != 0) pending = 0;
    if (fd >= 0) close(fd);
    return pending;
}

// Whether the process sleeps in a wait of the kernel rather than runs.
bool asleep(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Searching from the end skips parentheses inside the name. In "12 (a) b) S 1" the last one is
    // followed by a space and then the state, two places on; S is an interruptible sleep.
    size_t paren = stat.rfind(')');  // the command name may hold anything
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S';
}

}  // namespace

int program::unread_input() const {
    int keyboard = 0;
    if (keyboard_fd_ >= 0) {
        // The pipe's count is the same at either end.
        if (ioctl(keyboard_fd_, FIONREAD, &keyboard) != 0) keyboard = 0;
    } else {
        keyboard = unread_at(console_path_);
    }
    return unread_at(line_path_) + keyboard;
}

bool program::waiting() {
    // Output is taken first, as that alone may let a blocked program go on. An ended program
    // counts as waiting, so wait_answered can reach its verdict. Being asleep is not enough by
    // itself: with input unread, the program is about to wake.
    bool got = pump(millis(0));
    reap(false);
    if (status_.ended) return true;
    return !got && !lag_holds() && unread_input() == 0 && asleep(pid_);
}

::testing::AssertionResult program::wait_answered(const std::function<bool()>& pred, const std::string& what,
                                                  std::optional<millis> timeout, millis quiet) {
    quiet = scaled(quiet);
    // The quiet time is added to the deadline, so an answer that comes just within the timeout can
    // still be watched for the whole of it.
    auto deadline = clock_type::now() + timeout.value_or(default_timeout()) + quiet;
    // Waiting all through quiet, looked at again and again: a key still on its
    // way through the terminal, or output written just before the program went
    // to sleep, shows up within it.
    std::optional<clock_type::time_point> calm_since;
    while (true) {
        bool calm = waiting();
        auto now = clock_type::now();
        if (!calm) calm_since.reset();
        else if (!calm_since) calm_since = now;
        // The condition is looked at after an unbroken quiet time, so unlike wait_until a state
        // that merely passes by is not accepted. If it is false while the program still runs,
        // waiting goes on, since a timer of the program may yet change the screen.
        if (calm_since && now - *calm_since >= quiet) {
            if (pred()) return ::testing::AssertionSuccess();
            if (status_.ended)
                return ::testing::AssertionFailure() << "the program ended (" << status_.describe()
                                                     << ") before: " << what << "\n" << report();
        }
        if (now >= deadline) break;
        // waiting pumps with no timeout, so without this pause the loop would keep a processor
        // busy.
        std::this_thread::sleep_for(millis(2));
    }
    return ::testing::AssertionFailure() << "timed out waiting for the answer: " << what << "\n" << report();
}

::testing::AssertionResult program::caller_answered_at(int row, int col, const std::string& text,
                                                       std::optional<millis> timeout, millis quiet) {
    // The cell just after the text: five characters from column 1 put the cursor at column 6.
    // Requiring it there tells a finished prompt from one followed by further output.
    const position behind{row, col + static_cast<int>(text.size())};
    return wait_answered(
        [&] { return caller_.text(row, col, static_cast<int>(text.size())) == text && caller_.cursor() == behind; },
        "\"" + text + "\" on the caller's screen at row " + std::to_string(row) + ", col " + std::to_string(col) +
            ", the cursor behind it, the keys answered",
        timeout, quiet);
}

bool program::caller_input_consumed(std::optional<millis> timeout) {
    // Without a caller's line there is nothing to consume, which counts as success.
    if (line_path_.empty()) return true;
    auto deadline = clock_type::now() + timeout.value_or(default_timeout());
    auto unread = [&] { return unread_at(line_path_); };
    int zero_seen = 0;
    while (clock_type::now() < deadline) {
        // A byte still on its way counts as read only after two looks in a
        // row find none.
        if (unread() == 0) {
            if (++zero_seen >= 2) return true;
        } else {
            zero_seen = 0;
        }
        // Reading the output between looks matters, as a program blocked on writing to us would
        // not get round to its input.
        pump(millis(20));
        reap(false);
        // A program that read its last byte and ended within the pump: look
        // again, the earlier look may predate the read.
        if (status_.ended) return unread() == 0;
    }
    return false;
}

void program::hang_up() {
    if (line_fd_ < 0) return;
    // Closing the master can discard input the program has not read, so it gets up to a second to
    // take it. The result is not looked at: the line is closed either way.
    caller_input_consumed(millis(1000));
    lag_last_ = {};  // what came before the hang-up is read, lag or not
    pump(millis(0));
    close_fd(line_fd_);
}

void program::close_keyboard() {
    // Closing a pipe gives the program an end of file on its input while its screen stays usable.
    // Without a pipe the whole console is hung up, so its pending output is collected first and
    // nothing more can be read from it afterwards.
    if (keyboard_fd_ >= 0) {
        close_fd(keyboard_fd_);
    } else {
        lag_last_ = {};
        pump(millis(0));
        close_fd(console_fd_);
    }
}

namespace {

// Stops or restarts output on the terminal itself, so the effect outlasts this descriptor and
// applies to the program's writes. ASSERT_GE returns from the function it stands in, which
// therefore has to return void.
void terminal_flow(const std::string& path, int action) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    EXPECT_EQ(tcflow(fd, action), 0) << std::strerror(errno);
    ::close(fd);
}

}  // namespace

void program::stop_console() { terminal_flow(console_path_, TCOOFF); }

void program::resume_console() { terminal_flow(console_path_, TCOON); }

void program::stop_line() { terminal_flow(line_path_, TCOOFF); }

void program::resume_line() { terminal_flow(line_path_, TCOON); }

bool program::running() {
    pump(millis(0));
    reap(false);
    return pid_ > 0 && !status_.ended;
}

exit_status program::wait_exit(std::optional<millis> timeout) {
    auto deadline = clock_type::now() + timeout.value_or(default_timeout());
    // One look before the loop, so a program that has already ended is noticed even with a timeout
    // of 0. On a timeout the program is left running and the returned status has ended unset.
    reap(false);
    while (!status_.ended && clock_type::now() < deadline) {
        pump(std::min(left_until(deadline), millis(20)));
        reap(false);
    }
    return status_;
}

::testing::AssertionResult program::exits_with(int code, std::optional<millis> timeout) {
    exit_status st = wait_exit(timeout);
    // Death by a signal does not pass, even when the expected code is 0, which the code field
    // might still hold then.
    if (st.ended && st.signal == 0 && st.code == code) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected exit code " << code << ", the program " << st.describe()
                                         << "\n" << report();
}

std::string program::report() {
    std::ostringstream o;
    o << "program: " << status_.describe() << "\n";
    o << console_.dump();
    o << "console tail: " << escaped(console_.raw(), 600) << "\n";
    if (online_) {
        o << caller_.dump();
        o << "caller tail: " << escaped(caller_.raw(), 600) << "\n";
    }
    // The section is left out when stderr was not captured, but shown empty when it was captured
    // and is still open, so silence can be told from not having listened.
    if (stderr_fd_ >= 0 || !stderr_.empty()) o << "stderr: " << escaped(stderr_, 1000) << "\n";
    return o.str();
}

ino_t inode_of(const scratch_dir& dir, const std::string& name) {
    struct stat st {};
    // Gives 0 when the file is missing. lstat reports on a link itself, not on its target.
    return lstat(dir.file(name).c_str(), &st) == 0 ? st.st_ino : 0;
}

file_state state_of(const scratch_dir& dir, const std::string& name) {
    // Contents and inode together tell more than either: a file replaced by a new one with the
    // same bytes normally shows another inode, and a missing file has inode 0 where an empty one
    // does not.
    return {dir.exists(name) ? dir.read_bytes(name) : bytes{}, inode_of(dir, name)};
}

}  // namespace harness
