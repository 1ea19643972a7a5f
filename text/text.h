// Small text operations of the whole program: pure, over NUL-terminated texts
// and byte buffers, with the rules of the typed numbers.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

// Sets count bytes to 0; nothing for a count of 0 or less.
void clear_bytes(unsigned char* buffer, int16_t count);
// The 1-based place of pattern in text from place start on, or 0 when it is not
// there (an empty pattern is found at once in a text that is not empty).
int find_substring(int start, const char* text, const char* pattern);
// A-Z to a-z in place; every other byte stays.
void to_lower(char* text);
// One byte with A-Z made a-z (or a-z made A-Z); every other byte as it is, the
// letters of code page 437 too, so that names compare as the editor's Find does.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// Whether a and b are the same text with A-Z and a-z taken as one.
bool ascii_equal_folded(std::string_view a, std::string_view b);
// Lower-cases the text, then raises the first letter and each letter after a
// blank. The byte after a blank is skipped even when it is a blank itself, so
// «a  b» stays «A  b», as names and cities were always stored.
void capitalize_words(char* text);

// The leading number of a text as typed: blanks skipped, an optional sign, digits
// up to the first other character, 16-bit arithmetic with wrap-around; 0 when
// there are no digits.
int16_t leading_number(const char* text);
// The same as a whole number that never wraps: digits beyond most leave it at
// most (or at -most with a minus sign).
int32_t leading_whole_number(const char* text, int32_t most);
// True when the text starts with digits as the leading number reads them.
bool starts_with_number(const char* text);

// A whole number written in decimal digits alone, from min to max: "0365" is 365.
// One sign ('+' or '-') only when min is below 0; blanks, "0x10", "1e3", an empty
// text or a value outside the range give nothing.
std::optional<int64_t> decimal_number(std::string_view text, int64_t min, int64_t max);
// True when the text is one or more digits 0-9 and nothing else: a number
// decimal_number would read whatever its range.
bool decimal_digits(std::string_view text);
