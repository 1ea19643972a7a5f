// The user record's fields and its deletion mark.
#include "record.h"

#include <cstring>

uint16_t get_u16(const unsigned char* rec, size_t offset) {
    return static_cast<uint16_t>(rec[offset] | (rec[offset + 1] << 8));
}

int16_t get_s16(const unsigned char* rec, size_t offset) {
    return static_cast<int16_t>(get_u16(rec, offset));
}

void put_u16(unsigned char* rec, size_t offset, uint16_t value) {
    rec[offset] = static_cast<unsigned char>(value & 0xFF);
    rec[offset + 1] = static_cast<unsigned char>(value >> 8);
}

void put_text(unsigned char* rec, size_t offset, size_t size, const char* text) {
    std::memset(rec + offset, 0, size);
    for (size_t i = 0; i + 1 < size && text[i] != '\0'; ++i) rec[offset + i] = static_cast<unsigned char>(text[i]);
}

bool is_deleted(const unsigned char* rec) {
    return std::memcmp(rec + deletion_mark, deletion_text, sizeof deletion_text) == 0;
}

void mark_deleted(unsigned char* rec) {
    rec[deletion_cut] = 0;
    std::memcpy(rec + deletion_mark, deletion_text, sizeof deletion_text);
}

void unmark_deleted(unsigned char* rec) {
    std::memset(rec + deletion_cut, 0, field::city + field::city_size - deletion_cut);
}

const char month_names[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char privilege_names[7][10] = {
    "Twit     ", "Disgrace ", "Normal   ", "Privel   ", "Extra    ", "AsstSysop", "Sysop    ",
};
const char help_names[3][8] = {"EXPERT ", "REGULAR", "NOVICE "};

// Codes outside the tables are shown as a fixed-width "unknown" text rather than
// reading past the table.
const char* privilege_name(int16_t privilege) {
    int slot = (privilege + 2) / 2;
    if (privilege < -3 || privilege > 11 || slot < 0 || slot > 6) return "Unknown  ";
    return privilege_names[slot];
}

const char* help_name(int16_t help_level) {
    int slot = help_level / 2 - 1;
    if (help_level < 2 || help_level > 7 || slot < 0 || slot > 2) return "Unknown";
    return help_names[slot];
}
