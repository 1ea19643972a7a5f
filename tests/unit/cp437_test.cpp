// Code page 437 <-> UTF-8: every byte goes out and comes back as itself.
#include "text/cp437.h"

#include <gtest/gtest.h>

#include <cstring>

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
