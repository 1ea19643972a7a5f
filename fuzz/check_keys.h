// The key decoder on arbitrary bytes: it never uses more than it was given, it
// always makes progress when no more bytes can come, a full keyboard buffer
// always decodes, and waiting for more never changes a decision already made.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "check_common.h"
#include "serial/serial.h"

namespace fuzz {

// The keyboard holds at most this many undecoded bytes.
constexpr size_t keyboard_buffer = 64;

inline void check_key_decoder(const uint8_t* data, size_t size) {
    // An exact-size copy, so that a read past the end is caught.
    std::vector<unsigned char> buf(data, data + size);
    const unsigned char* p = buf.data();
    size_t left = buf.size();
    while (left > 0) {
        uint16_t settled = 0xFFFF, waiting = 0xFFFF;
        size_t used_settled = decode_key(p, left, false, &settled);
        size_t used_waiting = decode_key(p, left, true, &waiting);
        FUZZ_CHECK(used_settled >= 1);
        FUZZ_CHECK(used_settled <= left);
        FUZZ_CHECK(used_waiting <= left);
        if (left >= keyboard_buffer) FUZZ_CHECK(used_waiting > 0);
        if (used_waiting > 0) {
            FUZZ_CHECK(used_waiting == used_settled);
            FUZZ_CHECK(waiting == settled);
        }
        // A plain byte is always a key of its own.
        if (p[0] != 27) FUZZ_CHECK(used_settled == 1 && (settled & 0xFF) == p[0]);
        p += used_settled;
        left -= used_settled;
    }
    // Every prefix is a buffer the keyboard may hold while bytes still arrive.
    for (size_t n = 1; n <= size && n <= 20; ++n) {
        uint16_t word = 0;
        FUZZ_CHECK(decode_key(buf.data(), n, true, &word) <= n);
    }
}

}  // namespace fuzz
