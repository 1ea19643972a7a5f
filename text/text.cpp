// The text operations: byte by byte, nothing read past a NUL.
#include "text.h"

#include <cstddef>
#include <cstring>

namespace {

// Past the leading blanks (space, tab, line feed, vertical tab, form feed,
// carriage return) and the sign of a typed number; negative tells which.
const char* past_blanks_and_sign(const char* text, bool* negative) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    *negative = false;
    // Takes one sign at most; in "+-5" the text then starts at '-', which is no digit, so the
    // number read is 0.
    if (*text == '+' || *text == '-') *negative = *text++ == '-';
    return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void clear_bytes(unsigned char* buffer, int16_t count) {
    for (int16_t i = 0; i < count; ++i) buffer[i] = 0;
}

int find_substring(int start, const char* text, const char* pattern) {
    if (start < 1) start = 1;
    size_t n = std::strlen(text);
    for (size_t i = static_cast<size_t>(start - 1); i < n; ++i) {
        // The text's own NUL differs from any pattern byte still to match, so the comparison stops
        // there and never reads past the end.
        size_t k = 0;
        while (pattern[k] != '\0' && text[i + k] == pattern[k]) ++k;
        if (pattern[k] == '\0') return static_cast<int>(i + 1);
    }
    return 0;
}

void to_lower(char* text) {
    for (; *text; ++text) *text = ascii_lower(*text);
}

bool ascii_equal_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

void capitalize_words(char* text) {
    to_lower(text);
    if (text[0] == '\0') return;
    text[0] = ascii_upper(text[0]);
    for (size_t i = 1; text[i] != '\0'; ++i) {
        if (text[i] != ' ') continue;
        char& next = text[i + 1];
        if (next == '\0') break;
        next = ascii_upper(next);
        // Steps over the byte just handled. In "a  b" the second blank is skipped this way, so it
        // never raises the 'b'.
        ++i;
    }
}

int16_t leading_number(const char* text) {
    bool negative = false;
    text = past_blanks_and_sign(text, &negative);
    uint16_t value = 0;
    // Unsigned arithmetic makes the wrap well defined: "65537" gives 1, and "40000" gives -25536
    // once returned as signed.
    for (; is_digit(*text); ++text) value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(*text - '0'));
    if (negative) value = static_cast<uint16_t>(0u - value);
    return static_cast<int16_t>(value);
}

int32_t leading_whole_number(const char* text, int32_t most) {
    bool negative = false;
    text = past_blanks_and_sign(text, &negative);
    int64_t value = 0;
    for (; is_digit(*text); ++text) {
        value = value * 10 + (*text - '0');
        // Limiting after each digit keeps the next value * 10 far inside 64 bits, however many
        // digits follow.
        if (value > most) value = most;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

bool starts_with_number(const char* text) {
    bool negative = false;
    return is_digit(*past_blanks_and_sign(text, &negative));
}

std::optional<int64_t> decimal_number(std::string_view text, int64_t min, int64_t max) {
    bool negative = false;
    // When min is 0 or more the sign stays in the text and the digit check below refuses it.
    if (min < 0 && !text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Also catches a sign with nothing after it.
    if (text.empty()) return std::nullopt;
    // The magnitude in 64 bits unsigned, held at one past INT64_MIN's, so that
    // no count of digits overflows.
    const uint64_t most = static_cast<uint64_t>(INT64_MAX) + 1;
    uint64_t magnitude = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        auto d = static_cast<uint64_t>(c - '0');
        // Once at most + 1 the magnitude stays there, as the test holds for every further digit.
        // The loop still runs on, checking the remaining characters.
        magnitude = magnitude > (most - d) / 10 ? most + 1 : magnitude * 10 + d;
    }
    // The magnitude 9223372036854775808 fits only with a minus sign.
    if (magnitude > most || (!negative && magnitude == most)) return std::nullopt;
    // That magnitude has no positive int64_t to negate, so INT64_MIN is named directly.
    int64_t value = !negative ? static_cast<int64_t>(magnitude)
                    : magnitude == most ? INT64_MIN : -static_cast<int64_t>(magnitude);
    if (value < min || value > max) return std::nullopt;
    return value;
}

bool decimal_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!is_digit(c)) return false;
    return true;
}
