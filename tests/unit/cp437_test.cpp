// Code page 437 <-> UTF-8: every byte goes out and comes back as itself.
#include "text/cp437.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(Cp437, EveryByteRoundTripsThroughUtf8) {
    for (int b = 0; b < 256; ++b) {
        const char* u = cp437_utf8(static_cast<unsigned char>(b));
        size_t n = b == 0 ? 1 : std::strlen(u);
        uint32_t cp = 0;
        ASSERT_EQ(utf8_decode(reinterpret_cast<const unsigned char*>(u), n, &cp), static_cast<int>(n)) << b;
        EXPECT_EQ(cp437_from_unicode(cp), b) << b;
    }
}

TEST(Cp437, KnownCharactersAndOnesItLacks) {
    EXPECT_EQ(cp437_from_unicode(0xFC), 0x81);    // ü
    EXPECT_EQ(cp437_from_unicode(0x2591), 0xB0);  // light shade
    EXPECT_EQ(cp437_from_unicode(0x20AC), -1);    // € is not in the code page
    EXPECT_EQ(cp437_from_unicode(0xE9), 0x82);    // é
    // The graphics the code page shows for control bytes, and none for the NUL.
    EXPECT_EQ(cp437_from_unicode(0x263A), 0x01);  // ☺
    EXPECT_EQ(cp437_from_unicode(0x25D9), 0x0A);  // ◙
    EXPECT_EQ(cp437_from_unicode(0x00A7), 0x15);  // §
    EXPECT_EQ(cp437_from_unicode(0x25BC), 0x1F);  // ▼
    EXPECT_EQ(cp437_from_unicode(0x2302), 0x7F);  // ⌂
    EXPECT_EQ(cp437_from_unicode(0x2219), 0xF9);  // ∙ stays the bullet operator, not • (0x07)
    EXPECT_EQ(cp437_from_unicode(0x2022), 0x07);
}

TEST(Cp437, Utf8DecoderTellsIncompleteFromMalformed) {
    struct { const char* bytes; size_t n; int result; uint32_t cp; } cases[] = {
        {"\xc3\xbc", 2, 2, 0xFC},
        {"\xc3", 1, 0, 0},             // the rest may still come
        {"\xe2\x82", 2, 0, 0},
        {"\xe2\x82\xac", 3, 3, 0x20AC},
        {"\x80", 1, -1, 0},            // a continuation byte cannot start one
        {"\xc0\xaf", 2, -1, 0},        // overlong
        {"\xc3\x41", 2, -1, 0},        // cut off by a plain byte
        {"\xed\xa0\x80", 3, -1, 0},    // a surrogate
    };
    for (auto& c : cases) {
        uint32_t cp = 0;
        EXPECT_EQ(utf8_decode(reinterpret_cast<const unsigned char*>(c.bytes), c.n, &cp), c.result) << c.bytes;
        if (c.result > 0) {
            EXPECT_EQ(cp, c.cp);
        }
    }
}

TEST(Cp437, Utf8TextIntoTheCodePage) {
    struct { std::string utf8; std::string bytes; std::string problem; } cases[] = {
        {"", "", ""},
        {"Ann Smith", "Ann Smith", ""},
        {"M\xc3\xbcller \xe2\x96\x91", "M\x81ller \xb0", ""},
        {"5 \xe2\x82\xac", "", "the character U+20AC (\xe2\x82\xac) is not in code page 437"},
        {"caf\xc3", "", "not well-formed UTF-8"},           // cut inside a character
        {"a\x80z", "", "not well-formed UTF-8"},
        {std::string("a\0b", 3), "", "a NUL character, which would end the text"},
    };
    for (auto& c : cases) {
        std::string out = "left over";
        EXPECT_EQ(utf8_to_cp437(c.utf8, &out), c.problem) << c.utf8;
        if (c.problem.empty()) {
            EXPECT_EQ(out, c.bytes) << c.utf8;
        }
    }
}

TEST(Cp437, TextsAsAListingShowsThem) {
    struct { std::string bytes; size_t width; bool pad, marked; std::string shown; } cases[] = {
        {"Ann", 5, false, true, "Ann"},
        {"Ann", 5, true, true, "Ann  "},
        {"M\x81ller", 9, false, true, "M\xc3\xbcller"},
        {"a\x01\x1f\x7f" "b", 9, false, true, "a...b"},    // control bytes stand as dots
        {"abcdef", 4, false, true, "abc\xe2\x80\xa6"},      // cut, and the cut marked
        {"abcdef", 4, true, true, "abc\xe2\x80\xa6"},       // no pad beyond the mark
        {"abcdef", 4, false, false, "abcd"},
        {"abcd", 4, false, true, "abcd"},                   // fits exactly: no mark
        {"abc", 0, true, true, ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(cp437_shown_utf8(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), c.width,
                                   c.pad, c.marked),
                  c.shown)
            << c.bytes << " in " << c.width;
    const unsigned char high[] = {0x41, 0x81, 0xdb};
    EXPECT_EQ(cp437_text_utf8(high, sizeof high), "A\xc3\xbc\xe2\x96\x88");
}

// Control bytes sent as stored would move the caller's cursor; other bytes pass.
TEST(Cp437, VisibleTextStopsAtNulOrWidthAndDotsControlBytes) {
    struct {
        std::string stored;
        size_t width;
        const char* shown;
    } cases[] = {
        {"Bob\x07Ray", 10, "Bob.Ray"},   {std::string("ab\0cd", 5), 5, "ab"},
        {"\x1B[2J", 4, ".[2J"},           {"\x7F\x80\xC4\xFF", 4, ".\x80\xC4\xFF"},
        {"John Smith", 4, "John"},        {"", 3, ""},
        {"\x1F ~", 3, ". ~"},
    };
    for (const auto& c : cases) {
        char out[16];
        std::memset(out, 'x', sizeof out);
        visible_text(reinterpret_cast<const unsigned char*>(c.stored.data()), c.width, out);
        EXPECT_STREQ(out, c.shown) << c.stored;
    }
}
