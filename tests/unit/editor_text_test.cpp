// The editor's pure texts: dollar amounts, typed numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "editor/editor.h"
#include "text/text.h"

namespace {

TEST(FormatMoney, ExactCentsForEverySixteenBitAmount) {
    struct {
        int16_t cents;
        const char* shown;
    } cases[] = {
        {12345, "$123.45"}, {250, "$  2.50"},  {0, "$  0.00"},     {-5, "$ -0.05"},
        {-50, "$ -0.50"},   {-100, "$ -1.00"}, {-32768, "$-327.68"}, {32767, "$327.67"},
        {1, "$  0.01"},     {-1, "$ -0.01"},   {-9999, "$-99.99"},  {10, "$  0.10"},
    };
    for (const auto& c : cases) {
        char out[16];
        format_money(c.cents, out);
        EXPECT_STREQ(out, c.shown) << c.cents << " cents";
    }
}

// Every amount against printf's own rendering of the exact decimal value.
TEST(FormatMoney, AgreesWithPrintfOverTheWholeRange) {
    for (int v = -32768; v <= 32767; ++v) {
        char expected[24];
        std::snprintf(expected, sizeof expected, "$%6.2f", v / 100.0);
        char out[16];
        format_money(static_cast<int16_t>(v), out);
        ASSERT_STREQ(out, expected) << v << " cents";
    }
}

// The screen's field is as wide as the widest dollar text of any 16-bit amount,
// so each amount written there covers whatever amount stood there before.
TEST(MoneyField, EveryAmountFillsTheWidthOfTheWidestText) {
    size_t widest = 0;
    for (int v = -32768; v <= 32767; ++v) {
        char money[16], field[16];
        format_money(static_cast<int16_t>(v), money);
        money_field_text(static_cast<int16_t>(v), field);
        widest = std::max(widest, std::strlen(money));
        ASSERT_EQ(std::strlen(field), money_width) << v << " cents: «" << field << "»";
        ASSERT_EQ(std::string(field).rfind(money, 0), 0u) << v << " cents: «" << field << "»";
    }
    EXPECT_EQ(widest, money_width);
    char field[16];
    money_field_text(2500, field);
    EXPECT_STREQ(field, "$ 25.00 ");
}

// The conversion the numeric prompts use: 16-bit arithmetic with wrap-around,
// then what each kind of field keeps of it.
TEST(TypedNumbers, WrapToSixteenBitsAndFieldsKeepTheirPart) {
    struct {
        const char* typed;
        int16_t number;
        uint16_t unsigned_field;  // M, R, 0, L
        uint8_t byte_field;       // W, |
    } cases[] = {
        {"-1", -1, 65535, 255},     {"300", 300, 300, 44},      {"  12x", 12, 12, 12},
        {"abc", 0, 0, 0},           {"+7", 7, 7, 7},            {"99999", -31073, 34463, 159},
        {"65536", 0, 0, 0},         {"-32769", 32767, 32767, 255}, {"- 5", 0, 0, 0},
        {"32768", -32768, 32768, 0},
    };
    for (const auto& c : cases) {
        int16_t n = leading_number(c.typed);
        EXPECT_EQ(n, c.number) << "typed «" << c.typed << "»";
        EXPECT_EQ(static_cast<uint16_t>(n), c.unsigned_field) << "typed «" << c.typed << "»";
        EXPECT_EQ(static_cast<uint8_t>(n & 0xFF), c.byte_field) << "typed «" << c.typed << "»";
    }
}

}  // namespace
