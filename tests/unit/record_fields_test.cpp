// The table of named fields against the record: every byte of the 180 belongs to
// one field, but for the 40 that no field covers.
#include "userfile/record_fields.h"

#include <gtest/gtest.h>

#include <string>

#include "userfile/record.h"

namespace {

TEST(RecordFields, CoverTheRecordOnceButBytes72To111) {
    int owner[record_size];
    // -1 marks a byte that no field has claimed; after that an entry holds the index of the field
    // covering it, which the overlap message uses to name the other field.
    for (int& o : owner) o = -1;
    for (size_t k = 0; k < record_field_count; ++k) {
        const record_field& f = record_fields[k];
        for (size_t b = f.offset; b < f.offset + f.size; ++b) {
            ASSERT_LT(b, size_t{record_size}) << f.name;
            EXPECT_EQ(owner[b], -1) << f.name << " overlaps " << record_fields[owner[b]].name << " at " << b;
            owner[b] = static_cast<int>(k);
        }
        // Offsets must rise strictly, so two fields that start at the same byte fail here as well
        // as in the overlap check.
        if (k > 0) {
            EXPECT_LT(record_fields[k - 1].offset, f.offset) << f.name << " out of record order";
        }
        // The address is compared, not the name, so if two entries shared a name at least one of
        // them would fail.
        EXPECT_EQ(find_record_field(f.name), &f);
    }
    for (int b = 0; b < record_size; ++b) {
        if (b >= 72 && b < 112) {
            EXPECT_EQ(owner[b], -1) << b;
        } else {
            EXPECT_NE(owner[b], -1) << b;
        }
    }
    EXPECT_EQ(find_record_field("nickname"), nullptr);
}

TEST(RecordFields, NumbersKeepTheirSignAndWidth) {
    unsigned char rec[record_size] = {};
    struct {
        const char* name;
        int32_t value, min, max;
        const char* shown;
    } cases[] = {
        {"credit", -5, -32768, 32767, "$ -0.05"},
        {"privilege", -2, -32768, 32767, "Twit     "},
        {"width", 255, 0, 255, "255  "},
        {"calls", 65535, 0, 65535, "65535"},
        {"uploaded", 38, 0, 65535, "38   K"},
        {"tabs", 2, 0, 65535, "ON "},
    };
    // Each number is written and read back through the same field. 65535 in calls must not come
    // back as -1, nor -5 in credit as 65531, which is the same 16 bits read without a sign.
    for (const auto& c : cases) {
        const record_field& f = *find_record_field(c.name);
        set_field_number(rec, f, c.value);
        EXPECT_EQ(field_number(rec, f), c.value) << c.name;
        EXPECT_EQ(field_min(f), c.min) << c.name;
        EXPECT_EQ(field_max(f), c.max) << c.name;
        char text[16];
        format_field(rec, f, text);
        EXPECT_EQ(std::string(text), c.shown) << c.name;
    }
    EXPECT_EQ(rec[175], 0) << "width is one byte; length behind it stays";
}

}  // namespace
