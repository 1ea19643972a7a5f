// The screen model: what the program's own sequences leave on the screen, when
// it knows that exactly, a painting that draws the same screen again, and the
// bytes of an update, checked against libvterm over random screens.
#include <gtest/gtest.h>
#include <vterm.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "session/screen_model.h"
#include "text/cp437.h"

namespace {

// The size goes along with the bytes, so nothing depends on a terminating NUL. The model keeps its
// state between calls: a sequence opened in one feed is still open when the next one starts.
void feed(screen_model& s, const std::string& bytes) {
    s.feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Rows and columns count from 1, and the cells come back as raw code page 437 bytes. It does not
// go on to the next row, so col + len - 1 must not pass 80.
std::string text(const screen_model& s, int row, int col, int len) {
    std::string out;
    for (int c = col; c < col + len; ++c) out += static_cast<char>(s.at(row, c).ch);
    return out;
}

// Bytes for a message: ESC as \e, other controls as \xNN.
std::string escaped(const std::string& bytes) {
    std::string out;
    char hex[8];
    // Taken as unsigned char, so 0x82 prints as \x82 and is not widened to a negative int.
    for (unsigned char b : bytes) {
        // In the branch for other bytes the comma joins snprintf and the append into one
        // statement, so both hang on the same condition. Split them only with braces.
        if (b == 0x1B) out += "\\e";
        else if (b < 32 || b >= 127) std::snprintf(hex, sizeof hex, "\\x%02X", b), out += hex;
        else out += static_cast<char>(b);
    }
    return out;
}

// An ASSERT here leaves this helper, not the test that called it, so the first cell that differs
// ends the comparison and the test goes on. The saved place and a pending wrap are not compared;
// tests that care feed more bytes afterwards and compare again.
void expect_same(const screen_model& a, const screen_model& b) {
    for (int r = 1; r <= screen_model::rows; ++r)
        for (int c = 1; c <= screen_model::cols; ++c) {
            ASSERT_EQ(a.at(r, c).ch, b.at(r, c).ch) << r << "," << c;
            ASSERT_TRUE(a.at(r, c).look == b.at(r, c).look) << r << "," << c;
        }
    EXPECT_EQ(a.cursor_row(), b.cursor_row());
    EXPECT_EQ(a.cursor_col(), b.cursor_col());
    EXPECT_TRUE(a.current_pen() == b.current_pen());
}

// Bytes like the editor's: a coloured clear, labels, a saved cursor and a note.
const std::string editor_like =
    "\033[0;36;40m\033[2J\033[1;1HName[    0]:\033[1;13H\033[1;33;40mAnn Smith"
    "\033[0;32;40m\033[11;1H\033[37m+\033[32m)Next\033[s\033[23;15HSimult ON \033[u"
    "\033[24;1H\033[0;33;1mCommand > \x82";

TEST(ScreenModel, KeepsWhatTheProgramsSequencesLeave) {
    screen_model s;
    feed(s, editor_like);
    EXPECT_EQ(text(s, 1, 1, 12), "Name[    0]:");
    EXPECT_EQ(text(s, 1, 13, 9), "Ann Smith");
    EXPECT_EQ(s.at(1, 13).look.fg, 3);
    EXPECT_EQ(s.at(1, 13).look.attrs & 1, 1);  // bold
    // ESC[37m changes only the foreground: the plus sign gets colour 7, and the ESC[32m behind it
    // puts the rest of the label back to 2.
    EXPECT_EQ(s.at(11, 1).look.fg, 7);
    EXPECT_EQ(s.at(11, 2).look.fg, 2);
    EXPECT_EQ(text(s, 23, 15, 10), "Simult ON ");
    // The clear took the background of its pen.
    EXPECT_EQ(s.at(5, 40).look.bg, 0);
    EXPECT_EQ(s.at(5, 40).ch, ' ');
    // The prompt's ten characters fill columns 1 to 10, so the byte 0x82 lies in column 11 and the
    // cursor waits in column 12.
    EXPECT_EQ(s.at(24, 11).ch, 0x82);
    EXPECT_EQ(s.cursor_row(), 24);
    EXPECT_EQ(s.cursor_col(), 12);
}

TEST(ScreenModel, LinesEndScrollAndWrapAsOnATerminal) {
    screen_model s;
    // The line feed comes at row 24, so the screen scrolls: the first word moves up to row 23. A
    // model made without an argument takes "\n" as CR LF, which is why the second word starts in
    // column 1.
    feed(s, "\033[24;1Hbottom\nnext");
    EXPECT_EQ(text(s, 23, 1, 6), "bottom");
    EXPECT_EQ(text(s, 24, 1, 4), "next");
    // The two letters fill columns 79 and 80; the third finds the row full and wraps to row 3,
    // column 1.
    feed(s, "\033[2;79Habc");
    EXPECT_EQ(text(s, 2, 79, 2), "ab");
    EXPECT_EQ(text(s, 3, 1, 1), "c");
    // After xyz the cursor is in column 4. Two backspaces take it to column 2 without erasing, Q
    // replaces y, and CR with > replaces x. The cursor is left in column 2, where the text after
    // the cut sequence goes on.
    feed(s, "\033[5;1Hxyz\b\bQ\r>");
    EXPECT_EQ(text(s, 5, 1, 3), ">Qz");
    // A sequence cut short by CAN leaves nothing behind.
    feed(s, "\033[1;3\x18" "ok");
    EXPECT_EQ(text(s, 5, 1, 4), ">ok ");
}

TEST(ScreenModel, APaintingDrawsTheSameScreen) {
    screen_model s;
    feed(s, editor_like);
    feed(s, "\033[0;5;41m\033[23;1HTime!\033[0m\033[12;40H");
    // The painting lands on a screen left in any state, mid-sequence included.
    screen_model other;
    // This screen differs in colours, text and cursor, and ends inside an open sequence. The
    // painting has to end that sequence first, or its own first bytes would be read as part of it.
    feed(other, "\033[0;35;44m\033[2Jjunk\033[3");
    std::string painting = s.paint();
    feed(other, painting);
    expect_same(s, other);
    // The saved cursor came along too.
    feed(s, "\033[u*");
    // The label on row 11 is six characters long, so the place saved behind it is column 7, and
    // the star has to land there on both screens.
    feed(other, "\033[u*");
    expect_same(s, other);
}

// A prompt's row drawn again on a screen drawn again from clear: the row's
// cells, the cursor and the pen as they were, wherever the cursor stood.
TEST(ScreenModel, APaintedRowDrawsTheSameRow) {
    const std::string clear = "\033[0;36;40m\033[2J\033[1;1HName";
    struct {
        const char* what;
        std::string row24;
    } cases[] = {
        {"cursor behind the prompt's blank", "\033[24;53H\033[0;37;40mFooter\033[24;1H\033[0;33;1mAsk > "},
        {"a message behind the cursor", "\033[24;1H\033[0;33;1mAsk > \033[24;12H\033[0;31;40mNo!\033[0;33;1m\033[24;7H"},
        {"the pen of the typed text", "\033[24;1H\033[0;33;40mGoto > \033[0;32;40m12\b \b"},
        {"a character in column 80", "\033[24;78H\033[1;35;40mend"},
        {"cursor elsewhere", "\033[24;1H\033[0;33;1mAsk > \033[3;9H\033[0;32;40m"},
    };
    // Each case builds two screens from the same clear. Only the first gets the row under test;
    // the second has another pen and its cursor on row 5, so the painted row cannot lean on a pen
    // or cursor that happens to fit.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        screen_model had;
        feed(had, clear + c.row24);
        screen_model now;
        feed(now, clear + "\033[0;35;40m\033[5;5Hother");
        std::string painting = had.paint_row(24);
        // A clear of the whole screen would draw the row rightly and still wipe the rows around
        // it.
        EXPECT_EQ(painting.find("\033[2J"), std::string::npos);
        feed(now, painting);
        for (int col = 1; col <= screen_model::cols; ++col) {
            ASSERT_EQ(now.at(24, col).ch, had.at(24, col).ch) << col << " " << escaped(painting);
            // Where the row had a space, only the character has to agree; the look is held to the
            // original where something is printed.
            ASSERT_TRUE(now.at(24, col).look == had.at(24, col).look || had.at(24, col).ch == ' ') << col;
        }
        EXPECT_EQ(text(now, 5, 5, 5), "other") << "the other rows stay";
        EXPECT_EQ(now.cursor_row(), had.cursor_row());
        EXPECT_EQ(now.cursor_col(), had.cursor_col()) << escaped(painting);
        // This matters for the text that ends in column 80: its last letter leaves the cursor in
        // column 80 with a wrap waiting, and the painting must end in that same state, not merely
        // at the same column.
        EXPECT_EQ(now.wrap_pending(), had.wrap_pending());
        EXPECT_TRUE(now.current_pen() == had.current_pen()) << escaped(painting);
    }
}

// ---- Which screens the model knows exactly ----

struct exactness_case {
    const char* what;
    // Everything a new model is fed. A new model counts as exact, so a false verdict comes from
    // these bytes alone.
    std::string bytes;
    bool exact;
};

// Cells, cursor and pen can each fall into doubt, and each has its own cure. ESC[92m makes the pen
// unsure, and an x printed with it is an unsure cell: a full colour sequence cures the pen, but
// the cell stays in doubt until a clear. The clear must itself be in a known pen without reverse
// or underline, and it does not place the cursor: after ESC[K a position has to follow as well.
TEST(ScreenModel, KnowsExactlyOnlyWhatEveryTerminalShows) {
    const exactness_case cases[] = {
        {"the program's own output", editor_like + "\033[s\033[23;1H\aDo Something!\033[u\b\r\n", true},
        {"a colour the table does not hold", "\033[0;2;33m", false},
        {"a known pen again", "\033[0;2;33m\033[0;33;40m", true},
        {"text in an unsure pen", "\033[92mx\033[0;33;40m", false},
        {"a clear makes it whole", "\033[92mx\033[0;33;40m\033[2J", true},
        {"an erase of a line", "\033[K", false},
        {"cleared, but the cursor unsure", "\033[K\033[0m\033[2J", false},
        {"cleared and placed", "\033[K\033[0m\033[2J\033[1;1H", true},
        {"a clear in reverse", "\033[0;7;33m\033[2J", false},
        {"a clear that underlines", "\033[0;4m\033[2J", false},
        {"the pen changed between save and restore", "\033[s\033[1m\033[u", false},
        {"the same pen after the restore", "\033[s\033[1m\033[23;1Hx\033[0m\033[u", true},
        {"a private mode", "\033[?7l", false},
        {"a charset shift", "\x0e", false},
        {"half a sequence", "\033[1;2", false},
        {"the sequence ended", "\033[1;2H", true},
        {"a sequence cut by CAN", "\033[1;2\x18", false},
        {"a scroll in a known pen", "\033[24;1H\n\n", true},
        {"a scroll under reverse", "\033[0;7m\033[24;1H\n", false},
        {"a clear over a pending wrap", "\033[1;80Hx\033[2J", false},
    };
    for (const auto& c : cases) {
        screen_model s(screen_model::newline::lf);
        feed(s, c.bytes);
        EXPECT_EQ(s.exact(), c.exact) << c.what;
    }
    screen_model s;
    s.set_unknown();
    EXPECT_FALSE(s.exact());
    // After set_unknown all three parts are needed: a complete pen, a clear that uses it, and a
    // position for the cursor.
    feed(s, "\033[0;37;40m\033[2J\033[5;5H");
    EXPECT_TRUE(s.exact());
}

TEST(ScreenModel, ALineFeedIsCrLfOnTheConsoleAndLfOnTheLine) {
    screen_model console, line(screen_model::newline::lf);
    // The text fills columns 10 and 11, leaving the cursor in 12. With CR LF the next text starts
    // in column 1 of row 4; with a bare line feed it stays in column 12.
    feed(console, "\033[3;10Hab\ncd");
    feed(line, "\033[3;10Hab\ncd");
    EXPECT_EQ(text(console, 4, 1, 2), "cd");
    EXPECT_EQ(text(line, 4, 12, 2), "cd");
    // A character in column 80 waits to wrap; a colour change keeps it waiting.
    feed(line, "\033[7;79Hxy");
    EXPECT_TRUE(line.wrap_pending());
    EXPECT_EQ(line.cursor_col(), 80);
    feed(line, "\033[1mz");
    EXPECT_EQ(text(line, 8, 1, 1), "z");
}

// ---- The bytes a difference takes ----

struct update_case {
    const char* what;
    std::string has, then;  // has: a screen's bytes; then: what the program sends next
    std::string bytes;      // what goes out instead
};

// The expected bytes follow from counting. To get from X in column 2 to Y in column 6, retyping c,
// d and e costs three bytes and a cursor position six; this works because those cells already have
// the pen's look. Adding bold takes just ESC[1m, but dropping it takes a reset, which loses the
// colours too, so both are sent again.
TEST(ScreenModelUpdate, SendsTheFewestBytes) {
    // The prompt leaves the cursor at row 24, column 11, in colour 33 on 40. The cases that start
    // from this page count their moves and colour changes from there.
    const std::string page = "\033[0;37;40m\033[2J\033[1;1Habcdefgh\033[24;1H\033[0;33;40mCommand > ";
    const update_case cases[] = {
        {"nothing changed", page, "", ""},
        {"the same cells drawn again", page, "\033[0;37;40m\033[1;1Habcdefgh\033[24;11H\033[0;33;40m", ""},
        {"only the cursor", page, "\033[5;10H", "\033[5;10H"},
        {"one cell", page, "\033[10;40H\033[1mZ\033[0;33;40m\033[24;11H", "\033[10;40H\033[1mZ\033[24;11H\033[0;33;40m"},
        {"only the pen, adding", page, "\033[5;31;40m", "\033[5;31m"},
        {"only the pen, an attribute gone", "\033[0;1;33;40m", "\033[0;33;40m", "\033[0;33;40m"},
        {"the terminal's own pen", page, "\033[0m", "\033[0m"},
        {"plain text beats a CUP", page, "\033[0;37;40m\033[1;2HX\033[1;6HY\033[1;9H",
         "\033[1;2H\033[37mXcdeYgh"},
        {"CR and text beat a CUP", page + "\033[0;37;40m\033[1;9H", "\033[1;2HX\033[1;9H", "\raX\033[1;9H"},
        {"a line down by CR LF", page, "\033[0;37;40m\033[1;3HC\033[2;1Hnext",
         "\033[1;3H\033[37mC\r\nnext"},
        {"column 80 of row 24, as the program left it", page, "\033[24;80HQ", "\033[24;80HQ"},
        {"a place the program saved", page, "\033[s\033[23;1HNote\033[u",
         "\033[23;1HNote\033[24;11H\033[s"},
    };
    for (const auto& c : cases) {
        screen_model has(screen_model::newline::lf);
        feed(has, c.has);
        // The wanted screen starts as a copy of the one at hand and then takes the program's
        // bytes, so the two differ by exactly what those bytes do.
        screen_model wants = has;
        feed(wants, c.then);
        ASSERT_TRUE(wants.exact()) << c.what;
        std::string got = update_bytes(has, wants);
        EXPECT_EQ(got, c.bytes) << c.what;
        // Whatever the choice, it must land on the same screen.
        feed(has, got);
        expect_same(has, wants);
    }
}

TEST(ScreenModelUpdate, AnUnknownScreenIsClearedInThePenOfMostBlanks) {
    screen_model has(screen_model::newline::lf);
    feed(has, "\033[0;35;44mwhatever");
    // From here on nothing may be taken from the old screen, though the model was fed it. The
    // update therefore has to name its whole pen and clear before it draws, and cannot leave out
    // cells that seem to match.
    has.set_unknown();
    screen_model wants = has;
    feed(wants, "\033[0;36;40m\033[2J\033[2;3Hhi\033[0m");
    EXPECT_EQ(update_bytes(has, wants), "\033[0;36;40m\033[2J\033[2;3Hhi\033[0m");
}

// ---- Against a real terminal ----

// A libvterm screen fed as the program's streams are: code page 437 as UTF-8,
// "\n" as CR LF where the console's output processing makes it so, and
// ESC[s / ESC[u kept here (libvterm 0.1.4 does not know them).
class rendered {
public:
    // UTF-8 has to be switched on because feed() sends its text converted, and libvterm wants the
    // screen reset before its first use.
    explicit rendered(screen_model::newline nl) : crlf_(nl == screen_model::newline::cr_lf) {
        vt_ = vterm_new(screen_model::rows, screen_model::cols);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    ~rendered() { vterm_free(vt_); }
    // The destructor frees the terminal, so a copy would free the same one a second time.
    rendered(const rendered&) = delete;
    rendered& operator=(const rendered&) = delete;

    void feed(const std::string& bytes) {
        std::string out;
        for (size_t i = 0; i < bytes.size(); ++i) {
            unsigned char b = static_cast<unsigned char>(bytes[i]);
            // Near the end compare() looks at the bytes that are left, so a short tail simply does
            // not match. A save or restore must lie whole within one call; split over two, it
            // would go on to libvterm.
            if (bytes.compare(i, 3, "\033[s") == 0 || bytes.compare(i, 3, "\033[u") == 0) {
                // What has been gathered must reach libvterm before its cursor is asked for or
                // moved, or the place saved would be one from before that text.
                write(out);
                out.clear();
                if (bytes[i + 2] == 's') vterm_state_get_cursorpos(vterm_obtain_state(vt_), &saved_);
                else write("\033[" + std::to_string(saved_.row + 1) + ";" + std::to_string(saved_.col + 1) + "H");
                // The loop's own step takes the third byte of the sequence.
                i += 2;
            } else if (b == '\n' && crlf_) {
                out += "\r\n";
            } else {
                out += cp437_utf8(b);
            }
        }
        write(out);
    }

    struct look {
        // Made for comparing both sides in one form: the character is a Unicode code point, and -1
        // as a colour stands for the terminal's default.
        uint32_t ch;
        int fg, bg;
        bool bold, underline, blink, reverse;
        bool operator==(const look&) const = default;
    };
    look at(int row, int col) const {
        VTermScreenCell c{};
        // libvterm counts rows and columns from 0, the model from 1.
        vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
        // A cell never written holds 0 in libvterm but a space in the model, so it is turned into
        // a space here. Reading the colours by index fits what these tests send, the codes 30 to
        // 37 and 40 to 47.
        return {c.chars[0] == 0 ? ' ' : c.chars[0],
                VTERM_COLOR_IS_DEFAULT_FG(&c.fg) ? -1 : c.fg.indexed.idx,
                VTERM_COLOR_IS_DEFAULT_BG(&c.bg) ? -1 : c.bg.indexed.idx,
                c.attrs.bold != 0, c.attrs.underline != 0, c.attrs.blink != 0, c.attrs.reverse != 0};
    }
    std::pair<int, int> cursor() const {
        VTermPos p;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
        return {p.row + 1, p.col + 1};
    }

private:
    void write(const std::string& s) {
        if (!s.empty()) vterm_input_write(vt_, s.data(), s.size());
    }
    VTerm* vt_;
    // Belongs to vt_ and goes away with it, so it is not freed on its own.
    VTermScreen* screen_;
    bool crlf_;
    // Counted from 0, as libvterm gives it. A restore without a save before it goes to row 1,
    // column 1.
    VTermPos saved_{0, 0};
};

// The model holds a code page 437 byte and libvterm a code point, so the byte goes through the
// table to UTF-8 and is decoded again: 0x82 is compared as U+00E9.
rendered::look look_of(const screen_model::cell& x) {
    uint32_t ch = x.ch;
    const char* u = cp437_utf8(x.ch);
    utf8_decode(reinterpret_cast<const unsigned char*>(u), std::strlen(u), &ch);
    const auto& p = x.look;
    return {ch, p.fg, p.bg, (p.attrs & screen_model::attr_bold) != 0, (p.attrs & screen_model::attr_underline) != 0,
            (p.attrs & screen_model::attr_blink) != 0, (p.attrs & screen_model::attr_reverse) != 0};
}

std::string described(const rendered::look& l) {
    char text[96];
    std::snprintf(text, sizeof text, "U+%04X fg %d bg %d%s%s%s%s", l.ch, l.fg, l.bg, l.bold ? " bold" : "",
                  l.underline ? " underline" : "", l.blink ? " blink" : "", l.reverse ? " reverse" : "");
    return text;
}

// The first place where two screens differ, or "".
template <typename A, typename B>
std::string first_difference(const A& a, const B& b, rendered::look (*look_a)(const A&, int, int),
                             std::pair<int, int> cursor_a) {
    // Cells come before the cursor, so a cursor is reported only when every cell agrees. The
    // answer is text so that an ASSERT_EQ with "" prints the place and both looks.
    for (int r = 1; r <= screen_model::rows; ++r)
        for (int c = 1; c <= screen_model::cols; ++c)
            if (!(look_a(a, r, c) == b.at(r, c)))
                return "cell " + std::to_string(r) + "," + std::to_string(c) + ": " + described(look_a(a, r, c)) +
                       " against " + described(b.at(r, c));
    if (cursor_a != b.cursor())
        return "cursor " + std::to_string(cursor_a.first) + "," + std::to_string(cursor_a.second) + " against " +
               std::to_string(b.cursor().first) + "," + std::to_string(b.cursor().second);
    return "";
}

std::string first_difference(const rendered& a, const rendered& b) {
    // The template arguments must be written out: a lambda turns into a function pointer only once
    // the parameter's type is settled, and it cannot be used to deduce that type.
    return first_difference<rendered, rendered>(
        a, b, [](const rendered& x, int r, int c) { return x.at(r, c); }, a.cursor());
}

std::string first_difference(const screen_model& m, const rendered& v) {
    return first_difference<screen_model, rendered>(
        m, v, [](const screen_model& x, int r, int c) { return look_of(x.at(r, c)); },
        {m.cursor_row(), m.cursor_col()});
}

// Output of the program's own kind: places, colour triples of table entries in
// any order, text with code page 437, clears, line ends, bells, rub-outs,
// scrolls at row 24, and a saved cursor around a note.
class program_output {
public:
    // The seed alone decides the output, so a failed case can be made again with the same standard
    // library.
    explicit program_output(uint32_t seed) : rng_(seed) {}

    std::string some(int pieces) {
        std::string out;
        for (int i = 0; i < pieces; ++i) out += piece();
        return out;
    }

private:
    // Both ends are included: pick(0, 21) reaches each of the 22 colour entries.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    std::string place() {
        // Row 24 and the last six columns are drawn more often than chance would give, since
        // scrolls and wraps happen there.
        int row = pick(0, 3) == 0 ? 24 : pick(1, 24);
        int col = pick(0, 4) == 0 ? pick(75, 80) : pick(1, 80);
        return "\033[" + std::to_string(row) + ";" + std::to_string(col) + "H";
    }
    std::string colour() {
        static const int entries[] = {0, 1, 4, 5, 7, 8, 30, 31, 32, 33, 34, 35, 36, 37,
                                      40, 41, 42, 43, 44, 45, 46, 47};
        auto entry = [&] { return std::to_string(entries[pick(0, 21)]); };
        switch (pick(0, 5)) {
            case 0: return "\033[37m";
            case 1: return "\033[0m";
            case 2: return "\033[0;" + entry() + ";" + entry() + "m";
            // The entries come in any order, so a 0 may stand behind a colour and undo it: 31;0;44
            // leaves only the background set.
            default: return "\033[" + entry() + ";" + entry() + ";" + entry() + "m";
        }
    }
    std::string text() {
        std::string t;
        // About one text in seven is long, up to 90 characters, which wraps wherever it starts.
        // The others are short and mostly stay on their row.
        int n = pick(0, 6) == 0 ? pick(20, 90) : pick(1, 12);
        for (int i = 0; i < n; ++i) {
            int kind = pick(0, 9);
            // Printable ASCII, spaces and the upper half of the code page. Controls and 127 are
            // left out, so text cannot open a sequence by chance.
            t += static_cast<char>(kind == 0 ? pick(128, 255) : kind == 1 ? ' ' : pick(33, 126));
        }
        return t;
    }
    std::string piece() {
        switch (pick(0, 19)) {
            case 0:  // mostly as the editor clears: in a plain colour
                // This bare clear takes whatever pen is set, reverse and underline included, and
                // so makes some of the screens the model cannot know exactly.
                if (pick(0, 3) == 0) return "\033[2J";
                return "\033[0;" + std::to_string(pick(30, 37)) + ";" + std::to_string(pick(40, 47)) + "m\033[2J";
            case 1: return "\r\n";
            case 2: return pick(0, 1) ? "\r" : "\b";
            case 3: return "\a";
            case 4: return "\033[24;" + std::to_string(pick(1, 80)) + "H" + text() + "\n";
            case 5: return "\033[s" + place() + text() + "\033[u";
            case 6: return "\n\r";
            case 7: case 8: case 9: return colour();
            case 10: case 11: case 12: case 13: return place();
            default: return text();
        }
    }
    std::mt19937 rng_;
};

uint32_t first_seed() {
    // The variable repeats a run: a failure shows the seed in its trace, and setting it to that
    // number gives the same cases.
    if (const char* s = std::getenv("TALVORIN_MODEL_SEED")) return static_cast<uint32_t>(std::strtoul(s, nullptr, 10));
    return std::random_device{}();
}

TEST(ScreenModelProperty, TheModelShowsWhatATerminalShows) {
    uint32_t seed = first_seed();
    SCOPED_TRACE("TALVORIN_MODEL_SEED=" + std::to_string(seed));
    for (int i = 0; i < 2000; ++i) {
        // Case i has its own generator, so its bytes depend on seed + i and not on the cases
        // before it. The line end mode goes by i as well, so repeating a case with the seed and
        // its number unchanged is the sure way.
        program_output gen(seed + static_cast<uint32_t>(i));
        auto nl = i % 2 ? screen_model::newline::lf : screen_model::newline::cr_lf;
        std::string bytes = gen.some(40);
        screen_model m(nl);
        feed(m, bytes);
        rendered v(nl);
        v.feed(bytes);
        ASSERT_EQ(first_difference(m, v), "") << "case " << i << ": " << escaped(bytes);
    }
}

// What the diff's own bytes must never do on any terminal: go on after a
// character in column 80 (some have wrapped, some wait), feed a line at row 24
// (a scroll), or write row 24 column 80 where the program left it as it was.
std::string own_text_overflow(const screen_model& has, const screen_model& wants, const std::string& update) {
    int row = has.cursor_row(), col = has.cursor_col();
    // Set while the column cannot be relied on: after a character in column 80, or when the model
    // does not know the cursor. Only a cursor position clears it.
    bool unsure = has.wrap_pending() || !has.cursor_known();
    // The corner may be written when its old content is unknown, when it changes, or when the
    // wanted screen ends with a wrap pending on row 24, since only a character printed there
    // brings that about.
    bool corner_changed = !has.cells_known() || !(has.at(24, 80) == wants.at(24, 80)) ||
                          (wants.wrap_pending() && wants.cursor_row() == 24);
    for (size_t i = 0; i < update.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(update[i]);
        if (b == 0x1B) {
            // These are the final letters looked for: position, pen, save and clear. An update
            // that used another kind of sequence would be misread here, so a new one needs its
            // letter added.
            size_t end = update.find_first_of("HmsJ", i);
            if (end == std::string::npos) return "a sequence cut short";
            if (update[end] == 'H') {
                std::sscanf(update.c_str() + i, "\033[%d;%dH", &row, &col);
                unsure = false;
            }
            i = end;
        } else if (b == '\r' || b == '\n') {
            if (unsure) return "a line end after column 80";
            if (b == '\n' && row == 24) return "a line feed at row 24";
            if (b == '\r') col = 1;
            else ++row;
        } else if (b != 0x18) {
            if (unsure) return "text after column 80";
            if (row == 24 && col == 80 && !corner_changed) return "row 24 column 80 written";
            // From ESC[3;79H, a first character moves the column to 80 and a second sets the
            // doubt; a third without a new position is reported.
            if (col == 80) unsure = true;
            else ++col;
        }
    }
    return "";
}

TEST(ScreenModelProperty, AnUpdateLandsOnTheScreenTheProgramDrew) {
    uint32_t seed = first_seed();
    SCOPED_TRACE("TALVORIN_MODEL_SEED=" + std::to_string(seed));
    int skipped = 0;
    for (int i = 0; i < 5000; ++i) {
        program_output gen(seed + static_cast<uint32_t>(i));
        auto nl = i % 2 ? screen_model::newline::lf : screen_model::newline::cr_lf;
        // Every third case gets a long change, the others a short one, so both near-complete
        // redraws and small differences are tried.
        std::string before = gen.some(30), then = gen.some(i % 3 == 0 ? 30 : 4);
        screen_model has(nl);
        feed(has, before);
        if (i % 7 == 0) has.set_unknown();  // the terminal may show anything
        screen_model wants = has;
        // A copy of an unknown screen would be unknown too. The wanted screen is built afresh from
        // the same bytes, so only the side the update starts from is in doubt.
        if (i % 7 == 0) wants = screen_model(nl), feed(wants, before);
        feed(wants, then);
        if (!wants.exact()) {
            ++skipped;  // a scroll or clear under reverse, say: such an update goes as it is
            continue;
        }
        std::string update = update_bytes(has, wants);
        std::string why = "case " + std::to_string(i) + ": before " + escaped(before) + "\nthen " + escaped(then) +
                          "\nupdate " + escaped(update);

        // Two terminals show the same start; one then gets the update, the other the program's own
        // bytes. The first really holds the earlier output even where the model was told it is
        // unknown, so an update that fails to clear leaves remains that show.
        rendered sent(nl), drawn(nl);
        sent.feed(before);
        sent.feed(update);
        drawn.feed(before);
        drawn.feed(then);
        ASSERT_EQ(first_difference(sent, drawn), "") << why;
        // The pen, a pending wrap and the saved place show in what comes next.
        std::string next = "Zz" + std::string(wants.saved_known() ? "\033[uY" : "");
        sent.feed(next);
        drawn.feed(next);
        ASSERT_EQ(first_difference(sent, drawn), "") << why << "\nthen " << escaped(next);
        if (has.exact()) {
            // A painting puts the cursor back by its position and leaves no wrap
            // pending; to leave one, an update writes column 80's cell last once
            // more: its position, its pen, the character and the pen wanted.
            const size_t wrap_again = wants.wrap_pending() ? 8 + 20 + 1 + 20 : 0;
            // Drawing everything anew is the upper bound: a difference that costs more has no use.
            // The 8 in the allowance is the length of ESC[24;80H.
            ASSERT_LE(update.size(), wants.paint().size() + wrap_again) << why;
        }
        ASSERT_EQ(own_text_overflow(has, wants, update), "") << why;
    }
    std::printf("update cases: %d drawn, %d left out (the model cannot know them)\n", 5000 - skipped, skipped);
    // Cases left out pass without a check, so their share is held below 1500 of 5000; otherwise a
    // model that doubted nearly everything would pass this test.
    EXPECT_LT(skipped, 1500) << "too few screens the model knows";
}

}  // namespace
