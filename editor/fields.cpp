// The commands that change one field of the record shown. They change its
// bytes only (S writes them back) and rewrite just the value changed.
#include <cstdio>
#include <string>

#include "colors.h"
#include "command_line.h"
#include "editor.h"
#include "fields.h"
#include "layout.h"
#include "session/terminal.h"
#include "state/state.h"
#include "text/text.h"
#include "userfile/record.h"
#include "userfile/record_fields.h"

namespace {

// The field's value written again at its place, in the colour of a change. A
// number is written after its colour, the others with the colour behind the place.
void show_changed(const screen_field& f) {
    char text[40];
    value_text(shown.bytes, f, text);
    if (shown_as_number(f)) {
        put_string(ansi_color(colors::changed));
        put_at(f.row, f.value_col, text);
    } else {
        put_at_color(f.row, f.value_col, colors::changed, text);
    }
}

const record_field& record_field_of(const screen_field& f) { return *find_record_field(f.name); }

// Asks for a text and stores it capitalised; the field is zeroed first, so it
// always keeps a terminator (and a new city drops the deletion mark).
void edit_text(const char* prompt, const screen_field& f) {
    const record_field& r = record_field_of(f);
    show_prompt(prompt);
    echo_green();
    char typed[41];
    read_line(typed, static_cast<int>(field_text_max(r)));
    capitalize_words(typed);
    put_text(shown.bytes, r.offset, r.size, typed);
    show_changed(f);
}

// Asks for a number and returns it.
int16_t ask_number(const char* prompt, int max, bool green) {
    show_prompt(prompt);
    if (green) echo_green();
    char typed[8];
    read_line(typed, max);
    return leading_number(typed);
}

// A 16-bit number typed into a 16-bit field, stored unchanged ("-1" is 65535);
// width and length keep its low 8 bits.
void edit_number(const char* prompt, bool green, const screen_field& f) {
    const record_field& r = record_field_of(f);
    int max = r.kind == field_kind::u8 ? 3 : 5;
    set_field_number(shown.bytes, r, ask_number(prompt, max, green));
    show_changed(f);
}

void flip_flag(uint16_t mask, const screen_field& f) {
    uint16_t flags = static_cast<uint16_t>(get_u16(shown.bytes, field::user_flags) ^ mask);
    put_u16(shown.bytes, field::user_flags, flags);
    show_changed(f);
}

}  // namespace

void delete_command() {
    mark_deleted(shown.bytes);
    put_at_color(deletion_place.row, deletion_place.col, colors::deleted, deletion_notice);
}

// Only a marked record loses its mark; on a live record the last five bytes of
// the city are the user's text and stay as they are.
void undelete_command() {
    if (is_deleted(shown.bytes)) unmark_deleted(shown.bytes);
    put_at_color(deletion_place.row, deletion_place.col, colors::unseen,
                 std::string(undelete_blank_width, ' ').c_str());
}

void name_command() { edit_text("Enter new name. > ", screen_field_of("name")); }

void city_command() { edit_text("Enter City, State. > ", screen_field_of("city")); }

void password_command() { edit_text("Enter Password > ", screen_field_of("password")); }

void credit_command() {
    int16_t add = ask_number("Enter Credit to add (in cents) > ", 5, true);
    int16_t credit = static_cast<int16_t>(get_s16(shown.bytes, field::credit) + add);
    put_u16(shown.bytes, field::credit, static_cast<uint16_t>(credit));
    show_changed(screen_field_of("credit"));
}

void dl_limit_command() { edit_number("Enter Download Limit > ", true, screen_field_of("dl_limit")); }

void message_area_command() {
    edit_number("Enter New Message Area > ", false, screen_field_of("message_area"));
}

void file_area_command() { edit_number("Enter New Files Area > ", false, screen_field_of("file_area")); }

void nulls_command() { edit_number("Enter Number of Nulls > ", false, screen_field_of("nulls")); }

void width_command() { edit_number("Enter New Width > ", false, screen_field_of("width")); }

void length_command() { edit_number("Enter New Length > ", false, screen_field_of("length")); }

void tabs_command() {
    uint16_t tabs = get_u16(shown.bytes, field::tabs) == 1 ? 0 : 1;
    put_u16(shown.bytes, field::tabs, tabs);
    show_changed(screen_field_of("tabs"));
}

void more_command() { flip_flag(state.opus_format ? opus_more : fido_more, screen_field_of("more")); }

// The Fido layout has no Screen Clear and Graphics bits: X and Z stay silent.
void screen_clear_command() {
    if (state.opus_format) flip_flag(opus_screen_clear, screen_field_of("screen_clear"));
}

void graphics_command() {
    if (state.opus_format) flip_flag(opus_graphics, screen_field_of("graphics"));
}

// One slot on, the last slot followed by the first; a code between slots
// keeps its oddness until it passes the last.
void help_command() {
    constexpr int16_t step = help_level_of_slot(1) - help_level_of_slot(0);
    int16_t level = static_cast<int16_t>(get_s16(shown.bytes, field::help_level) + step);
    if (level > help_level_of_slot(help_slots - 1)) level = help_level_of_slot(0);
    put_u16(shown.bytes, field::help_level, static_cast<uint16_t>(level));
    show_changed(screen_field_of("help_level"));
}

// Fido has no assistant sysop level (the slot below Sysop), so its step passes
// over it.
void privilege_command() {
    constexpr int16_t step = privilege_of_slot(1) - privilege_of_slot(0);
    constexpr int16_t sysop = privilege_of_slot(privilege_slots - 1);
    constexpr int16_t asst_sysop = privilege_of_slot(privilege_slots - 2);
    int16_t level = static_cast<int16_t>(get_s16(shown.bytes, field::privilege) + step);
    if (level > sysop) level = privilege_of_slot(0);
    if (!state.opus_format && level == asst_sysop) level = sysop;
    put_u16(shown.bytes, field::privilege, static_cast<uint16_t>(level));
    show_changed(screen_field_of("privilege"));
}

void calls_command() {
    put_u16(shown.bytes, field::calls, 0);
    show_changed(screen_field_of("calls"));
}

void time_on_command() {
    put_u16(shown.bytes, field::time_online, 0);
    show_changed(screen_field_of("time_online"));
}
