// Code page 437 <-> UTF-8.
#include "cp437.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Code page 437, bytes 128 to 255, as UTF-8.
const char* const cp437_high[128] = {
    "\xc3\x87", "\xc3\xbc", "\xc3\xa9", "\xc3\xa2", "\xc3\xa4", "\xc3\xa0", "\xc3\xa5", "\xc3\xa7",
    "\xc3\xaa", "\xc3\xab", "\xc3\xa8", "\xc3\xaf", "\xc3\xae", "\xc3\xac", "\xc3\x84", "\xc3\x85",
    "\xc3\x89", "\xc3\xa6", "\xc3\x86", "\xc3\xb4", "\xc3\xb6", "\xc3\xb2", "\xc3\xbb", "\xc3\xb9",
    "\xc3\xbf", "\xc3\x96", "\xc3\x9c", "\xc2\xa2", "\xc2\xa3", "\xc2\xa5", "\xe2\x82\xa7", "\xc6\x92",
    "\xc3\xa1", "\xc3\xad", "\xc3\xb3", "\xc3\xba", "\xc3\xb1", "\xc3\x91", "\xc2\xaa", "\xc2\xba",
    "\xc2\xbf", "\xe2\x8c\x90", "\xc2\xac", "\xc2\xbd", "\xc2\xbc", "\xc2\xa1", "\xc2\xab", "\xc2\xbb",
    "\xe2\x96\x91", "\xe2\x96\x92", "\xe2\x96\x93", "\xe2\x94\x82", "\xe2\x94\xa4", "\xe2\x95\xa1", "\xe2\x95\xa2", "\xe2\x95\x96",
    "\xe2\x95\x95", "\xe2\x95\xa3", "\xe2\x95\x91", "\xe2\x95\x97", "\xe2\x95\x9d", "\xe2\x95\x9c", "\xe2\x95\x9b", "\xe2\x94\x90",
    "\xe2\x94\x94", "\xe2\x94\xb4", "\xe2\x94\xac", "\xe2\x94\x9c", "\xe2\x94\x80", "\xe2\x94\xbc", "\xe2\x95\x9e", "\xe2\x95\x9f",
    "\xe2\x95\x9a", "\xe2\x95\x94", "\xe2\x95\xa9", "\xe2\x95\xa6", "\xe2\x95\xa0", "\xe2\x95\x90", "\xe2\x95\xac", "\xe2\x95\xa7",
    "\xe2\x95\xa8", "\xe2\x95\xa4", "\xe2\x95\xa5", "\xe2\x95\x99", "\xe2\x95\x98", "\xe2\x95\x92", "\xe2\x95\x93", "\xe2\x95\xab",
    "\xe2\x95\xaa", "\xe2\x94\x98", "\xe2\x94\x8c", "\xe2\x96\x88", "\xe2\x96\x84", "\xe2\x96\x8c", "\xe2\x96\x90", "\xe2\x96\x80",
    "\xce\xb1", "\xc3\x9f", "\xce\x93", "\xcf\x80", "\xce\xa3", "\xcf\x83", "\xc2\xb5", "\xcf\x84",
    "\xce\xa6", "\xce\x98", "\xce\xa9", "\xce\xb4", "\xe2\x88\x9e", "\xcf\x86", "\xce\xb5", "\xe2\x88\xa9",
    "\xe2\x89\xa1", "\xc2\xb1", "\xe2\x89\xa5", "\xe2\x89\xa4", "\xe2\x8c\xa0", "\xe2\x8c\xa1", "\xc3\xb7", "\xe2\x89\x88",
    "\xc2\xb0", "\xe2\x88\x99", "\xc2\xb7", "\xe2\x88\x9a", "\xe2\x81\xbf", "\xc2\xb2", "\xe2\x96\xa0", "\xc2\xa0",
};

// The graphic characters that code page 437 shows for the control bytes 1 to 31
// and 127 (a NUL shows nothing): a text typed or pasted from a DOS screen has them.
const uint16_t cp437_control_graphics[32] = {
    0,      0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr uint16_t cp437_house = 0x2302;  // the graphic of byte 127

// Code point of a byte 128..255, decoded once from the table above.
uint32_t high_code_point(unsigned char byte) {
    uint32_t cp = 0;
    const char* s = cp437_high[byte - 128];
    // The table's entries are well-formed UTF-8, so the returned length is not checked. For byte
    // 128 the text C3 87 decodes to U+00C7.
    utf8_decode(reinterpret_cast<const unsigned char*>(s), std::strlen(s), &cp);
    return cp;
}

}  // namespace

const char* cp437_utf8(unsigned char byte) {
    // Built on the first call and kept until the program ends, so returned pointers stay valid.
    // The static array starts as zeros and only the first byte of each pair is set, which leaves
    // the second as the terminating NUL.
    static const char* const low = [] {
        static char plain[128][2];
        for (int b = 0; b < 128; ++b) plain[b][0] = static_cast<char>(b);
        return &plain[0][0];
    }();
    if (byte >= 128) return cp437_high[byte - 128];
    // Each text takes two bytes: byte 65 gives offset 130, the text "A". Byte 0 gives an empty
    // text, so appending it adds nothing.
    return low + 2 * byte;
}

int cp437_from_unicode(uint32_t code_point) {
    if (code_point < 128) return static_cast<int>(code_point);
    // Filled once, at the first code point of 128 or more. The lambda returns a pointer to its own
    // static array, which outlives the call.
    static const auto reverse = [] {
        struct pair { uint32_t cp; unsigned char byte; };
        static pair table[128];
        for (int b = 128; b < 256; ++b)
            table[b - 128] = {high_code_point(static_cast<unsigned char>(b)), static_cast<unsigned char>(b)};
        return table;
    }();
    for (int i = 0; i < 128; ++i)
        if (reverse[i].cp == code_point) return reverse[i].byte;
    for (int b = 1; b < 32; ++b)
        if (cp437_control_graphics[b] == code_point) return b;
    if (code_point == cp437_house) return 127;
    return -1;
}

// *code_point is written only when the result is above 0, so a caller must look at the result
// before using it.
int utf8_decode(const unsigned char* s, size_t n, uint32_t* code_point) {
    if (n == 0) return 0;
    unsigned char b = s[0];
    int len;
    uint32_t cp;
    uint32_t min;
    if (b < 0x80) {
        *code_point = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        // C0 and C1 are not accepted as first bytes, since they could only spell values below
        // 0x80, which take one byte. min is the smallest value that needs this length.
        len = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return -1;
    }
    for (int i = 1; i < len; ++i) {
        // The bytes at hand are checked in order before the text runs out: E2 82 alone gives 0,
        // but E2 41 gives -1, as no further byte could complete it.
        if (static_cast<size_t>(i) >= n) return 0;
        if ((s[i] & 0xC0) != 0x80) return -1;
        // Each following byte adds six bits: E2 82 A7 goes from 0x02 to 0x82 to 0x20A7.
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // Refuses values spelled longer than needed (E0 80 80 gives 0, below 0x800), those past the
    // end of Unicode, and the surrogates, which UTF-8 may not hold.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    *code_point = cp;
    return len;
}

std::string cp437_text_utf8(const unsigned char* bytes, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += cp437_utf8(bytes[i]);
    return out;
}

char visible_byte(unsigned char b) { return (b < 32 || b == 127) ? '.' : static_cast<char>(b); }

void visible_text(const unsigned char* field, size_t width, char* out) {
    size_t i = 0;
    for (; i < width && field[i] != 0; ++i) out[i] = visible_byte(field[i]);
    out[i] = '\0';
}

std::string cp437_shown_utf8(const unsigned char* bytes, size_t n, size_t width, bool pad, bool marked) {
    if (width == 0) return "";
    // Without the mark n is limited first, so cut below can only be true for a marked text.
    if (!marked) n = std::min(n, width);
    bool cut = n > width;
    // One place is kept for the ellipsis: 8 bytes at width 5 give 4 characters and "…".
    if (cut) n = width - 1;
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = bytes[i];
        // A real '.' takes the first branch too, with the same outcome.
        out += visible_byte(b) == '.' ? "." : cp437_utf8(b);
    }
    if (cut) out += "\xE2\x80\xA6";
    // Counts characters, not out.size(), because one byte of 128 or above becomes two or three
    // bytes of UTF-8.
    if (pad)
        for (size_t i = n + (cut ? 1 : 0); i < width; ++i) out += ' ';
    return out;
}

std::string utf8_to_cp437(std::string_view utf8, std::string* out) {
    out->clear();
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    size_t n = utf8.size();
    while (n > 0) {
        uint32_t cp = 0;
        int len = utf8_decode(s, n, &cp);
        // A 0 is an error here as well: the whole text is at hand, so nothing can complete a
        // character cut off at its end. On any error *out keeps what was converted before it.
        if (len <= 0) return "not well-formed UTF-8";
        if (cp == 0) return "a NUL character, which would end the text";
        int byte = cp437_from_unicode(cp);
        if (byte < 0) {
            char what[96];
            // The precision len is needed because s points into the middle of a text that need not
            // end in a NUL.
            std::snprintf(what, sizeof what, "the character U+%04X (%.*s) is not in code page 437",
                          static_cast<unsigned>(cp), len, reinterpret_cast<const char*>(s));
            return what;
        }
        *out += static_cast<char>(byte);
        s += len;
        n -= static_cast<size_t>(len);
    }
    return "";
}
