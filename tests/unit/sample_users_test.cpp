// The sample user file of talvorin-sample: the records it promises (one deleted,
// one long gone, one with a 35-character name, distinct names at any size) and
// the last_on stamps it writes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "tools/sample_users.h"

namespace {

// The length stops at the first NUL or at 36 bytes, so a name field with no NUL does not run on
// into the fields behind it.
std::string name_of(const unsigned char* rec) {
    return std::string(reinterpret_cast<const char*>(rec), strnlen(reinterpret_cast<const char*>(rec), 36));
}

// Takes the field at its full fixed size, since a 20-character stamp leaves no room for a NUL.
// Zero bytes in a shorter text stay in the string and make stamp_shaped fail.
std::string last_on_of(const unsigned char* rec) {
    return std::string(reinterpret_cast<const char*>(rec + field::last_on), field::last_on_size);
}

// The date at the start of a last_on text, with the two-digit year taken as 20yy.
sample::date date_in(const std::string& last_on) {
    // The place of a month's name divided by 3 gives its number from 0: "Apr" stands at 9, so 9 /
    // 3 + 1 = 4. The text must have the shape of a stamp, because std::stoi throws where it finds
    // no digits.
    static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    int month = static_cast<int>(months.find(last_on.substr(3, 3)) / 3) + 1;
    return {2000 + std::stoi(last_on.substr(7, 2)), month, std::stoi(last_on.substr(0, 2))};
}

// The size is tested first, so the indexes up to 19 behind it are in range. Only the shape counts
// here: the letters of the month and the ranges of the numbers are not looked at.
bool stamp_shaped(const std::string& s) {
    auto digits = [&](size_t at) { return std::isdigit(static_cast<unsigned char>(s[at])) && std::isdigit(static_cast<unsigned char>(s[at + 1])); };
    return s.size() == 20 && digits(0) && s[2] == ' ' && s[6] == ' ' && digits(7) && s.substr(9, 2) == "  " &&
           digits(11) && s[13] == ':' && digits(14) && s[16] == ':' && digits(17) && (s[19] == 'a' || s[19] == 'p');
}

TEST(SampleUsers, StampsAndDayCountsByTable) {
    struct stamp_case {
        sample::date d;
        int h, m, s;
        const char* want;
    } cases[] = {
        {{2026, 12, 14}, 19, 45, 12, "14 Dec 26  07:45:12p"},
        {{1987, 1, 3}, 14, 5, 9, "03 Jan 87  02:05:09p"},
        {{2009, 7, 9}, 12, 30, 0, "09 Jul 09  12:30:00p"},
        {{2000, 2, 29}, 0, 15, 0, "29 Feb 00  00:15:00a"},
        {{1999, 12, 31}, 23, 59, 59, "31 Dec 99  11:59:59p"},
    };
    // The hour runs on a 12-hour clock with one exception: noon shows as 12 with p, but midnight
    // keeps 00 with a. So 19:45:12 gives 07:45:12p and 0:15:00 gives 00:15:00a.
    for (const stamp_case& c : cases) {
        char text[21];
        sample::last_on_text(c.d, c.h, c.m, c.s, text);
        EXPECT_STREQ(text, c.want);
    }

    struct day_case {
        sample::date d;
        int64_t days;
    } days[] = {
        {{1970, 1, 1}, 0}, {{1969, 12, 31}, -1}, {{2000, 3, 1}, 11017}, {{2024, 2, 29}, 19782}, {{2026, 12, 22}, 20809},
    };
    for (const day_case& c : days) {
        EXPECT_EQ(sample::days_from_civil(c.d), c.days) << c.d.year << "-" << c.d.month << "-" << c.d.day;
        sample::date back = sample::civil_from_days(c.days);
        // Each date is packed into one number, 29 February 2024 into 20240229, so one comparison
        // covers year, month and day on the way back.
        EXPECT_EQ(back.year * 10000 + back.month * 100 + back.day, c.d.year * 10000 + c.d.month * 100 + c.d.day);
    }
}

TEST(SampleUsers, TheDozenHasItsPromisedUsers) {
    const sample::date today{2024, 3, 1};  // the day after a leap day
    std::vector<unsigned char> file = sample::make_file(sample::user_count, today);
    ASSERT_EQ(file.size(), 12u * record_size);

    int deleted = 0, long_names = 0, long_gone = 0;
    std::set<std::string> names;
    for (int i = 0; i < 12; ++i) {
        const unsigned char* rec = file.data() + i * record_size;
        std::string name = name_of(rec);
        EXPECT_LE(name.size(), 35u) << name;
        EXPECT_FALSE(name.empty());
        names.insert(name);
        if (is_deleted(rec)) ++deleted;
        if (name.size() == 35) ++long_names;

        std::string last_on = last_on_of(rec);
        EXPECT_TRUE(stamp_shaped(last_on)) << name << ": «" << last_on << "»";
        // Both dates become day numbers before the subtraction, so month ends and the leap day
        // count correctly: with today at 1 March 2024, "29 Feb 24" has age 1.
        int64_t age = sample::days_from_civil(today) - sample::days_from_civil(date_in(last_on));
        EXPECT_EQ(age, sample::users[i].days_ago) << name << ": «" << last_on << "»";
        // The two branches leave a gap: no user may have an age from 365 to 1825 days, so none
        // sits near a limit of a year or of five.
        if (age > 5 * 365) {
            ++long_gone;
        } else {
            EXPECT_LT(age, 365) << name;
        }
    }
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(long_names, 1);
    EXPECT_EQ(long_gone, 1);
    EXPECT_EQ(names.size(), 12u);
}

TEST(SampleUsers, LargeFilesRepeatTheDozenWithDistinctNames) {
    const sample::date today{2026, 12, 22};
    std::vector<unsigned char> file = sample::make_file(65535, today);
    ASSERT_EQ(file.size(), 65535u * record_size);

    std::set<std::string> names;
    // 65535 is 5461 rounds of twelve and 3 records more, so the last round is cut short. The
    // assertions stop at the first bad record instead of reporting thousands.
    for (size_t i = 0; i < 65535; ++i) {
        const unsigned char* rec = file.data() + i * record_size;
        std::string name = name_of(rec);
        ASSERT_LE(name.size(), 35u) << "record " << i;
        names.insert(name);
        // Each repeat keeps the character of its model: deleted stays deleted,
        // the long name stays 35 characters long.
        const sample::user& model = sample::users[i % 12];
        ASSERT_EQ(is_deleted(rec), model.deleted) << "record " << i;
        if (std::strlen(model.name) == 35) {
            ASSERT_EQ(name.size(), 35u) << name;
        }
        ASSERT_TRUE(stamp_shaped(last_on_of(rec))) << "record " << i;
    }
    // A set drops duplicates, so this count is reached only if no two records share a name.
    EXPECT_EQ(names.size(), 65535u);
    EXPECT_TRUE(sample::make_file(0, today).empty());
}

TEST(SampleUsers, LastUserIsOneOfTheFileWithMinutesAndSpeed) {
    const sample::date today{2026, 12, 22};
    std::vector<unsigned char> file = sample::make_file(sample::user_count, today);
    std::vector<unsigned char> last = sample::make_last_user(today);
    ASSERT_EQ(last.size(), 180u);

    const unsigned char* same = nullptr;
    for (int i = 0; i < 12; ++i)
        if (name_of(file.data() + i * record_size) == name_of(last.data())) same = file.data() + i * record_size;
    // The city comparison below reads through this pointer, so the test has to stop here when no
    // record has the last user's name.
    ASSERT_NE(same, nullptr) << name_of(last.data());
    EXPECT_FALSE(is_deleted(last.data()));
    EXPECT_EQ(get_u16(last.data(), field::time_online), sample::caller_minutes_left);
    EXPECT_EQ(get_u16(last.data(), field::baud), sample::caller_baud);
    EXPECT_EQ(std::memcmp(same + field::city, last.data() + field::city, field::city_size), 0);
}

}  // namespace
