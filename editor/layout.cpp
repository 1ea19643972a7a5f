// The screen's fields as the layout in use shows them: which, and their values.
#include "layout.h"

#include <algorithm>
#include <cstdio>

#include "session/terminal.h"
#include "state/state.h"
#include "text/cp437.h"
#include "userfile/record.h"

uint16_t bit_in_layout(const record_flag& flag) { return state.opus_format ? flag.opus_mask : flag.fido_mask; }

bool shown_in_layout(const screen_field& f) { return f.flag == nullptr || bit_in_layout(*f.flag) != 0; }

// For a bit, f.field is the whole user_flags word, so its shown kind does not describe the on/off
// value. Money is not counted as a number here.
bool shown_as_number(const screen_field& f) {
    field_shown shown = f.field->shown;
    return f.flag == nullptr && (shown == field_shown::number || shown == field_shown::kilobytes);
}

void value_text(const unsigned char* rec, const screen_field& f, char* out) {
    char text[40];
    const record_field& r = *f.field;
    // A bit the layout lacks has mask 0 and would read as off, so ask shown_in_layout first.
    if (f.flag != nullptr)
        std::snprintf(text, sizeof text, "%s", on_off(get_u16(rec, r.offset) & bit_in_layout(*f.flag)));
    else if (r.kind == field_kind::text)
        visible_text(rec + r.offset, std::min(r.size, f.width), text);
    else if (r.shown == field_shown::money)
        money_field_text(get_s16(rec, r.offset), text);
    else
        format_field(rec, r, text);
    // Cuts or pads to exactly width columns: at width 5, "42" gets three blanks, which cover a
    // longer value drawn there before.
    std::snprintf(out, f.width + 1, "%-*s", static_cast<int>(f.width), text);
}
