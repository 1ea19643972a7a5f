// The key decoder: terminal bytes to BIOS key words (scan code * 256 + character).
#include <cstring>

#include "key_words.h"
#include "platform.h"
#include "text/cp437.h"
#include "text/text.h"

namespace {

// Scan codes of the letter keys, a to z, as the PC keyboard has them.
const unsigned char letter_scan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};
const unsigned char digit_scan[10] = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};

// The BIOS word of a plain byte: scan code of its key where the byte has one.
uint16_t plain_key(unsigned char c) {
    unsigned scan = 0;
    char letter = ascii_lower(static_cast<char>(c));
    if (letter >= 'a' && letter <= 'z') scan = letter_scan[letter - 'a'];
    else if (c >= '0' && c <= '9') scan = digit_scan[c - '0'];
    else if (c == 13) scan = 0x1C;
    else if (c == 8 || c == 127) scan = 0x0E;
    else if (c == 9) scan = 0x0F;
    else if (c == 27) scan = 0x01;
    else if (c == ' ') scan = 0x39;
    else if (c >= 1 && c <= 26) scan = letter_scan[c - 1];
    else if (c == 0) scan = 0x03;  // Ctrl-@, as the BIOS gives it; a word of 0 is Ctrl-Break
    return static_cast<uint16_t>(scan << 8 | c);
}

// "ESC [ n ~" keys by their number.
uint16_t tilde_key(int n) {
    switch (n) {
        case 1: case 7: return key::home;
        case 2: return key::insert;
        case 3: return key::del;
        case 4: case 8: return key::end;
        case 5: return key::page_up;
        case 6: return key::page_down;
        case 11: return key::f1;
        case 12: return key::f2;
        case 13: return key::f3;
        case 14: return key::f4;
        case 15: return key::f5;
        case 17: return key::f6;
        case 18: return key::f7;
        case 19: return key::f8;
        case 20: return key::f9;
        case 21: return key::f10;
        case 23: return key::f11;
        case 24: return key::f12;
        default: return 0;
    }
}

// Final letters of "ESC [ x" and "ESC O x".
uint16_t final_key(unsigned char f) {
    switch (f) {
        case 'A': return key::up;
        case 'B': return key::down;
        case 'C': return key::right;
        case 'D': return key::left;
        case 'H': return key::home;
        case 'F': return key::end;
        case 'P': return key::f1;
        case 'Q': return key::f2;
        case 'R': return key::f3;
        case 'S': return key::f4;
        default: return 0;
    }
}

// The bytes of a character that cannot be read: its first byte and the
// continuation bytes behind it, as many as that first byte promises.
size_t broken_span(const unsigned char* buf, size_t len) {
    unsigned char c = buf[0];
    size_t promised = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    size_t n = 1;
    while (n < promised && n < len && (buf[n] & 0xC0) == 0x80) ++n;
    return n;
}

// One character typed on a UTF-8 terminal, from its first byte (128 or above).
size_t decode_utf8(const unsigned char* buf, size_t len, bool more_may_come, uint16_t* word) {
    uint32_t code_point = 0;
    int n = utf8_decode(buf, len, &code_point);
    if (n == 0 && more_may_come) return 0;
    if (n <= 0) {
        *word = kbd_no_character;
        return broken_span(buf, len);
    }
    int byte = cp437_from_unicode(code_point);
    // Scan code 0, as the BIOS gives a character typed by its code. The graphics
    // that stand for control bytes (a typed § is 0x15) are no keys: they would
    // act as Ctrl keys at the prompt and reach the caller as control bytes.
    *word = byte < 0x80 ? kbd_no_character : static_cast<uint16_t>(byte);
    return static_cast<size_t>(n);
}

// After ESC ] (OSC), ESC ^ (PM) or ESC _ (APC): the bytes of the string through
// its BEL or ST (ESC \), CAN or SUB, or up to an ESC that starts something
// else; 0 when its end has not come yet.
size_t string_length(const unsigned char* buf, size_t len) {
    bool ended = false;
    size_t n = string_rest(buf + 2, len - 2, true, &ended);
    return ended ? n + 2 : 0;
}

}  // namespace

bool starts_string(const unsigned char* buf, size_t len) {
    return len >= 2 && buf[0] == 27 && (buf[1] == ']' || buf[1] == '^' || buf[1] == '_');
}

size_t string_rest(const unsigned char* buf, size_t len, bool more_may_come, bool* ended) {
    *ended = false;
    for (size_t i = 0; i < len; ++i) {
        if (buf[i] == 7 || buf[i] == 0x18 || buf[i] == 0x1A) {
            *ended = true;
            return i + 1;
        }
        if (buf[i] != 27) continue;
        // The ESC of an ST, or the start of what comes after the string.
        if (i + 1 == len && more_may_come) return i;
        *ended = true;
        return i + 1 < len && buf[i + 1] == '\\' ? i + 2 : i;
    }
    return len;
}

size_t decode_key(const unsigned char* buf, size_t len, bool more_may_come, bool utf8, uint16_t* word) {
    if (len == 0) return 0;
    unsigned char c = buf[0];
    if (utf8 && c >= 0x80) return decode_utf8(buf, len, more_may_come, word);
    if (c != 27) {
        *word = plain_key(c);
        return 1;
    }
    if (len == 1) {
        if (more_may_come) return 0;
        *word = plain_key(27);
        return 1;
    }
    unsigned char n = buf[1];
    // "ESC O" starts the keys of the application keypad, or is Alt-O.
    if (n == 'O') {
        if (len == 2 && more_may_come) return 0;
        if (len > 2 && final_key(buf[2]) != 0) {
            *word = final_key(buf[2]);
            return 3;
        }
    }
    if ((n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z')) {
        // Alt-letter: ESC and the letter, the character code 0.
        *word = static_cast<uint16_t>(letter_scan[ascii_lower(static_cast<char>(n)) - 'a'] << 8);
        return 2;
    }
    // What a terminal sends on its own (a title, a reply) is no key. ESC P and
    // ESC X stay Alt keys: with Caps Lock on, Alt-X sends ESC X.
    if (n == ']' || n == '^' || n == '_') {
        size_t end = string_length(buf, len);
        if (end == 0) {
            if (more_may_come && len < kbd_buffer_size) return 0;
            end = len;  // longer than the keyboard holds, or cut short: what came goes
        }
        *word = 0;
        return end;
    }
    // ESC, intermediate bytes and a final one (ESC ( 0 chooses a character set).
    if (n >= 0x20 && n <= 0x2F) {
        size_t i = 2;
        while (i < len && buf[i] >= 0x20 && buf[i] <= 0x2F) ++i;
        if (i >= len) {
            if (more_may_come && i < 16) return 0;
            *word = plain_key(27);
            return 1;
        }
        if (buf[i] < 0x30 || buf[i] > 0x7E) {
            *word = plain_key(27);
            return 1;
        }
        *word = 0;
        return i + 1;
    }
    if (n != '[') {
        *word = plain_key(27);  // a lone ESC; what follows is a key of its own
        return 1;
    }
    // An X10 mouse report: ESC [ M and three bytes, button and place.
    if (len >= 3 && buf[2] == 'M') {
        if (len < 6 && more_may_come) return 0;
        *word = 0;
        return len < 6 ? len : 6;
    }
    // A control sequence: parameter bytes (digits, ; and the private < = > ?),
    // intermediates, then a final byte.
    size_t i = 2;
    bool plain = true;  // digits and ; alone: a key's numbers
    while (i < len && buf[i] >= 0x20 && buf[i] <= 0x3F) {
        if (!((buf[i] >= '0' && buf[i] <= '9') || buf[i] == ';')) plain = false;
        ++i;
    }
    if (i >= len) {
        if (more_may_come && i < 16) return 0;
        *word = plain_key(27);
        return 1;
    }
    unsigned char f = buf[i];
    if (f < 0x40 || f > 0x7E) {
        *word = plain_key(27);
        return 1;
    }
    uint16_t key = 0;
    if (!plain) {
        key = 0;  // a reply or a report: no key
    } else if (f == '~') {
        // Any number of four digits or more is no key; stop counting there so a
        // long run of digits cannot overflow.
        int num = 0;
        for (size_t k = 2; k < i && buf[k] != ';' && num < 1000; ++k) num = num * 10 + (buf[k] - '0');
        key = tilde_key(num);
    } else {
        key = final_key(f);
    }
    // An unknown sequence is swallowed whole rather than typed as its letters.
    *word = key;
    return i + 1;
}
