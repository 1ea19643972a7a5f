// BIOS key words (scan code * 256 + character code) by name, as the key decoder
// makes them and the Alt keys and the tests use them; a key without a character
// (Alt, the function and cursor keys) has character code 0.
#pragma once
#include <cstdint>

namespace key {

// The sysop's Alt keys at the local console, and Alt-O ("ESC O" with no more).
constexpr uint16_t alt_c = 0x2E00;  // chat, and its end
constexpr uint16_t alt_l = 0x2600;  // time limit minus one
constexpr uint16_t alt_n = 0x3100;  // console display on or off
constexpr uint16_t alt_o = 0x1800;
constexpr uint16_t alt_r = 0x1300;  // time limit reset
constexpr uint16_t alt_s = 0x1F00;  // Simult on
constexpr uint16_t alt_x = 0x2D00;  // throw the caller off
constexpr uint16_t alt_z = 0x2C00;  // Simult off

// Cursor and editing keys.
constexpr uint16_t up = 0x4800, down = 0x5000, right = 0x4D00, left = 0x4B00;
constexpr uint16_t home = 0x4700, end = 0x4F00, page_up = 0x4900, page_down = 0x5100;
constexpr uint16_t insert = 0x5200, del = 0x5300;

// Function keys.
constexpr uint16_t f1 = 0x3B00, f2 = 0x3C00, f3 = 0x3D00, f4 = 0x3E00, f5 = 0x3F00;
constexpr uint16_t f6 = 0x4000, f7 = 0x4100, f8 = 0x4200, f9 = 0x4300, f10 = 0x4400;
constexpr uint16_t f11 = 0x8500, f12 = 0x8600;

// Keys with a character.
constexpr uint16_t enter = 0x1C0D;
constexpr uint16_t esc = 0x011B;
constexpr uint16_t ctrl_at = 0x0300;  // Ctrl-@ as the BIOS gives it; a word of 0 is Ctrl-Break

}  // namespace key

// The key word of a character typed that code page 437 does not have (or of
// bytes that are no character): BEL, which every input answers with a bell.
constexpr uint16_t kbd_no_character = 0x0007;
