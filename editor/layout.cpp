// The screen's fields looked up in the record's description: labels, values.
#include "layout.h"

#include <algorithm>
#include <cstdio>

#include "session/terminal.h"
#include "state/state.h"
#include "text/cp437.h"
#include "userfile/record.h"

namespace {

const record_flag* flag_of(const screen_field& f) {
    for (const record_flag& flag : record_flags)
        if (std::string_view(flag.name) == f.name) return &flag;
    return nullptr;
}

}  // namespace

bool shown_in_layout(const screen_field& f) { return state.opus_format || !f.opus_only; }

const char* label_of(const screen_field& f) {
    if (const record_flag* flag = flag_of(f)) return flag->label;
    return find_record_field(f.name)->label;
}

bool shown_as_number(const screen_field& f) {
    if (flag_of(f) != nullptr) return false;
    field_shown shown = find_record_field(f.name)->shown;
    return shown == field_shown::number || shown == field_shown::kilobytes;
}

void value_text(const unsigned char* rec, const screen_field& f, char* out) {
    char text[40];
    if (const record_flag* flag = flag_of(f)) {
        uint16_t mask = state.opus_format ? flag->opus_mask : flag->fido_mask;
        std::snprintf(text, sizeof text, "%s", on_off(get_u16(rec, field::user_flags) & mask));
    } else {
        const record_field& r = *find_record_field(f.name);
        if (r.kind == field_kind::text) visible_text(rec + r.offset, std::min(r.size, f.width), text);
        else if (r.shown == field_shown::money) money_field_text(get_s16(rec, r.offset), text);
        else format_field(rec, r, text);
    }
    std::snprintf(out, f.width + 1, "%-*s", static_cast<int>(f.width), text);
}
