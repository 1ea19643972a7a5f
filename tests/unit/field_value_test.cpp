// The values given by name as the command line gives them: the words split at
// their first '=', the mark applied after the fields, names compared with A-Z
// folded and nothing else.
#include "userfile/field_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "userfile/record.h"

namespace {

TEST(FieldValue, AWordIsSplitAtItsFirstEquals) {
    struct {
        const char* arg;
        bool read;
        const char* name;
        const char* value;
    } cases[] = {
        {"city=Leeds", true, "city", "Leeds"},
        {"password=a=b", true, "password", "a=b"},
        {"name=", true, "name", ""},
        {"=5", false, "", ""},
        {"calls", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        std::optional<named_value> v = named_value_of(c.arg);
        ASSERT_EQ(v.has_value(), c.read);
        if (!v) continue;
        EXPECT_EQ(v->name, c.name);
        EXPECT_EQ(v->value, c.value);
    }
}

// deleted=true given before a city that leaves room for the mark: the mark
// goes on last, as in the import, so the order of the words does not matter.
TEST(FieldValue, TheMarkIsSetAfterTheFields) {
    unsigned char rec[record_size] = {};
    put_text(rec, field::city, field::city_size, "Bakersfield, California, USA 93301");
    bool unreadable = false;
    std::optional<value_fault> fault =
        set_named_values({{"deleted", "true"}, {"city", "Bath"}, {"last_on", "15 Jun 26"}}, rec, &unreadable);
    ASSERT_FALSE(fault) << fault->field << ": " << fault->what;
    EXPECT_TRUE(is_deleted(rec));
    EXPECT_STREQ(reinterpret_cast<const char*>(rec + field::city), "Bath");
    EXPECT_FALSE(unreadable);
    EXPECT_EQ(value_shown(rec, "city"), "\"Bath\"");
    EXPECT_EQ(value_shown(rec, "deleted"), "true");

    fault = set_named_values({{"last_on", "garbled"}}, rec, &unreadable);
    EXPECT_FALSE(fault);
    EXPECT_TRUE(unreadable) << "said, for the tool to refuse without --force";
}

TEST(FieldValue, NamesCompareWithOnlyAToZFolded) {
    unsigned char rec[record_size] = {};
    put_text(rec, field::name, field::name_size, "J\x81rgen McDonald");  // ü is 0x81, Ü is 0x9A
    EXPECT_TRUE(same_name_folded(rec, "j\x81RGEN mcdonald"));
    EXPECT_FALSE(same_name_folded(rec, "J\x9Argen McDonald")) << "code page 437 letters only as they are";
    EXPECT_FALSE(same_name_folded(rec, "J\x81rgen McDonal")) << "the whole name";
    EXPECT_FALSE(same_name_folded(rec, "J\x81rgen McDonald ")) << "the whole name";
    EXPECT_FALSE(same_name_folded(rec, "J\x81rgen McDonald[")) << "[ is no letter: 'Z' + 1 is not folded";
    std::memset(rec, 'N', field::name_size);  // a name without its NUL stops at its field
    EXPECT_TRUE(same_name_folded(rec, std::string(field::name_size, 'n')));
}

}  // namespace
