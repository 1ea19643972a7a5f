// The console's screen model: what the program's own sequences leave on the
// screen, and a painting that draws the same screen again.
#include <gtest/gtest.h>

#include <string>

#include "session/screen_model.h"

namespace {

void feed(screen_model& s, const std::string& bytes) {
    s.feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string text(const screen_model& s, int row, int col, int len) {
    std::string out;
    for (int c = col; c < col + len; ++c) out += static_cast<char>(s.at(row, c).ch);
    return out;
}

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
    EXPECT_EQ(s.at(11, 1).look.fg, 7);
    EXPECT_EQ(s.at(11, 2).look.fg, 2);
    EXPECT_EQ(text(s, 23, 15, 10), "Simult ON ");
    // The clear took the background of its pen.
    EXPECT_EQ(s.at(5, 40).look.bg, 0);
    EXPECT_EQ(s.at(5, 40).ch, ' ');
    EXPECT_EQ(s.at(24, 11).ch, 0x82);
    EXPECT_EQ(s.cursor_row(), 24);
    EXPECT_EQ(s.cursor_col(), 12);
}

TEST(ScreenModel, LinesEndScrollAndWrapAsOnATerminal) {
    screen_model s;
    feed(s, "\033[24;1Hbottom\nnext");
    EXPECT_EQ(text(s, 23, 1, 6), "bottom");
    EXPECT_EQ(text(s, 24, 1, 4), "next");
    feed(s, "\033[2;79Habc");
    EXPECT_EQ(text(s, 2, 79, 2), "ab");
    EXPECT_EQ(text(s, 3, 1, 1), "c");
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
    feed(other, "\033[0;35;44m\033[2Jjunk\033[3");
    std::string painting = s.paint();
    feed(other, painting);
    expect_same(s, other);
    // The saved cursor came along too.
    feed(s, "\033[u*");
    feed(other, "\033[u*");
    expect_same(s, other);
}

}  // namespace
