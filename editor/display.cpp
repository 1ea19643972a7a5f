// The values of the record shown, written into the editor's frame.
#include <array>
#include <cstdio>
#include <string>

#include "colors.h"
#include "editor.h"
#include "layout.h"
#include "session/terminal.h"
#include "state/state.h"
#include "userfile/record.h"
#include "userfile/record_fields.h"

// Holds the record on the screen and paints its values. show_record walks the table in the
// sequence worked out below, has value_text format each field from shown.bytes, and ends with the
// deletion notice. It only reads the record, so a command must change the bytes first.
shown_record shown;

namespace {

// The table's indices in the order the values are written.
constexpr std::array<size_t, screen_field_count> value_sequence = [] {
    // Inverts value_order while compiling: message_area is entry 13 with value_order 4, so
    // order[4] is 13. A duplicate or out-of-range value_order reaches the throw, which stops the
    // build.
    std::array<size_t, screen_field_count> order{};
    std::array<bool, screen_field_count> taken{};
    for (size_t k = 0; k < screen_field_count; ++k) {
        size_t at = screen_fields[k].value_order;
        if (at >= screen_field_count || taken[at]) throw "value_order is no order of the table";
        taken[at] = true;
        order[at] = k;
    }
    return order;
}();

}  // namespace

void money_field_text(int16_t cents, char* out) {
    char money[16];
    format_money(cents, money);
    std::snprintf(out, 16, "%-*s", static_cast<int>(money_width), money);
}

void show_record() {
    const unsigned char* rec = shown.bytes;
    put_string(ansi_color(colors::plain));
    put_string(ansi_color(colors::value));

    char text[40];
    // Right-aligned in five columns, enough for 65535, the largest uint16_t.
    std::snprintf(text, sizeof text, "%*u", record_number_place.width, static_cast<unsigned>(shown.number));
    put_at(record_number_place.row, record_number_place.col, text);
    for (size_t k : value_sequence) {
        const screen_field& f = screen_fields[k];
        if (!shown_in_layout(f)) continue;
        value_text(rec, f, text);
        put_at(f.row, f.value_col, text);
    }

    // Blanks are written for a live record too, otherwise the notice of a deleted record shown
    // before would stay.
    if (is_deleted(rec))
        put_at_color(deletion_place.row, deletion_place.col, colors::deleted, deletion_notice);
    else
        put_at_color(deletion_place.row, deletion_place.col, colors::unseen,
                     std::string(deletion_place.width, ' ').c_str());
}
