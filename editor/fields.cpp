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

// Asks for a number and returns it (16-bit, as typed numbers are).
int16_t ask_number(const editor_command& c, int max) {
    show_prompt(c.prompt);
    if (c.typed == echo::green) echo_green();
    char typed[8];
    read_line(typed, max);
    return leading_number(typed);
}

// Asks for a text and stores it capitalised; the field is zeroed first, so it
// always keeps a terminator (and a new city drops the deletion mark).
void ask_text(const editor_command& c, const record_field& r) {
    show_prompt(c.prompt);
    if (c.typed == echo::green) echo_green();
    char typed[41];
    read_line(typed, static_cast<int>(field_text_max(r)));
    capitalize_words(typed);
    put_text(shown.bytes, r.offset, r.size, typed);
}

// One slot on, the last slot followed by the first. A level between two slots
// moves by the same step, so it stays between slots until it passes the last.
int16_t next_help_level(int32_t level) {
    constexpr int16_t step = help_level_of_slot(1) - help_level_of_slot(0);
    int16_t next = static_cast<int16_t>(level + step);
    return next > help_level_of_slot(help_slots - 1) ? help_level_of_slot(0) : next;
}

// Fido has no assistant sysop level (the slot below Sysop), so its step passes
// over it.
int16_t next_privilege(int32_t level) {
    constexpr int16_t step = privilege_of_slot(1) - privilege_of_slot(0);
    constexpr int16_t sysop = privilege_of_slot(privilege_slots - 1);
    constexpr int16_t asst_sysop = privilege_of_slot(privilege_slots - 2);
    int16_t next = static_cast<int16_t>(level + step);
    if (next > sysop) next = privilege_of_slot(0);
    if (!state.opus_format && next == asst_sysop) next = sysop;
    return next;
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

void edit_field(const editor_command& c) {
    const screen_field& f = *c.field;
    // Screen Clear and Graphics in the Fido layout: no change, no text.
    if (!shown_in_layout(f)) return;
    const record_field& r = *f.field;
    unsigned char* rec = shown.bytes;
    switch (c.edit) {
    case field_edit::text: ask_text(c, r); break;
    // A 16-bit number typed into a 16-bit field is stored unchanged ("-1" is
    // 65535); width and length keep its low 8 bits.
    case field_edit::number: set_field_number(rec, r, ask_number(c, r.kind == field_kind::u8 ? 3 : 5)); break;
    case field_edit::add: {
        int16_t add = ask_number(c, 5);
        set_field_number(rec, r, static_cast<int16_t>(field_number(rec, r) + add));
        break;
    }
    case field_edit::switch_on_off: set_field_number(rec, r, field_number(rec, r) == 1 ? 0 : 1); break;
    case field_edit::flip_bit: set_field_number(rec, r, field_number(rec, r) ^ bit_in_layout(*f.flag)); break;
    case field_edit::next_help: set_field_number(rec, r, next_help_level(field_number(rec, r))); break;
    case field_edit::next_privilege: set_field_number(rec, r, next_privilege(field_number(rec, r))); break;
    case field_edit::zero: set_field_number(rec, r, 0); break;
    case field_edit::none: return;
    }
    show_changed(f);
}
