// The user record's fields by name, label and kind.
#include "record_fields.h"

#include <cstdio>
#include <cstdlib>

#include "record.h"
#include "text/cp437.h"

// The labels are the editor screen's, blanks included.
const record_field record_fields[] = {
    {"name", field::name, field::name_size, field_kind::text, "Name[     ]:", field_shown::text},
    {"city", field::city, field::city_size, field_kind::text, "City,State :", field_shown::text},
    {"password", field::password, field::password_size, field_kind::text, "Password   :", field_shown::text},
    {"calls", field::calls, 2, field_kind::u16, "# Calls    :", field_shown::number},
    {"help_level", field::help_level, 2, field_kind::s16, "Help Level    :", field_shown::help},
    {"tabs", field::tabs, 2, field_kind::u16, "Tabs       :", field_shown::on_off},
    {"nulls", field::nulls, 2, field_kind::u16, "Nulls      :", field_shown::number},
    {"message_area", field::message_area, 2, field_kind::u16, "Message Area  :", field_shown::number},
    {"user_flags", field::user_flags, 2, field_kind::flags, nullptr, field_shown::flag_bits},
    {"privilege", field::privilege, 2, field_kind::s16, "Privilege  :", field_shown::privilege},
    {"last_on", field::last_on, field::last_on_size, field_kind::text, "Last On    :", field_shown::text},
    {"time_online", field::time_online, 2, field_kind::u16, "Time Online:", field_shown::number},
    {"baud", field::baud, 2, field_kind::u16, nullptr, field_shown::hidden},
    {"uploaded", field::uploaded, 2, field_kind::u16, "Uploaded   :", field_shown::kilobytes},
    {"downloaded", field::downloaded, 2, field_kind::u16, "Downloaded :", field_shown::kilobytes},
    {"dl_limit", field::dl_limit, 2, field_kind::u16, "D/L Limit  :", field_shown::kilobytes},
    {"file_area", field::file_area, 2, field_kind::u16, "File Area  :", field_shown::number},
    {"width", field::width, 1, field_kind::u8, "Screen Width  :", field_shown::number},
    {"length", field::length, 1, field_kind::u8, "Screen Length :", field_shown::number},
    {"credit", field::credit, 2, field_kind::s16, "Credit     :", field_shown::money},
    {"debit", field::debit, 2, field_kind::s16, "Debit      :", field_shown::money},
};
// Counted here, where the initializer gives the array its size; the header's declaration leaves
// the bound open, so sizeof can't be used there.
const size_t record_field_count = sizeof record_fields / sizeof record_fields[0];

// Graphics and screen clear have a mask of 0 in the fido layout, so a caller must check for 0
// before testing or setting a bit.
const record_flag record_flags[3] = {
    {"more", "More       :", opus_more, fido_more},
    {"graphics", "Graphics   :", opus_graphics, 0},
    {"screen_clear", "Screen Clear  :", opus_screen_clear, 0},
};

// Compares exactly, case included. The pointer returned leads into the static table, so it stays
// valid and must not be freed.
const record_field* find_record_field(std::string_view name) {
    for (const record_field& f : record_fields)
        if (name == f.name) return &f;
    return nullptr;
}

// Widening to 32 bits lets both signed and unsigned fields fit: bytes 00 80 give 32768 in a u16
// field and -32768 in an s16 one. A text field gives 0, which can't be told from a stored zero.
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

// Values are cut to the field's bytes without a check, so 300 put in a u8 field becomes 44. Test
// against field_min and field_max first. A text field is left unchanged.
void set_field_number(unsigned char* rec, const record_field& f, int32_t value) {
    // A one-byte field needs its own store: put_u16 on width would also overwrite length, the very
    // next byte.
    if (f.kind == field_kind::u8) rec[f.offset] = static_cast<unsigned char>(value);
    else if (f.kind != field_kind::text) put_u16(rec, f.offset, static_cast<uint16_t>(value));
}

int32_t field_min(const record_field& f) { return f.kind == field_kind::s16 ? -32768 : 0; }

// Together with field_min this gives the range that survives a store and a read back. A text field
// gets 0 for both ends.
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

// The bound is tested before the byte, since a last_on that fills its 20 bytes has no NUL and the
// scan would run into time_online.
size_t field_text_length(const unsigned char* rec, const record_field& f) {
    size_t n = 0;
    while (n < f.size && rec[f.offset + n] != 0) ++n;
    return n;
}

// The length is passed along, so the conversion needs no NUL in the record.
std::string field_text_utf8(const unsigned char* rec, const record_field& f) {
    return cp437_text_utf8(rec + f.offset, field_text_length(rec, f));
}

// last_on is recognised by its offset, which no other field shares. It gives 20, while name gives
// 35.
size_t field_text_max(const record_field& f) { return f.offset == field::last_on ? f.size : f.size - 1; }

// Built from integers so that every amount keeps its exact cents; the text is
// right-aligned in six places behind the dollar sign, as «$ -0.05».
void format_money(int16_t cents, char* out) {
    // In 32 bits the lowest amount, -32768, has a positive counterpart, so its magnitude is 32768
    // and the text -327.68.
    int32_t amount = cents;
    int32_t magnitude = std::abs(amount);
    char digits[12];
    // The sign is written apart from the digits because -5 cents has 0 whole dollars, and a zero
    // would lose the minus.
    std::snprintf(digits, sizeof digits, "%s%d.%02d", amount < 0 ? "-" : "",
                  static_cast<int>(magnitude / 100), static_cast<int>(magnitude % 100));
    // Six is a least width, not a limit: -327.68 takes seven places and makes the text one
    // character longer, still well within 16 bytes.
    std::snprintf(out, 16, "$%6s", digits);
}

// Both texts are three characters wide, so a value shown over the other covers it fully.
const char* on_off(bool on) { return on ? "ON " : "OFF"; }

// The way a field is shown picks the format, while its kind has already decided how the bytes are
// read.
void format_field(const unsigned char* rec, const record_field& f, char* out) {
    int32_t v = field_number(rec, f);
    switch (f.shown) {
    // The fields shown as number or kilobytes are all unsigned kinds, so the cast keeps the value;
    // at most five digits come out, as in 65535.
    case field_shown::number: std::snprintf(out, 16, "%-5u", static_cast<unsigned>(v)); break;
    case field_shown::kilobytes: std::snprintf(out, 16, "%-5uK", static_cast<unsigned>(v)); break;
    case field_shown::money: format_money(static_cast<int16_t>(v), out); break;
    case field_shown::privilege: std::snprintf(out, 16, "%s", privilege_name(static_cast<int16_t>(v))); break;
    case field_shown::help: std::snprintf(out, 16, "%s", help_name(static_cast<int16_t>(v))); break;
    case field_shown::on_off: std::snprintf(out, 16, "%s", on_off(v != 0)); break;
    case field_shown::text:
    case field_shown::flag_bits:
    // These kinds have no number text here, so out becomes an empty string instead of keeping what
    // the buffer held.
    case field_shown::hidden: out[0] = '\0'; break;
    }
}
