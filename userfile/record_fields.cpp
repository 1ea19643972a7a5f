// The user record's fields by name, label and kind.
#include "record_fields.h"

#include <cstdio>
#include <cstdlib>

#include "record.h"
#include "text/cp437.h"

// Signed fields come back sign-extended and the others zero-extended, so int32_t holds the full
// range of each number kind without overlap: the bytes FF FF give -1 as s16 but 65535 as u16.
int32_t field_number(const unsigned char* rec, const record_field& f) {
    switch (f.kind) {
    case field_kind::s16: return get_s16(rec, f.offset);
    case field_kind::u8: return rec[f.offset];
    case field_kind::u16:
    case field_kind::flags: return get_u16(rec, f.offset);
    case field_kind::text: break;
    }
    return 0;
}

void set_field_number(unsigned char* rec, const record_field& f, int32_t value) {
    // The casts keep only the low bits, so a value outside field_min..field_max wraps silently:
    // 256 stored in a u8 field becomes 0. A text field is left untouched.
    if (f.kind == field_kind::u8) rec[f.offset] = static_cast<unsigned char>(value);
    else if (f.kind != field_kind::text) put_u16(rec, f.offset, static_cast<uint16_t>(value));
}

int32_t field_min(const record_field& f) { return f.kind == field_kind::s16 ? -32768 : 0; }

int32_t field_max(const record_field& f) {
    switch (f.kind) {
    case field_kind::s16: return 32767;
    case field_kind::u8: return 255;
    case field_kind::u16:
    case field_kind::flags: return 65535;
    case field_kind::text: break;
    }
    return 0;
}

size_t field_text_length(const unsigned char* rec, const record_field& f) {
    // The bound is tested before the byte, since a text that fills its field has no NUL to stop
    // at.
    size_t n = 0;
    while (n < f.size && rec[f.offset + n] != 0) ++n;
    return n;
}

std::string field_text_utf8(const unsigned char* rec, const record_field& f) {
    return cp437_text_utf8(rec + f.offset, field_text_length(rec, f));
}

size_t field_text_max(const record_field& f) { return f.offset == field::last_on ? f.size : f.size - 1; }

// Built from integers so that every amount keeps its exact cents; the text is
// right-aligned in six places behind the dollar sign, as «$ -0.05».
void format_money(int16_t cents, char* out) {
    int32_t amount = cents;
    int32_t magnitude = std::abs(amount);
    char digits[12];
    // The sign is written apart because integer division drops it for small debts: -5 / 100 is 0,
    // yet the text must be -0.05.
    std::snprintf(digits, sizeof digits, "%s%d.%02d", amount < 0 ? "-" : "",
                  static_cast<int>(magnitude / 100), static_cast<int>(magnitude % 100));
    // Six is a minimum width: -32768 gives seven characters, «$-327.68», which still fit in out.
    std::snprintf(out, 16, "$%6s", digits);
}

const char* on_off(bool on) { return on ? "ON " : "OFF"; }

void format_field(const unsigned char* rec, const record_field& f, char* out) {
    int32_t v = field_number(rec, f);
    switch (f.shown) {
    // Five places hold the largest u16, 65535, so the width stays constant.
    case field_shown::number: std::snprintf(out, 16, "%-5u", static_cast<unsigned>(v)); break;
    case field_shown::kilobytes: std::snprintf(out, 16, "%-5uK", static_cast<unsigned>(v)); break;
    case field_shown::money: format_money(static_cast<int16_t>(v), out); break;
    case field_shown::privilege: std::snprintf(out, 16, "%s", privilege_name(static_cast<int16_t>(v))); break;
    case field_shown::help: std::snprintf(out, 16, "%s", help_name(static_cast<int16_t>(v))); break;
    case field_shown::on_off: std::snprintf(out, 16, "%s", on_off(v != 0)); break;
    // These kinds have no number text; out still becomes a valid, empty string.
    case field_shown::text:
    case field_shown::flag_bits:
    case field_shown::hidden: out[0] = '\0'; break;
    }
}
