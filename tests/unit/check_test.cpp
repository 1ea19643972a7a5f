// The check's rules on small files of named fields.
#include "userfile/check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "userfile/old_users.h"
#include "userfile/record.h"

namespace {

// A sound record: nothing in it is for the check to find.
std::vector<unsigned char> user_record(const char* name) {
    // Bytes that are not set below stay zero. Each case changes one copy of this record, so
    // whatever the check found here would turn up in every expected list.
    std::vector<unsigned char> r(record_size, 0);
    put_text(r.data(), field::name, field::name_size, name);
    put_text(r.data(), field::city, field::city_size, "Kent, OH");
    put_text(r.data(), field::password, field::password_size, "secret");
    // This date must lie before the fixed today of 1 March 2026, or the future-date rule would
    // report it.
    put_text(r.data(), field::last_on, field::last_on_size, "03 Jan 26  02:05:09p");
    put_u16(r.data(), field::privilege, 2);
    put_u16(r.data(), field::help_level, 4);
    // Width and length need a value other than 0, because the check reports a zero in either.
    r[field::width] = 80;
    r[field::length] = 24;
    return r;
}

// The check's today: 1 Mar 2026.
last_call_pass on_1_march_2026() { return {day_number(3, 1, 2026), 3}; }

std::vector<std::string> findings_of(const std::vector<unsigned char>& file) {
    std::vector<std::string> out;
    // Record number and message are joined into one string, so a single comparison covers the
    // text, the record it belongs to and the order of the findings.
    for (const check_finding& f : check_user_file(file.data(), file.size(), on_1_march_2026()).findings)
        out.push_back("record " + std::to_string(f.record) + ": " + f.what);
    return out;
}

// Every byte of the field is overwritten, the last one included, which leaves no room for a
// terminator.
void fill(unsigned char* rec, size_t offset, size_t size, char c) { std::memset(rec + offset, c, size); }

}  // namespace

TEST(Check, EachRuleOnTheSecondRecord) {
    // The expected lists are exact: an extra finding fails a case as much as a missing one. Some
    // cases sit on an edge: 01 Mar 26 is today and passes, while 02 Mar 26 is reported. Codes are
    // read as signed, so -3, stored as 65533, is reported as -3 again. The literal "some\x01"
    // "day" is split because d and a are hex digits and would otherwise join the escape; the
    // control byte is expected as a dot in the message.
    struct {
        const char* label;
        // Receives the bytes of the second record only and changes them in place.
        std::function<void(unsigned char*)> change;
        std::vector<std::string> found;
    } cases[] = {
        {"sound", [](unsigned char*) {}, {}},
        {"name fills its field", [](unsigned char* r) { fill(r, field::name, field::name_size, 'x'); },
         {"record 1: name: no terminator inside its 36 bytes"}},
        {"city fills its field", [](unsigned char* r) { fill(r, field::city, field::city_size, 'y'); },
         {"record 1: city: no terminator inside its 36 bytes"}},
        {"password fills its field", [](unsigned char* r) { fill(r, field::password, field::password_size, 'z'); },
         {"record 1: password: no terminator inside its 16 bytes"}},
        {"odd privilege", [](unsigned char* r) { put_u16(r, field::privilege, 3); },
         {"record 1: privilege: code 3 is not in the table (the editor shows \"Normal\")"}},
        {"privilege below the table", [](unsigned char* r) { put_u16(r, field::privilege, static_cast<uint16_t>(-3)); },
         {"record 1: privilege: code -3 is not in the table (the editor shows \"Twit\")"}},
        {"privilege above the table", [](unsigned char* r) { put_u16(r, field::privilege, 12); },
         {"record 1: privilege: code 12 is not in the table (the editor shows \"Unknown\")"}},
        {"top privilege", [](unsigned char* r) { put_u16(r, field::privilege, 10); }, {}},
        {"odd help level", [](unsigned char* r) { put_u16(r, field::help_level, 7); },
         {"record 1: help_level: code 7 is not in the table (the editor shows \"NOVICE\")"}},
        {"help level 0", [](unsigned char* r) { put_u16(r, field::help_level, 0); },
         {"record 1: help_level: code 0 is not in the table (the editor shows \"Unknown\")"}},
        {"no date", [](unsigned char* r) { put_text(r, field::last_on, field::last_on_size, "some\x01" "day"); },
         {"record 1: last_on: \"some.day\" holds no date the old-users scan can read (dd Mmm yy)"}},
        {"a date after today", [](unsigned char* r) { put_text(r, field::last_on, field::last_on_size, "02 Mar 26"); },
         {"record 1: last_on: \"02 Mar 26\" lies in the future (2026-03-02)"}},
        {"today", [](unsigned char* r) { put_text(r, field::last_on, field::last_on_size, "01 Mar 26"); }, {}},
        {"width and length 0",
         [](unsigned char* r) {
             // Both are zeroed in one case, which shows that one finding does not hide the other
             // and that width comes before length.
             r[field::width] = 0;
             r[field::length] = 0;
         },
         {"record 1: width: 0", "record 1: length: 0"}},
        {"the first record's name in capitals", [](unsigned char* r) { put_text(r, field::name, field::name_size, "ANN SMITH"); },
         {"record 1: name: \"ANN SMITH\" is also the name of record 0"}},
        {"the same name, marked deleted",
         [](unsigned char* r) {
             // The same name as record 0, which would be reported without the deletion mark, as
             // the case in capitals shows.
             put_text(r, field::name, field::name_size, "Ann Smith");
             mark_deleted(r);
         },
         {}},
        {"a name alike but for an accent", [](unsigned char* r) { put_text(r, field::name, field::name_size, "\x8e" "nn Smith"); },
         {}},
        {"rules in their order",
         [](unsigned char* r) {
             // The fields are spoiled in the reverse of the expected order, length first and name
             // last, so the order of the findings can only come from the check.
             r[field::length] = 0;
             put_u16(r, field::privilege, 1);
             fill(r, field::name, field::name_size, 'x');
         },
         {"record 1: name: no terminator inside its 36 bytes",
          "record 1: privilege: code 1 is not in the table (the editor shows \"Disgrace\")", "record 1: length: 0"}},
    };
    // Both records are built anew for each case, so that no change carries over into the next one.
    for (auto& c : cases) {
        std::vector<unsigned char> file = user_record("Ann Smith");
        std::vector<unsigned char> second = user_record("Bob Jones");
        // The change has to come before the insert, which copies the bytes into file; a later
        // change to second would not reach the check.
        c.change(second.data());
        file.insert(file.end(), second.begin(), second.end());
        EXPECT_EQ(findings_of(file), c.found) << c.label;
    }
}

TEST(Check, CountsPartialRecordAndTooManyRecords) {
    std::vector<unsigned char> file = user_record("Ann Smith");
    std::vector<unsigned char> gone = user_record("Bob Jones");
    // Marked deleted both for the count below and because this record is repeated many times
    // further down, where equal names would otherwise be reported.
    mark_deleted(gone.data());
    file.insert(file.end(), gone.begin(), gone.end());
    // Ten bytes are less than a record, so they do not add to the count of 2, yet the finding
    // names them as record 2, the number that would come next.
    file.insert(file.end(), 10, 'p');
    check_report r = check_user_file(file.data(), file.size(), on_1_march_2026());
    EXPECT_EQ(r.records, 2u);
    EXPECT_EQ(r.deleted, 1u);
    EXPECT_EQ(findings_of(file), std::vector<std::string>{"record 2: a partial record of 10 bytes at the end of the file"});

    // Records the editor's 16-bit numbers cannot reach: named once, at the first of them.
    std::vector<unsigned char> many;
    // Reserving the full size first spares the vector from growing and copying itself again and
    // again; the product is worked out in size_t.
    many.reserve(65536 * size_t{record_size});
    // 65536 records carry the numbers 0 to 65535. Only the last is out of reach, so the finding
    // names record 65535 while its text gives the total of 65536.
    for (uint32_t i = 0; i < 65536; ++i) many.insert(many.end(), gone.begin(), gone.end());
    EXPECT_EQ(findings_of(many),
              std::vector<std::string>{"record 65535: the file holds 65536 records; the editor and the BBS count "
                                       "records in 16 bits and cannot reach those from here on"});
    // A file of no bytes holds neither a record nor a partial one, so nothing is reported.
    EXPECT_TRUE(findings_of({}).empty());
}
