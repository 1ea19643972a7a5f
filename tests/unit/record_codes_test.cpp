// The name tables' verdict on privilege and help codes: the name each code shows
// and whether it is the table's own code, which the editor and the check share.
#include <gtest/gtest.h>

#include <optional>

#include "userfile/record.h"

TEST(RecordCodes, NameAndVerdictOfEachCode) {
    struct { int16_t code; const char* name; bool in_table; } privileges[] = {
        {-32768, "Unknown  ", false}, {-4, "Unknown  ", false}, {-3, "Twit     ", false}, {-2, "Twit     ", true},
        {-1, "Twit     ", false},     {0, "Disgrace ", true},   {1, "Disgrace ", false},  {3, "Normal   ", false},
        {8, "AsstSysop", true},       {9, "AsstSysop", false},  {10, "Sysop    ", true},  {11, "Sysop    ", false},
        {12, "Unknown  ", false},     {32767, "Unknown  ", false},
    };
    for (auto& p : privileges) {
        EXPECT_STREQ(privilege_name(p.code), p.name) << p.code;
        EXPECT_EQ(privilege_in_table(p.code), p.in_table) << p.code;
    }
    struct { int16_t code; const char* name; bool in_table; } helps[] = {
        {1, "Unknown", false}, {2, "EXPERT ", true},  {3, "EXPERT ", false}, {4, "REGULAR", true},
        {6, "NOVICE ", true},  {7, "NOVICE ", false}, {8, "Unknown", false}, {-2, "Unknown", false},
    };
    for (auto& h : helps) {
        EXPECT_STREQ(help_name(h.code), h.name) << h.code;
        EXPECT_EQ(help_level_in_table(h.code), h.in_table) << h.code;
    }
    // Every slot's own code shows the slot's name and is the table's.
    for (int slot = 0; slot < privilege_slots; ++slot) {
        EXPECT_STREQ(privilege_name(privilege_of_slot(slot)), privilege_names[slot]) << slot;
        EXPECT_TRUE(privilege_in_table(privilege_of_slot(slot))) << slot;
    }
    for (int slot = 0; slot < help_slots; ++slot) {
        EXPECT_STREQ(help_name(help_level_of_slot(slot)), help_names[slot]) << slot;
        EXPECT_TRUE(help_level_in_table(help_level_of_slot(slot))) << slot;
    }
}

TEST(RecordCodes, PrivilegeByName) {
    struct { const char* name; std::optional<int16_t> code; } cases[] = {
        {"sysop", 10}, {"SYSOP", 10}, {"AsstSysop", 8}, {"twit", -2}, {"Privel", 4},
        {"Sysop ", std::nullopt}, {"sys", std::nullopt}, {"", std::nullopt}, {"10", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(privilege_of_name(c.name), c.code) << '"' << c.name << '"';
}
