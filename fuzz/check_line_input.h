// read_line and ask_yes_no on a scripted keyboard: the line editor reads and
// echoes through the stubs below instead of the terminal.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check_common.h"
#include "session/terminal.h"

namespace {
namespace line_fuzz {

const uint8_t* script = nullptr;
size_t script_size = 0, script_pos = 0;
bool add_next = true;   // after the script: 'x' and CR in turn, so every line ends
std::string screen;     // the line as the echo leaves it on the screen
std::string sent;       // every byte sent
bool echo_broken = false;

int get_char() {
    if (script_pos < script_size) return script[script_pos++];
    add_next = !add_next;
    return add_next ? 13 : 'x';
}

void put_char(int ch) {
    sent += static_cast<char>(ch);
    if (ch == 7) return;
    if (ch < 32 || ch == 127) echo_broken = true;
    screen += static_cast<char>(ch);
}

void put_string(const char* text) {
    sent += text;
    if (std::string(text) == "\b \b") {
        if (screen.empty()) echo_broken = true;
        else screen.pop_back();
    } else if (std::string(text) != "(y/n)? > ") {
        echo_broken = true;
    }
}

const line_io io = {get_char, put_char, put_string};

}  // namespace line_fuzz
}  // namespace

namespace fuzz {

// Input: one byte chooses the call and the limit, the rest is typed.
inline void check_line_input(const uint8_t* data, size_t size) {
    if (size == 0) return;
    namespace lf = line_fuzz;
    lf::script = data + 1;
    lf::script_size = size - 1;
    lf::script_pos = 0;
    lf::add_next = true;
    lf::screen.clear();
    lf::sent.clear();
    lf::echo_broken = false;

    if (data[0] & 0x80) {
        bool yes = ask_yes_no(lf::io);
        // The answer is the first printable key (all eight bits of it); nothing
        // else counts.
        int first = 'x';
        for (size_t i = 1; i < size; ++i) {
            int c = data[i];
            if (c >= 32 && c != 127) {
                first = c;
                break;
            }
        }
        FUZZ_CHECK(yes == (first == 'y' || first == 'Y'));
        FUZZ_CHECK(lf::sent.rfind("(y/n)? > ", 0) == 0);
        FUZZ_CHECK(!lf::echo_broken);
        return;
    }

    int max = data[0] & 0x3F;
    // An exact-size buffer with one guard byte on each side.
    std::vector<char> area(static_cast<size_t>(max) + 3, '\x5a');
    char* buffer = area.data() + 1;
    int count = read_line(lf::io, buffer, max);
    FUZZ_CHECK(count >= 0 && count <= max);
    FUZZ_CHECK(buffer[count] == '\0');
    // Printable bytes only, the code page's upper half among them, stored
    // with all their bits.
    for (int i = 0; i < count; ++i) {
        unsigned char b = static_cast<unsigned char>(buffer[i]);
        FUZZ_CHECK(b >= 32 && b != 127);
    }
    // Rubbed-out characters may stay behind the terminator, but nothing is
    // written outside the max + 1 bytes of the buffer.
    FUZZ_CHECK(area.front() == '\x5a' && area.back() == '\x5a');
    // What the user saw is what was stored.
    FUZZ_CHECK(!lf::echo_broken);
    FUZZ_CHECK(lf::screen == std::string(buffer, static_cast<size_t>(count)));
    // A line ends only when full or on a CR after at least one character.
    if (count < max && max > 0) FUZZ_CHECK(count >= 1);
}

}  // namespace fuzz
