// The text operations and the typed numbers.
#include "text/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Table-driven checks of the text helpers: in-place case changes, 1-based substring search, ASCII
// folding, and several ways of reading a number from text. The number readers differ in what they
// do with text that is out of range or malformed: one wraps to 16 bits, one holds the value at a
// limit, one gives no value at all. Most tests run a table of rows through one function with
// EXPECT checks, so a failing row is reported and the rows after it still run. The tests share no
// state and can run in any order.
std::string capitalized(std::string text) {
    // The helper writes through the pointer, so it works on the by-value copy; the string literals
    // in the table must not be written to.
    capitalize_words(text.data());
    return text;
}

TEST(CapitalizeWords, FirstLetterAndLettersAfterABlank) {
    struct {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"JOHN SMITH", "John Smith"},
        {"mary-ann o'neil", "Mary-ann O'neil"},
        {"a  b", "A  b"},            // the character after a blank is never a blank itself
        {"a   b", "A   B"},          // ... so the third blank raises the b
        {"smith ", "Smith "},        // a blank at the end ends the scan
        {" jones", " jones"},        // a leading blank is not looked at
        {"x", "X"},
        {"", ""},
        {"1st ave", "1st Ave"},
        {"ST. LOUIS, MO", "St. Louis, Mo"},
        {"pAsSwOrD", "Password"},
    };
    for (const auto& c : cases) EXPECT_EQ(capitalized(c.typed), c.stored) << "typed «" << c.typed << "»";
}

TEST(Text, FindSubstring) {
    // Positions count from 1, which leaves 0 free to mean "not found".
    EXPECT_EQ(find_substring(1, "12/c", "/c"), 3);
    // The characters must be adjacent: "/dl" holds both '/' and 'l', but not "/l".
    EXPECT_EQ(find_substring(1, "/dl", "/l"), 0);
    EXPECT_EQ(find_substring(1, "/C", "/c"), 0);
    // An empty pattern is found at 1 in a text that has characters, yet gives 0 in an empty text.
    EXPECT_EQ(find_substring(1, "abc", ""), 1);
    EXPECT_EQ(find_substring(1, "", ""), 0);
    EXPECT_EQ(find_substring(1, "John Smith", "Smith"), 6);
    EXPECT_EQ(find_substring(1, "Smit", "Smith"), 0);
}

TEST(Text, LeadingNumberWrapsIn16Bits) {
    // Values past 16 bits keep their low 16 bits as a signed number: 70000 - 65536 = 4464, and
    // 65535 becomes -1. Text with no digits gives 0.
    struct {
        const char* text;
        int16_t value;
    } cases[] = {{"", 0}, {"abc", 0}, {"12x", 12}, {"  -1", -1}, {"+7", 7}, {"65535", -1},
                 {"65536", 0}, {"70000", 4464}, {"-32768", -32768}, {"3/c", 3}, {"-", 0}};
    for (auto& c : cases) EXPECT_EQ(leading_number(c.text), c.value) << c.text;
}

TEST(Text, ToLowerAndClearBytes) {
    char word[] = "/SI[DEBUG]Opus\xC4";
    to_lower(word);
    EXPECT_STREQ(word, "/si[debug]opus\xC4");
    unsigned char b[4] = {1, 2, 3, 4};
    // A count of zero or below must leave the buffer alone, which the check of b[0] below
    // confirms.
    clear_bytes(b, 0);
    clear_bytes(b, -5);
    EXPECT_EQ(b[0], 1);
    clear_bytes(b, 2);
    // Unsigned bytes cannot cancel out, so a sum of 0 means both are 0.
    EXPECT_EQ(b[0] + b[1], 0);
    EXPECT_EQ(b[2], 3);
}

// Only A-Z and a-z fold: the punctuation between the cases ('[' and '{', '@'
// and '`') and the letters of code page 437 stay apart.
TEST(Text, AsciiFoldingTakesTheTwoAlphabetsAlone) {
    struct {
        const char *a, *b;
        bool same;
    } cases[] = {{"SYSOP", "sysop", true},   {"Disgrace", "dISGRACE", true}, {"", "", true},
                 {"[", "{", false},          {"@", "`", false},              {"\x8E", "\x84", false},
                 {"\xC4", "\xC4", true},     {"name", "name ", false},       {"Z", "z", true}};
    for (auto& c : cases) EXPECT_EQ(ascii_equal_folded(c.a, c.b), c.same) << c.a << " / " << c.b;
    // The counter is an int so that it can reach 256 and end the loop; a char could not hold it.
    for (int i = 0; i < 256; ++i) {
        char c = static_cast<char>(i);
        bool upper = i >= 'A' && i <= 'Z', lower = i >= 'a' && i <= 'z';
        EXPECT_EQ(ascii_lower(c), upper ? static_cast<char>(i + 32) : c) << i;
        EXPECT_EQ(ascii_upper(c), lower ? static_cast<char>(i - 32) : c) << i;
    }
}

// Whole numbers for line speeds and record numbers: no wrap, held at the most.
TEST(Text, LeadingWholeNumberIsHeldAtTheMost) {
    // The limit works on both sides: with INT32_MAX the lowest result is -INT32_MAX, not
    // INT32_MIN. A blank between sign and digits gives 0.
    struct {
        const char* text;
        int32_t most, value;
    } cases[] = {{"38400/b", INT32_MAX, 38400},      {"115200", INT32_MAX, 115200},
                 {"99999999999/b", INT32_MAX, INT32_MAX}, {"-99999999999", INT32_MAX, -INT32_MAX},
                 {" \t+70000", INT32_MAX, 70000},    {"/b", INT32_MAX, 0},
                 {"40000", 99999, 40000},             {"123456", 99999, 99999},
                 {"-1", 99999, -1},                   {"- 1", 99999, 0}};
    for (auto& c : cases) EXPECT_EQ(leading_whole_number(c.text, c.most), c.value) << c.text;
}

TEST(Text, StartsWithNumber) {
    EXPECT_TRUE(starts_with_number("07"));
    EXPECT_TRUE(starts_with_number(" -5"));
    EXPECT_TRUE(starts_with_number("\n+0"));
    EXPECT_FALSE(starts_with_number(""));
    EXPECT_FALSE(starts_with_number("- 5"));
    EXPECT_FALSE(starts_with_number("x1"));
}

// Numbers on the command line: decimal only, whatever C's base prefixes would say.
TEST(Text, DecimalNumberTakesDigitsAloneInTheRange) {
    // An empty optional means refused, which keeps it apart from a valid 0. In these rows a sign
    // passes only where the minimum is negative: "+5" and "-0" fail from 0 up, while "+10" passes
    // from -32768. Leading zeros do not count towards overflow.
    struct {
        const char* text;
        int64_t min, max;
        std::optional<int64_t> value;
    } cases[] = {
        {"365", 0, 65535, 365},   {"0365", 0, 65535, 365},  {"010", 0, 65535, 10},
        {"0", 0, 65535, 0},       {"65535", 0, 65535, 65535}, {"000000000000000000000065535", 0, 65535, 65535},
        {"65536", 0, 65535, {}},  {"99999999999999999999999", 0, 65535, {}},
        {"0x10", 0, 65535, {}},   {"1e3", 0, 65535, {}},    {"", 0, 65535, {}},
        {" 5", 0, 65535, {}},     {"5 ", 0, 65535, {}},     {"-1", 0, 65535, {}},
        {"+5", 0, 65535, {}},     {"-0", 0, 65535, {}},     {"5.0", 0, 65535, {}},
        {"-2", -32768, 32767, -2}, {"+10", -32768, 32767, 10}, {"-32768", -32768, 32767, -32768},
        {"-32769", -32768, 32767, {}}, {"32768", -32768, 32767, {}}, {"+-5", -32768, 32767, {}},
        {"-", -32768, 32767, {}}, {"--5", -32768, 32767, {}},
        {"9223372036854775807", 0, INT64_MAX, INT64_MAX}, {"9223372036854775808", 0, INT64_MAX, {}},
    };
    for (auto& c : cases) EXPECT_EQ(decimal_number(c.text, c.min, c.max), c.value) << c.text;
}

TEST(Text, DecimalDigitsAreDigitsAlone) {
    // The last text is too large for 64 bits and still passes, as only the characters matter here,
    // not the value.
    for (const char* yes : {"0", "007", "18446744073709551616999"}) EXPECT_TRUE(decimal_digits(yes)) << yes;
    for (const char* no : {"", "-1", "+1", " 1", "1 ", "1e3", "0x10", "\xD9"}) EXPECT_FALSE(decimal_digits(no)) << no;
}

}  // namespace
