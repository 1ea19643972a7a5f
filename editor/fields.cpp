// The commands that change one field of the record in user_record_buf. They
// change the buffer only (S writes it back) and rewrite just the value changed.
#include <cstdio>
#include <cstring>

#include "command_line.h"
#include "editor.h"
#include "fields.h"
#include "session/terminal.h"
#include "state/state.h"
#include "text/text.h"
#include "userfile/record.h"

namespace {

constexpr triple changed_color = {tc::normal, tc::magenta, tc::bg_black};

// Asks for a text and stores it capitalised; the field is zeroed first, so it
// always keeps a terminator (and a new city drops the deletion mark).
void edit_text(const char* prompt, int max, size_t offset, size_t size, int row) {
    show_prompt(prompt);
    echo_green();
    char typed[41];
    read_line(typed, max);
    capitalize_words(typed);
    put_text(state.user_record_buf, offset, size, typed);
    // Shown as wide as the field, so the new text wipes a longer one.
    char shown[40];
    visible_text(state.user_record_buf + offset, size, shown);
    size_t n = std::strlen(shown);
    while (n < size) shown[n++] = ' ';
    shown[n] = '\0';
    put_at_color(row, 14, changed_color, shown);
}

// Asks for a number and returns it.
int16_t ask_number(const char* prompt, int max, bool green) {
    show_prompt(prompt);
    if (green) echo_green();
    char typed[8];
    read_line(typed, max);
    return leading_number(typed);
}

void put_number(int row, int col, const char* format, unsigned value) {
    put_string(ansi_color(changed_color));
    put_at_n(row, col, format, value);
}

// A 16-bit number typed into a 16-bit field, stored unchanged ("-1" is 65535).
void edit_number(const char* prompt, bool green, size_t offset, int row, int col,
                 const char* format) {
    uint16_t value = static_cast<uint16_t>(ask_number(prompt, 5, green));
    put_u16(state.user_record_buf, offset, value);
    put_number(row, col, format, value);
}

// Width and length are one byte each: the low 8 bits of the number typed.
void edit_byte(const char* prompt, size_t offset, int row) {
    uint8_t value = static_cast<uint8_t>(ask_number(prompt, 3, false) & 0xFF);
    state.user_record_buf[offset] = value;
    put_number(row, 39, "%-5u", value);
}

void flip_flag(uint16_t mask, int row, int col) {
    uint16_t flags = static_cast<uint16_t>(get_u16(state.user_record_buf, field::user_flags) ^ mask);
    put_u16(state.user_record_buf, field::user_flags, flags);
    put_at_color(row, col, changed_color, on_off(flags & mask));
}

}  // namespace

void delete_command() {
    mark_deleted(state.user_record_buf);
    put_at_color(4, 35, {tc::bold, tc::yellow, tc::bg_black}, "DELETED ENTRY");
}

// Only a marked record loses its mark; on a live record the last five bytes of
// the city are the user's text and stay as they are.
void undelete_command() {
    if (is_deleted(state.user_record_buf)) unmark_deleted(state.user_record_buf);
    put_at_color(4, 35, {tc::normal, tc::black, tc::bg_black}, "              ");
}

void name_command() {
    edit_text("Enter new name. > ", 35, field::name, field::name_size, 1);
}

void city_command() {
    edit_text("Enter City, State. > ", 35, field::city, field::city_size, 2);
}

void password_command() {
    edit_text("Enter Password > ", 15, field::password, field::password_size, 3);
}

void credit_command() {
    int16_t add = ask_number("Enter Credit to add (in cents) > ", 5, true);
    int16_t credit = static_cast<int16_t>(get_s16(state.user_record_buf, field::credit) + add);
    put_u16(state.user_record_buf, field::credit, static_cast<uint16_t>(credit));
    char money[16];
    money_field_text(credit, money);
    put_at_color(3, 64, changed_color, money);
}

void dl_limit_command() {
    edit_number("Enter Download Limit > ", true, field::dl_limit, 8, 64, "%-5uK");
}

void message_area_command() {
    edit_number("Enter New Message Area > ", false, field::message_area, 5, 39, "%-5u");
}

void file_area_command() {
    edit_number("Enter New Files Area > ", false, field::file_area, 5, 14, "%-5u");
}

void nulls_command() {
    edit_number("Enter Number of Nulls > ", false, field::nulls, 6, 14, "%-5u");
}

void width_command() { edit_byte("Enter New Width > ", field::width, 6); }

void length_command() { edit_byte("Enter New Length > ", field::length, 7); }

void tabs_command() {
    uint16_t tabs = get_u16(state.user_record_buf, field::tabs) == 1 ? 0 : 1;
    put_u16(state.user_record_buf, field::tabs, tabs);
    put_at_color(7, 14, changed_color, on_off(tabs != 0));
}

void more_command() { flip_flag(state.opus_format ? opus_more : fido_more, 8, 14); }

// The Fido layout has no Screen Clear and Graphics bits: X and Z stay silent.
void screen_clear_command() {
    if (state.opus_format) flip_flag(opus_screen_clear, 9, 39);
}

void graphics_command() {
    if (state.opus_format) flip_flag(opus_graphics, 9, 14);
}

void help_command() {
    int16_t level = static_cast<int16_t>(get_s16(state.user_record_buf, field::help_level) + 2);
    if (level > 6) level = 2;
    put_u16(state.user_record_buf, field::help_level, static_cast<uint16_t>(level));
    char shown[16];
    std::snprintf(shown, sizeof shown, "%-7s", help_name(level));
    put_at_color(8, 39, changed_color, shown);
}

// Fido has no assistant sysop level, so its step passes over 8.
void privilege_command() {
    int16_t level = static_cast<int16_t>(get_s16(state.user_record_buf, field::privilege) + 2);
    if (level > 10) level = -2;
    if (!state.opus_format && level == 8) level = 10;
    put_u16(state.user_record_buf, field::privilege, static_cast<uint16_t>(level));
    char shown[16];
    std::snprintf(shown, sizeof shown, "%-9s", privilege_name(level));
    put_at_color(1, 64, changed_color, shown);
}

void calls_command() {
    put_u16(state.user_record_buf, field::calls, 0);
    put_number(2, 64, "%-5u", 0);
}

void time_on_command() {
    put_u16(state.user_record_buf, field::time_online, 0);
    put_number(5, 64, "%-5u", 0);
}
