// Where the editor's screen shows each field: its label, its value and the
// value's width, in the Opus and the Fido layout. The screen draws the labels,
// the display the values and each field command its one value from this table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "editor.h"  // money_width
#include "userfile/record_fields.h"

struct screen_field {
    // The record_fields name, or for a bit of user_flags the record_flags name.
    const char* name;
    int row, label_col, value_col;
    size_t width;         // the value's columns: a shorter value is filled with blanks
    bool opus_only;       // the Fido layout has no such bit
    uint8_t value_order;  // the display writes the values in this order
};

// In the order the labels are drawn, the Opus-only ones last.
inline constexpr screen_field screen_fields[] = {
    {"name", 1, 1, 14, 36, false, 0},
    {"city", 2, 1, 14, 36, false, 1},
    {"password", 3, 1, 14, 16, false, 2},
    {"last_on", 4, 1, 14, 20, false, 3},
    {"file_area", 5, 1, 14, 5, false, 5},
    {"privilege", 1, 51, 64, 9, false, 6},
    {"calls", 2, 51, 64, 5, false, 7},
    {"credit", 3, 51, 64, money_width, false, 8},
    {"debit", 4, 51, 64, money_width, false, 9},
    {"time_online", 5, 51, 64, 5, false, 10},
    {"nulls", 6, 1, 14, 5, false, 11},
    {"tabs", 7, 1, 14, 3, false, 12},
    {"more", 8, 1, 14, 3, false, 13},
    {"message_area", 5, 23, 39, 5, false, 4},
    {"width", 6, 23, 39, 5, false, 14},
    {"length", 7, 23, 39, 5, false, 15},
    {"help_level", 8, 23, 39, 7, false, 16},
    {"uploaded", 6, 51, 64, 6, false, 17},
    {"downloaded", 7, 51, 64, 6, false, 18},
    {"dl_limit", 8, 51, 64, 6, false, 19},
    {"graphics", 9, 1, 14, 3, true, 20},
    {"screen_clear", 9, 23, 39, 3, true, 21},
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

// Whether the layout in use (opus_format) shows the field.
bool shown_in_layout(const screen_field& f);
// The label the screen shows beside the field, from record_fields.
const char* label_of(const screen_field& f);
// The value of the field in rec as the screen shows it, filled with blanks to
// its width (out: at least width + 1 bytes; 40 hold every field).
void value_text(const unsigned char* rec, const screen_field& f, char* out);
// Whether a value is a number, written after its colour is sent (the others
// are written with put_at_color, the colour after the place).
bool shown_as_number(const screen_field& f);
