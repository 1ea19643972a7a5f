// The whole numbers of an import or of set: one sign, digits, and a number too
// big for 64 bits still a number (the field's range then refuses it).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "userfile/field_value.h"

namespace {

TEST(WholeNumber, OneSignDigitsAndHeldBeyond64Bits) {
    struct {
        const char* text;
        std::optional<int64_t> value;
    } cases[] = {
        {"0", 0},
        {"0365", 365},
        {"+5", 5},
        {"-5", -5},
        {"-0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", INT64_MAX},
        {"+99999999999999999999", INT64_MAX},
        {"-99999999999999999999", INT64_MIN},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"-+5", std::nullopt},
        {"--5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"12a", std::nullopt},
        {"99999999999999999999x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(whole_number(c.text), c.value) << "«" << c.text << "»";
}

}  // namespace
