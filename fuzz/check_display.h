// The record display on an arbitrary 180-byte record, in test mode, into a
// memory stream: every value lands inside the 80x24 screen, every sequence is
// a cursor position or a colour, and no byte of the record reaches the
// terminal as a control byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check_common.h"
#include "editor/editor.h"
#include "platform/platform.h"
#include "state/state.h"
#include "userfile/record.h"

namespace fuzz {

inline void check_screen_output(const unsigned char* out, size_t n, bool utf8) {
    int row = 0, col = 0;  // 0: no position sent yet
    size_t i = 0;
    while (i < n) {
        unsigned char b = out[i];
        if (b == 27) {
            FUZZ_CHECK(i + 1 < n && out[i + 1] == '[');
            size_t k = i + 2;
            int params[4] = {0, 0, 0, 0};
            int count = 0;
            while (k < n && ((out[k] >= '0' && out[k] <= '9') || out[k] == ';')) {
                if (out[k] == ';') {
                    ++count;
                    FUZZ_CHECK(count < 4);
                    if (count >= 4) return;
                } else if (params[count] < 1000) {
                    params[count] = params[count] * 10 + (out[k] - '0');
                }
                ++k;
            }
            FUZZ_CHECK(k < n);
            if (k >= n) return;
            if (out[k] == 'H') {
                FUZZ_CHECK(count == 1);
                row = params[0];
                col = params[1];
                FUZZ_CHECK(row >= 1 && row <= 24 && col >= 1 && col <= 80);
            } else {
                FUZZ_CHECK(out[k] == 'm' && count == 2);
            }
            i = k + 1;
            continue;
        }
        FUZZ_CHECK(b >= 32 && b != 127);
        FUZZ_CHECK(row != 0);
        // One column per character; in UTF-8 the bytes after the first of a
        // character take none.
        if (!(utf8 && b >= 0x80 && b < 0xC0)) {
            FUZZ_CHECK(col <= 80);
            ++col;
        }
        ++i;
    }
}

// Input: the record (zero-filled to 180 bytes), then the layout byte and the
// record number. Every input starts from the program's initial state.
inline void check_display(const uint8_t* data, size_t size) {
    // Whether the console shows bytes 128..255 as UTF-8, asked as the console asks.
    static const bool utf8 = kbd_utf8() != 0;
    state = program_state{};
    shown = shown_record{};
    std::memcpy(shown.bytes, data, size < record_size ? size : record_size);
    state.opus_format = size > record_size && (data[record_size] & 1);
    shown.number = size > 182 ? static_cast<uint16_t>(data[181] | data[182] << 8) : 0;
    state.session_flags = console_display;

    char* text = nullptr;
    size_t text_size = 0;
    state.console_out = open_memstream(&text, &text_size);
    FUZZ_CHECK(state.console_out != nullptr);
    if (state.console_out != nullptr) {
        show_record();
        std::fclose(state.console_out);
        check_screen_output(reinterpret_cast<const unsigned char*>(text), text_size, utf8);
        std::free(text);
    }
    state = program_state{};
    shown = shown_record{};
}

}  // namespace fuzz
