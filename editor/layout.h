// Where the editor's screen shows each field: its label, its value and the
// value's width, in the Opus and the Fido layout. The screen draws the labels,
// the display the values and each field command its one value from this table.
// The Fido layout lacks the bits that record_flags gives no Fido mask.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "editor.h"  // money_width
#include "userfile/record_fields.h"

struct screen_field {
    const char* name;           // the name in record_fields, or in record_flags for a bit
    const record_field* field;  // the record's field; user_flags for a bit of it
    const record_flag* flag;    // that bit, or nullptr
    const char* label;          // the label beside the value, from the record's description
    int row, label_col, value_col;
    size_t width;         // the value's columns: a shorter value is filled with blanks
    uint8_t value_order;  // the display writes the values in this order
};

// A row of the table with its field found when compiling: a name that neither
// record_fields nor record_flags holds does not build.
consteval screen_field on_screen(std::string_view name, int row, int label_col, int value_col, size_t width,
                                 uint8_t value_order) {
    size_t bit = record_flag_index(name);
    if (bit < record_flag_count) {
        const record_flag& flag = record_flags[bit];
        return {flag.name, &record_field_named("user_flags"), &flag, flag.label, row, label_col, value_col, width,
                value_order};
    }
    const record_field& field = record_field_named(name);
    if (field.label == nullptr) throw "a field without an editor label cannot be on the screen";
    return {field.name, &field, nullptr, field.label, row, label_col, value_col, width, value_order};
}

// In the order the labels are drawn, the Opus-only ones last.
inline constexpr screen_field screen_fields[] = {
    on_screen("name", 1, 1, 14, 36, 0),
    on_screen("city", 2, 1, 14, 36, 1),
    on_screen("password", 3, 1, 14, 16, 2),
    on_screen("last_on", 4, 1, 14, 20, 3),
    on_screen("file_area", 5, 1, 14, 5, 5),
    on_screen("privilege", 1, 51, 64, 9, 6),
    on_screen("calls", 2, 51, 64, 5, 7),
    on_screen("credit", 3, 51, 64, money_width, 8),
    on_screen("debit", 4, 51, 64, money_width, 9),
    on_screen("time_online", 5, 51, 64, 5, 10),
    on_screen("nulls", 6, 1, 14, 5, 11),
    on_screen("tabs", 7, 1, 14, 3, 12),
    on_screen("more", 8, 1, 14, 3, 13),
    on_screen("message_area", 5, 23, 39, 5, 4),
    on_screen("width", 6, 23, 39, 5, 14),
    on_screen("length", 7, 23, 39, 5, 15),
    on_screen("help_level", 8, 23, 39, 7, 16),
    on_screen("uploaded", 6, 51, 64, 6, 17),
    on_screen("downloaded", 7, 51, 64, 6, 18),
    on_screen("dl_limit", 8, 51, 64, 6, 19),
    on_screen("graphics", 9, 1, 14, 3, 20),
    on_screen("screen_clear", 9, 23, 39, 3, 21),
};
inline constexpr size_t screen_field_count = sizeof screen_fields / sizeof screen_fields[0];

// The field of that name; a name the table lacks does not compile.
consteval const screen_field& screen_field_of(std::string_view name) {
    for (const screen_field& f : screen_fields)
        if (name == f.name) return f;
    throw "no such field on the editor's screen";
}

// Places on the screen that hold no field of the record.
struct screen_place {
    int row, col, width;
};
// Between the brackets of the name's label "Name[     ]:".
inline constexpr screen_place record_number_place = {1, 6, 5};
// The deletion notice, or blanks over it.
inline constexpr char deletion_notice[] = "DELETED ENTRY";
inline constexpr screen_place deletion_place = {4, 35, sizeof deletion_notice - 1};
// U has always blanked one column more than the notice, into the empty
// column 48; the caller's screen receives the bytes it always did.
inline constexpr int undelete_blank_width = deletion_place.width + 1;
inline constexpr int separator_row = 10;

// The bit of user_flags that stands for the flag in the layout in use
// (opus_format); 0 when that layout has none.
uint16_t bit_in_layout(const record_flag& flag);
// Whether the layout in use shows the field: not a bit that it lacks.
bool shown_in_layout(const screen_field& f);
// The value of the field in rec as the screen shows it, filled with blanks to
// its width (out: at least width + 1 bytes; 40 hold every field).
void value_text(const unsigned char* rec, const screen_field& f, char* out);
// Whether a value is a number, written after its colour is sent (the others
// are written with put_at_color, the colour after the place).
bool shown_as_number(const screen_field& f);
