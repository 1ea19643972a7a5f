// The key decoder on arbitrary bytes, for a terminal of single bytes and for a
// UTF-8 one: it never uses more than it was given, it always makes progress
// when no more bytes can come, a full keyboard buffer always decodes, and
// waiting for more never changes a decision already made.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "check_common.h"
#include "platform/key_words.h"
#include "platform/platform.h"

namespace fuzz {

// The keyboard holds at most this many undecoded bytes.
constexpr size_t keyboard_buffer = 64;

inline void check_key_decoder(const uint8_t* data, size_t size, bool utf8) {
    // An exact-size copy, so that a read past the end is caught.
    std::vector<unsigned char> buf(data, data + size);
    const unsigned char* p = buf.data();
    size_t left = buf.size();
    while (left > 0) {
        uint16_t settled = 0xFFFF, waiting = 0xFFFF;
        size_t used_settled = decode_key(p, left, false, utf8, &settled);
        size_t used_waiting = decode_key(p, left, true, utf8, &waiting);
        FUZZ_CHECK(used_settled >= 1);
        FUZZ_CHECK(used_settled <= left);
        FUZZ_CHECK(used_waiting <= left);
        if (left >= keyboard_buffer) FUZZ_CHECK(used_waiting > 0);
        if (used_waiting > 0) {
            FUZZ_CHECK(used_waiting == used_settled);
            FUZZ_CHECK(waiting == settled);
        }
        if (utf8 && p[0] >= 0x80) {
            // One character of at most four bytes: a byte of the code page's
            // upper half, or the bell of one it lacks.
            FUZZ_CHECK(used_settled <= 4);
            FUZZ_CHECK(settled == kbd_no_character || (settled >= 0x80 && settled <= 0xFF));
        } else if (p[0] != 27) {
            // A plain byte is always a key of its own.
            FUZZ_CHECK(used_settled == 1 && (settled & 0xFF) == p[0]);
        }
        p += used_settled;
        left -= used_settled;
    }
    // Every prefix is a buffer the keyboard may hold while bytes still arrive.
    for (size_t n = 1; n <= size && n <= 20; ++n) {
        uint16_t word = 0;
        FUZZ_CHECK(decode_key(buf.data(), n, true, utf8, &word) <= n);
    }
}

inline void check_key_decoder(const uint8_t* data, size_t size) {
    check_key_decoder(data, size, false);
    check_key_decoder(data, size, true);
}

}  // namespace fuzz
