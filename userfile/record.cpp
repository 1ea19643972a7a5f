// The user record's fields and its deletion mark.
#include "record.h"

#include <algorithm>
#include <cstring>

#include "text/text.h"

// Reads and writes fields in a caller's raw record, and maps privilege and help codes to table
// slots. Numbers are moved a byte at a time, so an offset needs no alignment, and no accessor
// checks its offset against the record's size. The name lookups and the in-table tests share one
// slot function per table; the tests then turn the slot back into a code.
uint16_t get_u16(const unsigned char* rec, size_t offset) {
    return static_cast<uint16_t>(rec[offset] | (rec[offset + 1] << 8));
}

int16_t get_s16(const unsigned char* rec, size_t offset) {
    // The bytes FE FF read as 0xFFFE and so come out as -2.
    return static_cast<int16_t>(get_u16(rec, offset));
}

void put_u16(unsigned char* rec, size_t offset, uint16_t value) {
    rec[offset] = static_cast<unsigned char>(value & 0xFF);
    rec[offset + 1] = static_cast<unsigned char>(value >> 8);
}

void put_text(unsigned char* rec, size_t offset, size_t size, const char* text) {
    std::memset(rec + offset, 0, size);
    // Stopping at i + 1 < size leaves the field's last byte zero, and a size of 0 copies nothing.
    for (size_t i = 0; i + 1 < size && text[i] != '\0'; ++i) rec[offset + i] = static_cast<unsigned char>(text[i]);
}

bool is_deleted(const unsigned char* rec) {
    // The NUL is compared too, so "DELT" at this place is no mark.
    return std::memcmp(rec + deletion_mark, deletion_text, sizeof deletion_text) == 0;
}

void mark_deleted(unsigned char* rec) {
    rec[deletion_cut] = 0;
    std::memcpy(rec + deletion_mark, deletion_text, sizeof deletion_text);
}

void unmark_deleted(unsigned char* rec) {
    // Clears bytes 67 to 71; city characters that the mark overwrote do not come back.
    std::memset(rec + deletion_cut, 0, field::city + field::city_size - deletion_cut);
}

const char month_names[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char privilege_names[privilege_slots][10] = {
    "Twit     ", "Disgrace ", "Normal   ", "Privel   ", "Extra    ", "AsstSysop", "Sysop    ",
};
const char help_names[help_slots][8] = {"EXPERT ", "REGULAR", "NOVICE "};

namespace {

// The slot whose name a code shows, or -1 for a code the tables name no entry
// for: the shown name and the table's verdict both come from here.
int privilege_slot(int16_t privilege) {
    // Code -3 gives -1 / 2 = 0 and 11 gives 13 / 2 = 6, the last slot; 12 would give 7, past the
    // table.
    if (privilege < -3 || privilege > 11) return -1;
    return (privilege + 2) / 2;
}

int help_slot(int16_t help_level) {
    if (help_level < 2 || help_level > 7) return -1;
    return help_level / 2 - 1;
}

}  // namespace

// Codes outside the tables are shown as a fixed-width "unknown" text rather than
// reading past the table.
const char* privilege_name(int16_t privilege) {
    int slot = privilege_slot(privilege);
    return slot < 0 ? "Unknown  " : privilege_names[slot];
}

const char* help_name(int16_t help_level) {
    int slot = help_slot(help_level);
    return slot < 0 ? "Unknown" : help_names[slot];
}

bool privilege_in_table(int16_t privilege) {
    int slot = privilege_slot(privilege);
    // Code 3 falls in slot 2, whose own code is 2, so it is not in the table.
    return slot >= 0 && privilege_of_slot(slot) == privilege;
}

bool help_level_in_table(int16_t help_level) {
    int slot = help_slot(help_level);
    return slot >= 0 && help_level_of_slot(slot) == help_level;
}

std::optional<int16_t> privilege_of_name(std::string_view name) {
    for (int slot = 0; slot < privilege_slots; ++slot) {
        std::string_view entry = privilege_names[slot];
        while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
        if (ascii_equal_folded(entry, name)) return privilege_of_slot(slot);
    }
    return std::nullopt;
}
