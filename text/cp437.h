// Code page 437, the character set of the user file's texts, and UTF-8, the
// console's: one table serves both directions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The UTF-8 text of a code-page-437 byte; bytes below 128 stand for themselves.
const char* cp437_utf8(unsigned char byte);

// The code-page-437 byte of a Unicode code point, or -1 when the code page has
// no such character. Code points below 128 are their own byte, and the graphic
// characters the code page shows for the control bytes give those bytes
// (U+263A, the smiling face, is 0x01; U+2302, the house, is 0x7F).
int cp437_from_unicode(uint32_t code_point);

// Decodes the UTF-8 character in the n bytes at s into *code_point: the bytes it
// takes (1 to 4); 0 when they are only its start and more may complete it; -1
// when the first byte starts no well-formed character (skip that one byte).
int utf8_decode(const unsigned char* s, size_t n, uint32_t* code_point);

// n code-page-437 bytes as UTF-8.
std::string cp437_text_utf8(const unsigned char* bytes, size_t n);
// A stored byte as a screen or a listing shows it: a control byte (0 to 31, 127)
// as '.', since sent as it is it would move the cursor or ring the bell.
char visible_byte(unsigned char b);
// A stored text as the editor shows it: at most width bytes up to its NUL, each
// as visible_byte gives it, and a NUL after them (out holds width + 1 bytes).
void visible_text(const unsigned char* field, size_t width, char* out);

// n code-page-437 bytes as UTF-8 the way a listing shows a stored text: each byte
// as visible_byte gives it, at most width characters, padded with spaces to
// width when pad. A longer text is cut to width - 1 and "…" when marked, else to width.
std::string cp437_shown_utf8(const unsigned char* bytes, size_t n, size_t width, bool pad, bool marked);

// UTF-8 turned into code page 437 in *out: an empty text when it is done, else
// what is wrong (not well-formed, a NUL, a character the code page lacks).
std::string utf8_to_cp437(std::string_view utf8, std::string* out);
