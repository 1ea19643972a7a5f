// The fields of the user record by name: the one description of the layout that
// exports, imports and listings read and write fields through, with the label
// and the way the editor shows each one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "record.h"

enum class field_kind : uint8_t { text, u16, s16, u8, flags };

// How the editor shows a field's value.
enum class field_shown : uint8_t {
    text,       // the text up to its NUL
    number,     // "%-5u"
    kilobytes,  // "%-5uK"
    money,      // "$%6.2f" of the cents
    privilege,  // the name from privilege_names
    help,       // the name from help_names
    on_off,     // "ON " when not zero, else "OFF"
    flag_bits,  // shown bit by bit (record_flags below)
    hidden,     // not on the editor's screen
};

struct record_field {
    const char* name;   // as exports and imports name it
    size_t offset, size;
    field_kind kind;
    const char* label;  // the editor's label; nullptr when the editor does not show it
    field_shown shown;
};

// In record order; the bytes 72..111 belong to no field. The labels are the
// editor screen's, blanks included.
inline constexpr record_field record_fields[] = {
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
inline constexpr size_t record_field_count = sizeof record_fields / sizeof record_fields[0];

// Where the field of that name stands in record_fields, record_field_count for
// none: code run when compiling uses the index, as GCC's sanitizer build cannot
// compare an element's address with nullptr there.
constexpr size_t record_field_index(std::string_view name) {
    size_t k = 0;
    while (k < record_field_count && name != record_fields[k].name) ++k;
    return k;
}
// The field of that name, or nullptr.
constexpr const record_field* find_record_field(std::string_view name) {
    size_t k = record_field_index(name);
    return k < record_field_count ? &record_fields[k] : nullptr;
}
// The field of a name written in the code: a name the table lacks does not build,
// since a throw reached while the compiler evaluates it is a compile-time error.
consteval const record_field& record_field_named(std::string_view name) {
    size_t k = record_field_index(name);
    if (k == record_field_count) throw "no field of that name in record_fields";
    return record_fields[k];
}

// The bits of user_flags that the editor shows, each with its label; a mask of 0
// means the layout has no such bit.
struct record_flag {
    const char* name;  // as the editor's layout names it
    const char* label;
    uint16_t opus_mask, fido_mask;
};
inline constexpr record_flag record_flags[] = {
    {"more", "More       :", opus_more, fido_more},
    {"graphics", "Graphics   :", opus_graphics, 0},
    {"screen_clear", "Screen Clear  :", opus_screen_clear, 0},
};
inline constexpr size_t record_flag_count = std::size(record_flags);
// Where the bit of that name stands in record_flags; record_flag_count when none
// has that name.
constexpr size_t record_flag_index(std::string_view name) {
    size_t k = 0;
    while (k < record_flag_count && name != record_flags[k].name) ++k;
    return k;
}

// The value of a number field (any kind but text), and the range its bytes hold.
int32_t field_number(const unsigned char* rec, const record_field& f);
void set_field_number(unsigned char* rec, const record_field& f, int32_t value);
int32_t field_min(const record_field& f);
int32_t field_max(const record_field& f);

// The length of a stored text: up to its NUL, never past its field.
size_t field_text_length(const unsigned char* rec, const record_field& f);
// A stored text in UTF-8, up to its NUL and never past its field.
std::string field_text_utf8(const unsigned char* rec, const record_field& f);
// The longest text an import or the editor may store: one less than the field for
// the texts written with their NUL; last_on may fill its 20 bytes, as the date
// stamp does.
size_t field_text_max(const record_field& f);

// A flag as the editor shows it: "ON " or "OFF".
const char* on_off(bool on);

// The dollar text of an amount in cents: «$123.45», «$ -0.05» (out: 16 bytes).
void format_money(int16_t cents, char* out);

// The editor's text for the value of a number field shown as number, kilobytes,
// money, privilege, help or on_off, as the editor's format gives it («38   K»,
// «$ -0.05», «Sysop    »). out: at least 16 bytes.
void format_field(const unsigned char* rec, const record_field& f, char* out);
