// What the import finds changed in the file since the export, from the numbers
// and raw bytes an input carries.
#include "userfile/import.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A record whose first byte tells it apart.
std::vector<unsigned char> file_of(const std::vector<unsigned char>& firsts) {
    std::vector<unsigned char> file(firsts.size() * record_size, 0);
    for (size_t i = 0; i < firsts.size(); ++i) file[i * record_size] = firsts[i];
    return file;
}

struct given {
    std::optional<uint32_t> number;
    std::optional<unsigned char> raw_first;  // none: no raw
};

std::string changes_text(const std::vector<given>& input, const std::vector<unsigned char>& now) {
    import_result in;
    for (const given& g : input) {
        record_origin o;
        o.number = g.number;
        o.has_raw = g.raw_first.has_value();
        if (g.raw_first) o.raw[0] = *g.raw_first;
        in.origins.push_back(o);
    }
    std::vector<unsigned char> file = file_of(now);
    std::string out;
    for (const change_since_export& c : changes_since_export(in, file.data(), now.size())) {
        const char* what[] = {"changed", "gone", "added", "uncompared", "taken"};
        out += std::to_string(c.number) + " " + what[c.what];
        if (c.what != change_since_export::added) out += " by " + std::to_string(c.input_record);
        out += ";";
    }
    return out;
}

TEST(Import, ChangesSinceTheExport) {
    struct {
        const char* what;
        std::vector<given> input;
        std::vector<unsigned char> now;
        std::string changes;
    } cases[] = {
        {"as exported", {{0, 'a'}, {1, 'b'}}, {'a', 'b'}, ""},
        {"one changed", {{0, 'a'}, {1, 'b'}}, {'a', 'B'}, "1 changed by 1;"},
        {"one added", {{0, 'a'}, {1, 'b'}}, {'a', 'b', 'c'}, "2 added;"},
        {"purged since", {{0, 'a'}, {1, 'b'}, {2, 'c'}}, {'a', 'c'}, "1 changed by 1;2 gone by 2;"},
        {"left out in the middle", {{0, 'a'}, {2, 'c'}}, {'a', 'b', 'c'}, ""},
        {"left out at the end", {{0, 'a'}}, {'a', 'b'}, "1 added;"},
        {"in another order, twice", {{1, 'b'}, {0, 'X'}, {1, 'b'}, {0, 'X'}}, {'a', 'b'}, "0 changed by 1;"},
        // A number without raw cannot be compared with the record the file holds.
        {"numbers without raw", {{0, {}}, {1, {}}}, {'a', 'b', 'c'}, "0 uncompared by 0;1 uncompared by 1;2 added;"},
        {"numbers without raw past the file", {{5, {}}}, {'a'}, ""},
        // A new row numbered past the export's end takes a record the BBS added.
        {"a new number the file took meanwhile", {{0, 'a'}, {1, 'b'}, {2, {}}}, {'a', 'b', 'c'}, "2 taken by 2;"},
        {"a new number the file has not", {{0, 'a'}, {1, 'b'}, {2, {}}}, {'a', 'b'}, ""},
        {"taken, and one more added", {{0, 'a'}, {1, {}}}, {'a', 'b', 'c'}, "1 taken by 1;2 added;"},
        {"without raw inside the export", {{0, {}}, {1, 'b'}}, {'a', 'b'}, "0 uncompared by 0;"},
        {"raw without number", {{{}, 'Z'}}, {'a', 'b'}, ""},
        {"nothing numbered", {{{}, {}}}, {'a', 'b'}, ""},
        {"an empty file now", {{0, 'a'}}, {}, "0 gone by 0;"},
        {"a number far beyond", {{4000000000u, 'a'}}, {'a'}, "4000000000 gone by 0;"},
        {"no record at all", {}, {'a', 'b'}, "0 added;1 added;"},
        {"no record, an empty file", {}, {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(changes_text(c.input, c.now), c.changes) << c.what;
}

}  // namespace
