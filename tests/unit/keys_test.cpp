// The key decoder: terminal bytes to BIOS key words.
#include <gtest/gtest.h>

#include <string>

#include "platform/key_words.h"
#include "platform/platform.h"

namespace {

struct key_case {
    std::string bytes;
    bool more_may_come;
    size_t used;       // 0: wait for more
    uint16_t word;
};

TEST(KeyDecoder, TurnsBytesIntoBiosKeyWords) {
    const key_case cases[] = {
        {"a", true, 1, 0x1E61},
        {"+", true, 1, 0x002B},
        {"\r", true, 1, key::enter},
        {"\x7f", true, 1, 0x0E7F},
        {std::string(1, '\0'), true, 1, key::ctrl_at},  // not the word 0 of Ctrl-Break
        {"\x1bs", true, 2, key::alt_s},
        {"\x1bS", true, 2, key::alt_s},  // with shift
        {"\x1bx", true, 2, key::alt_x},
        {"\x1b" "c", true, 2, key::alt_c},
        {"\x1bn", true, 2, key::alt_n},
        {"\x1br", true, 2, key::alt_r},
        {"\x1bl", true, 2, key::alt_l},
        {"\x1bz", true, 2, key::alt_z},
        {"\x1b", true, 0, 0},         // may be the start of a sequence
        {"\x1b", false, 1, key::esc},   // a lone ESC stays ESC
        {"\x1b[", true, 0, 0},
        {"\x1b[A", true, 3, key::up},
        {"\x1b[D", true, 3, key::left},
        {"\x1bOP", true, 3, key::f1},
        {"\x1bO", true, 0, 0},        // F1 to F4 or Alt-O: wait
        {"\x1bO", false, 2, key::alt_o},
        {"\x1bOx", true, 2, key::alt_o},  // then a key of its own
        {"\x1b[15~", true, 5, key::f5},
        {"\x1b[24~", true, 5, key::f12},
        {"\x1b[5~", true, 4, key::page_up},
        {"\x1b[1;5A", true, 6, key::up},  // modified up is still up
        {"\x1b[99~", true, 5, 0},       // unknown: swallowed, no key
        {"\x1b\x1b", true, 1, key::esc},  // ESC then another key
        {"\x1b" "1", true, 1, key::esc},  // ESC then a digit: ESC alone
        // What a terminal sends on its own is no key, and taken whole.
        {"\x1b[M#y!", true, 6, 0},           // X10 mouse report
        {"\x1b[M#y", true, 0, 0},            // its last byte may come
        {"\x1b[M#", false, 4, 0},
        {"\x1b[<0;12;5M", true, 10, 0},      // SGR mouse report
        {"\x1b[?64;1;2c", true, 10, 0},      // device attributes
        {"\x1b[?1;2A", true, 7, 0},          // private: not the up key
        {"\x1b]0;title\a+", true, 10, 0},    // a title, then a key
        {"\x1b]11;rgb:0/0/0\x1b\\", true, 16, 0},
        {"\x1b^pm\x1b\\", true, 6, 0},
        {"\x1b_apc\x18", true, 6, 0},          // cancelled by CAN
        {"\x1b]0;ti\x1b[A", true, 6, 0},      // cut by a cursor key
        {"\x1b]0;ti", true, 0, 0},             // its end may come
        {"\x1b]0;ti\x1b", true, 0, 0},
        {"\x1b]0;ti", false, 6, 0},            // it did not
        {"\x1b]" + std::string(62, 'x'), true, 64, 0},  // the keyboard holds no more
        {"\x1b(0", true, 3, 0},              // a character set
        {"\x1b #F", true, 4, 0},
        {"\x1b(", true, 0, 0},
        {"\x1b(", false, 1, key::esc},
        {"\x1bP", true, 2, 0x1900},          // Alt-P: ESC P stays an Alt key
        {"\x1bX", true, 2, key::alt_x},      // Alt-X with Caps Lock
    };
    for (const key_case& c : cases) {
        uint16_t word = 0xFFFF;
        size_t used = decode_key(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(),
                                 c.more_may_come, false, &word);
        EXPECT_EQ(used, c.used) << "bytes of length " << c.bytes.size() << " starting " << int(c.bytes[0])
                                << " then " << (c.bytes.size() > 1 ? c.bytes.substr(1) : "");
        if (c.used != 0) {
            EXPECT_EQ(word, c.word) << "for " << (c.bytes.size() > 1 ? c.bytes.substr(1) : c.bytes);
        }
    }
}

TEST(KeyDecoder, AnIncompleteSequenceGivesEscWhenNothingMoreComes) {
    const unsigned char bytes[] = {0x1b, '[', '1'};
    uint16_t word = 0;
    EXPECT_EQ(decode_key(bytes, 3, true, false, &word), 0u);
    EXPECT_EQ(decode_key(bytes, 3, false, false, &word), 1u);
    EXPECT_EQ(word, key::esc);
}

// The rest of a string longer than the keyboard holds, in the bytes read after
// its start: dropped through its end, or all of them while the end has not come.
TEST(KeyDecoder, TheRestOfALongStringEndsWhereTheStringDoes) {
    struct rest_case {
        std::string bytes;
        bool more_may_come;
        size_t used;
        bool ended;
    };
    const rest_case cases[] = {
        {"tle\a#e", true, 4, true},        // BEL, then keys
        {"tle\x1b\\#e", true, 5, true},   // ST
        {"tle\x18#", true, 4, true},       // CAN
        {"tle\x1b[A", true, 3, true},      // an ESC that starts a key of its own
        {"tle", true, 3, false},            // the end may come
        {"tle\x1b", true, 3, false},       // an ST may be under way
        {"tle\x1b", false, 3, true},       // it was not: the ESC is a key
        {"", true, 0, false},
    };
    for (const rest_case& c : cases) {
        bool ended = !c.ended;
        size_t used = string_rest(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(),
                                  c.more_may_come, &ended);
        EXPECT_EQ(used, c.used) << c.bytes;
        EXPECT_EQ(ended, c.ended) << c.bytes;
    }
}

// On a UTF-8 terminal a character is one key: the code page's byte with scan
// code 0, or the bell of kbd_no_character when the code page lacks it or the
// bytes are no character. Elsewhere every byte is a key of its own.
TEST(KeyDecoder, Utf8CharactersBecomeCodePageBytes) {
    struct utf8_case {
        std::string bytes;
        bool utf8, more_may_come;
        size_t used;  // 0: wait for more
        uint16_t word;
    };
    const utf8_case cases[] = {
        {"\xc3\xbc", true, true, 2, 0x0081},          // ü
        {"\xc3\x9crgen", true, true, 2, 0x009A},      // Ü, the rest keys of their own
        {"\xc3\x9f", true, true, 2, 0x00E1},          // ß
        {"\xe2\x96\x91", true, true, 3, 0x00B0},      // light shade
        {"\xc2\xa0", true, true, 2, 0x00FF},          // no-break space
        {"\xe2\x82\xac", true, true, 3, kbd_no_character},      // €: not in the code page
        {"\xf0\x9f\x98\x80", true, true, 4, kbd_no_character},  // an emoji
        {"\xc2\xa7", true, true, 2, kbd_no_character},          // §: the code page's 0x15, no Ctrl-U
        {"\xe2\x99\x80", true, true, 3, kbd_no_character},      // ♀: its 0x0C, no Ctrl-L
        {"\xc3", true, true, 0, 0},                   // the rest may still come
        {"\xe2\x82", true, true, 0, 0},
        {"\xc3", true, false, 1, kbd_no_character},   // and it did not
        {"\xe2\x82", true, false, 2, kbd_no_character},
        {"\xc3" "A", true, true, 1, kbd_no_character}, // cut off by a plain key
        {"\xe2\x82" "A", true, true, 2, kbd_no_character},
        {"\x80\x80", true, true, 1, kbd_no_character}, // a stray continuation byte
        {"\xc0\xaf", true, true, 2, kbd_no_character}, // overlong
        {"\xff", true, true, 1, kbd_no_character},
        {"a", true, true, 1, 0x1E61},                  // plain keys as ever
        {"\x1bs", true, true, 2, key::alt_s},
        {"\xc3\xbc", false, true, 1, 0x00C3},         // a terminal of single bytes
        {"\x81", false, true, 1, 0x0081},
    };
    for (const utf8_case& c : cases) {
        uint16_t word = 0xFFFF;
        size_t used = decode_key(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(),
                                 c.more_may_come, c.utf8, &word);
        ::testing::Message what;
        for (unsigned char b : c.bytes) what << std::hex << int(b) << ' ';
        what << (c.utf8 ? "utf8" : "bytes") << (c.more_may_come ? ", more may come" : "");
        EXPECT_EQ(used, c.used) << what;
        if (c.used != 0) {
            EXPECT_EQ(word, c.word) << what;
        }
    }
}

TEST(SpeedTable, OnlyTheTablesSpeedsAreAccepted) {
    for (int baud : {110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
        EXPECT_NE(com_speed_code(baud), 0u) << baud;
    // -27136 is 38400 wrapped to 16 bits.
    for (int baud : {0, 299, 14400, 28800, 76800, 230400, -1, -27136}) EXPECT_EQ(com_speed_code(baud), 0u) << baud;
}

}  // namespace
