// The 180-byte user record of USER.BBS and LASTUSER.BBS: field offsets and access
// byte by byte, little-endian, so the code is right on any host.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Bytes in one user record; never changed.
constexpr uint16_t record_size = 180;

namespace field {
constexpr size_t name = 0, name_size = 36;
constexpr size_t city = 36, city_size = 36;
constexpr size_t password = 112, password_size = 16;
constexpr size_t calls = 128;
constexpr size_t help_level = 130;
constexpr size_t tabs = 132;
constexpr size_t nulls = 134;
constexpr size_t message_area = 136;
constexpr size_t user_flags = 138;
constexpr size_t privilege = 140;
constexpr size_t last_on = 142, last_on_size = 20;
constexpr size_t time_online = 162;
constexpr size_t baud = 164;
constexpr size_t uploaded = 166;
constexpr size_t downloaded = 168;
constexpr size_t dl_limit = 170;
constexpr size_t file_area = 172;
constexpr size_t width = 174;
constexpr size_t length = 175;
constexpr size_t credit = 176;
constexpr size_t debit = 178;
}  // namespace field

// The deletion mark lives in the last five bytes of the city: a NUL at
// deletion_cut ends the city text there, and "DEL" with its NUL stands at
// deletion_mark. A city of 35 characters that ends in "DEL" bears the mark too.
constexpr size_t deletion_cut = 67;
constexpr size_t deletion_mark = 68;
constexpr char deletion_text[4] = "DEL";

// Bits of user_flags.
constexpr uint16_t opus_more = 0x8000;
constexpr uint16_t opus_graphics = 0x4000;
constexpr uint16_t opus_screen_clear = 0x1000;
constexpr uint16_t fido_more = 0x0001;

uint16_t get_u16(const unsigned char* rec, size_t offset);
int16_t get_s16(const unsigned char* rec, size_t offset);
void put_u16(unsigned char* rec, size_t offset, uint16_t value);

// Stores text in a text field: the field is zeroed first and the text copied with
// its NUL, cut to size - 1 characters.
void put_text(unsigned char* rec, size_t offset, size_t size, const char* text);

bool is_deleted(const unsigned char* rec);
void mark_deleted(unsigned char* rec);
void unmark_deleted(unsigned char* rec);

// The month names of the date at the start of last_on, January first: the
// editor writes them, the old-users scan reads them.
extern const char month_names[12][4];

// The name tables: 7 slots of 9 characters, 3 slots of 7. Slot s stands for the
// privilege code s * 2 - 2 (-2 to 10) and the help level s * 2 + 2 (2 to 6).
constexpr int privilege_slots = 7, help_slots = 3;
extern const char privilege_names[privilege_slots][10];
extern const char help_names[help_slots][8];
constexpr int16_t privilege_of_slot(int slot) { return static_cast<int16_t>(slot * 2 - 2); }
constexpr int16_t help_level_of_slot(int slot) { return static_cast<int16_t>(slot * 2 + 2); }
// The name shown for a code: its slot's entry, by a division truncating towards
// zero, so an odd code from -3 to 11 (2 to 7) shows a neighbour's name; outside
// those, a fixed-width text of its own (9 and 7 characters).
const char* privilege_name(int16_t privilege);
const char* help_name(int16_t help_level);
// Whether a code is one of the table's own (an even code from -2 to 10, from 2
// to 6), and not one that only borrows a name.
bool privilege_in_table(int16_t privilege);
bool help_level_in_table(int16_t help_level);
// The code of a privilege name, A-Z in either case, without the table's padding.
std::optional<int16_t> privilege_of_name(std::string_view name);
