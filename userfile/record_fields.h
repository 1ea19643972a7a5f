// The fields of the user record by name: the one description of the layout that
// exports, imports and listings read and write fields through, with the label
// and the way the editor shows each one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// In record order; the bytes 72..111 belong to no field.
extern const record_field record_fields[];
extern const size_t record_field_count;

// The field of that name, or nullptr.
const record_field* find_record_field(std::string_view name);

// The bits of user_flags that the editor shows, each with its label; a mask of 0
// means the layout has no such bit.
struct record_flag {
    const char* name;  // as the editor's layout names it
    const char* label;
    uint16_t opus_mask, fido_mask;
};
extern const record_flag record_flags[3];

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
