// The record diff: matches as diff(1) makes them (checked against a plain
// table LCS on random files), changed records paired where natural, and the
// field-by-field account of one changed record.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "userfile/record.h"
#include "userfile/record_diff.h"

namespace {

using file = std::vector<unsigned char>;

// A file of records named by letters: "abc" is three records named a, b, c.
// An upper-case letter is its lower-case record with other calls: the same
// name, another record.
file records_named(const std::string& names) {
    file f(names.size() * record_size, 0);
    for (size_t i = 0; i < names.size(); ++i) {
        unsigned char* rec = f.data() + i * record_size;
        char name[2] = {static_cast<char>(std::tolower(names[i])), 0};
        put_text(rec, field::name, field::name_size, name);
        put_u16(rec, field::calls, std::isupper(static_cast<unsigned char>(names[i])) ? 2 : 1);
    }
    return f;
}

records_diff diff_of(const file& a, const file& b, uint64_t budget = 0) {
    return diff_records(a.data(), a.size() / record_size, b.data(), b.size() / record_size, budget);
}

// The changes as a line: -i removed, +j added, iMj changed.
std::string script(const records_diff& d) {
    std::string s;
    for (const record_change& c : d.changes) {
        if (!s.empty()) s += ' ';
        switch (c.kind) {
        case record_change_kind::removed: s += "-" + std::to_string(c.old_number); break;
        case record_change_kind::added: s += "+" + std::to_string(c.new_number); break;
        case record_change_kind::changed: s += std::to_string(c.old_number) + "M" + std::to_string(c.new_number); break;
        }
    }
    return s;
}

size_t table_lcs(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> t(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j)
            t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
    return t[a.size()][b.size()];
}

// Every record of both files is told exactly once, in order, and the records
// not told are the same in both, in order: a true account of the two files.
void expect_sound(const std::string& a, const std::string& b, const records_diff& d) {
    std::vector<int> old_told(a.size(), 0), new_told(b.size(), 0);
    size_t last_old = 0, last_new = 0;
    for (const record_change& c : d.changes) {
        if (c.old_number != no_record) {
            ASSERT_LT(c.old_number, a.size());
            EXPECT_GE(c.old_number, last_old);
            last_old = c.old_number + 1;
            ++old_told[c.old_number];
        }
        if (c.new_number != no_record) {
            ASSERT_LT(c.new_number, b.size());
            EXPECT_GE(c.new_number, last_new);
            last_new = c.new_number + 1;
            ++new_told[c.new_number];
        }
    }
    std::string old_rest, new_rest;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_LE(old_told[i], 1);
        if (old_told[i] == 0) old_rest += a[i];
    }
    for (size_t j = 0; j < b.size(); ++j) {
        EXPECT_LE(new_told[j], 1);
        if (new_told[j] == 0) new_rest += b[j];
    }
    EXPECT_EQ(old_rest, new_rest);
    EXPECT_EQ(old_rest.size(), d.same);
}

TEST(RecordDiff, CasesAsDiffWouldShowThem) {
    struct {
        const char* old_names;
        const char* new_names;
        const char* expected;
    } cases[] = {
        {"abcdef", "abcdef", ""},
        {"", "", ""},
        {"", "ab", "+0 +1"},
        {"ab", "", "-0 -1"},
        // A purge: only the removed records, nothing after them as changed.
        {"abcdefgh", "abdfh", "-2 -4 -6"},
        {"abcdef", "bcdef", "-0"},
        {"abcdef", "abcde", "-5"},
        // An import that changed fields: changed records, in place.
        {"abcdef", "aBcdEf", "1M1 4M4"},
        {"abcdef", "ABCDEF", "0M0 1M1 2M2 3M3 4M4 5M5"},
        // Appended and inserted records.
        {"abc", "abcxy", "+3 +4"},
        {"abc", "axbc", "+1"},
        // Unequal runs pair the records that keep their name, in order.
        {"abcd", "aCd", "-1 2M1"},
        {"abcd", "axCd", "1M1 2M2"},
        {"abcd", "axyzd", "-1 -2 +1 +2 +3"},
        {"abd", "axBd", "+1 1M2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.old_names) + " -> " + c.new_names);
        records_diff d = diff_of(records_named(c.old_names), records_named(c.new_names));
        EXPECT_FALSE(d.cut_short);
        expect_sound(c.old_names, c.new_names, d);
        EXPECT_EQ(script(d), c.expected);
    }
}

// The same count of matched records as the plain table, on files of few
// distinct records (many repeats: the hard case for the search).
TEST(RecordDiff, MatchesAsManyRecordsAsTheLongestCommonSubsequence) {
    std::mt19937 random(23);
    for (int round = 0; round < 400; ++round) {
        auto make = [&](size_t n, int letters) {
            std::string s;
            for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + random() % letters);
            return s;
        };
        int letters = 1 + static_cast<int>(random() % 6);
        std::string a = make(random() % 40, letters);
        std::string b = random() % 2 ? make(random() % 40, letters) : a;
        // Some edits of a, as a purge or an import makes them.
        if (b == a)
            for (int e = random() % 5; e > 0 && !b.empty(); --e) {
                size_t at = random() % b.size();
                if (random() % 2) b.erase(at, 1);
                else b.insert(at, 1, static_cast<char>('a' + random() % 8));
            }
        SCOPED_TRACE(a + " -> " + b);
        records_diff d = diff_of(records_named(a), records_named(b));
        expect_sound(a, b, d);
        EXPECT_EQ(d.same, table_lcs(a, b));
    }
}

// A search out of budget still gives a true account, only a longer one.
TEST(RecordDiff, ASearchOutOfBudgetStaysTrue) {
    std::string a = "abcdefghijklmnopqrst", b(a.rbegin(), a.rend());
    records_diff full = diff_of(records_named(a), records_named(b));
    EXPECT_FALSE(full.cut_short);
    EXPECT_EQ(full.same, 1u);
    records_diff cut = diff_of(records_named(a), records_named(b), 3);
    EXPECT_TRUE(cut.cut_short);
    expect_sound(a, b, cut);
}

// ---- One changed record ----
TEST(RecordDiff, ComparesFieldByFieldWithHiddenAndLooseBytes) {
    unsigned char a[record_size] = {}, b[record_size] = {};
    put_text(a, field::name, field::name_size, "Ann Smith");
    std::copy(a, a + record_size, b);
    put_u16(b, field::calls, 7);
    b[field::password + 5] = 0x55;  // behind the empty password's NUL
    b[80] = 1;
    b[81] = 2;
    b[100] = 3;
    record_difference d = compare_records(a, b);
    ASSERT_EQ(d.fields.size(), 1u);
    EXPECT_STREQ(d.fields[0]->name, "calls");
    EXPECT_FALSE(d.deleted);
    ASSERT_EQ(d.hidden.size(), 1u);
    EXPECT_STREQ(d.hidden[0].field->name, "password");
    EXPECT_EQ(d.hidden[0].run.offset, field::password + 5);
    EXPECT_EQ(d.hidden[0].run.length, 1u);
    ASSERT_EQ(d.loose.size(), 2u);
    EXPECT_EQ(d.loose[0].offset, 80u);
    EXPECT_EQ(d.loose[0].length, 2u);
    EXPECT_EQ(d.loose[1].offset, 100u);

    // A text that differs is the field, whatever lies behind it.
    std::copy(a, a + record_size, b);
    put_text(b, field::name, field::name_size, "Ann Smyth");
    b[field::name + 20] = 9;
    d = compare_records(a, b);
    ASSERT_EQ(d.fields.size(), 1u);
    EXPECT_STREQ(d.fields[0]->name, "name");
    EXPECT_TRUE(d.hidden.empty());
}

TEST(RecordDiff, TheDeletionMarkIsToldOnce) {
    unsigned char a[record_size] = {}, b[record_size];
    put_text(a, field::city, field::city_size, "Dayton, OH");
    std::copy(a, a + record_size, b);
    mark_deleted(b);
    record_difference d = compare_records(a, b);
    EXPECT_TRUE(d.deleted);
    EXPECT_TRUE(d.fields.empty());
    EXPECT_TRUE(d.hidden.empty());
    EXPECT_TRUE(d.loose.empty());

    // A city of 35 characters is cut by the mark: that is a change of the city.
    put_text(a, field::city, field::city_size, "Bakersfield, California, United Sta");
    std::copy(a, a + record_size, b);
    mark_deleted(b);
    d = compare_records(a, b);
    EXPECT_TRUE(d.deleted);
    ASSERT_EQ(d.fields.size(), 1u);
    EXPECT_STREQ(d.fields[0]->name, "city");
}

}  // namespace
