// The caller gets only the cells an update changes. One fixed script of the
// editor's commands goes to a run told to send every update whole and to one
// left to send the changes; each key is answered before the next is sent, so
// the bytes each command costs the caller are exact. The run of changes gets
// at most half for a step to the next or previous record, fewer for every
// other command, and the same for the redraw the sysop asks for; after every
// command both callers see the same screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "tools/sample_users.h"
#include "twin_runs.h"

namespace {

using twin::answer;

enum class rule { at_most_half, fewer, same };

struct step {
    const char* keys;  // sent one byte at a time, each answered before the next
    rule expected;
    const char* shows;  // a text the whole run's caller gets during the step
};

// From record 0 of the sample users, every kind of command that answers, with
// a text the whole update of each shows that the keys did what they should.
const step script[] = {
    {"+", rule::at_most_half, "Ruth Castellano"},
    {"+", rule::at_most_half, "Edgar Moss"},
    {"-", rule::at_most_half, "Ruth Castellano"},
    {"+", rule::at_most_half, "Edgar Moss"},
    {"+", rule::at_most_half, "Linda Okafor"},
    {"e", rule::fewer, "Ernest Holloway"},
    {"-", rule::at_most_half, "Dennis Crowe"},
    {"b", rule::fewer, "Walter Pennington"},
    {"g5\r", rule::fewer, "Otto Brandvold"},
    {"fholl\r", rule::fewer, "Ernest Holloway"},
    {"fnobody\r", rule::fewer, "No such user"},
    {"g99\r", rule::fewer, "ERROR: No such record number"},
    {"nAnn Lee\r", rule::fewer, "Ann Lee"},
    {"cLeeds, UK\r", rule::fewer, "Leeds, Uk"},
    {"ppw\r", rule::fewer, "Pw"},
    {"$250\r", rule::fewer, "$  2.50"},
    {"l300\r", rule::fewer, "300  K"},
    {"m7\r", rule::fewer, "7    "},
    {"r9\r", rule::fewer, "9    "},
    {"05\r", rule::fewer, "5    "},
    {"w79\r", rule::fewer, "79   "},
    {"|23\r", rule::fewer, "23   "},
    {"a", rule::fewer, "OFF"},
    {"?", rule::fewer, "OFF"},
    {"x", rule::fewer, "ON "},
    {"z", rule::fewer, "ON "},
    {"h", rule::fewer, "NOVICE"},
    {"v", rule::fewer, "Privel"},
    {"#", rule::fewer, "0    "},
    {"t", rule::fewer, "0    "},
    {"d", rule::fewer, "DELETED ENTRY"},
    {"u", rule::fewer, "              "},
    {"s", rule::fewer, "Saving Record"},
    {"k", rule::fewer, "Have a wonderful day!"},
    {"j", rule::fewer, "Bad Command"},
    {"&", rule::fewer, "New Record"},
    {"qn", rule::fewer, "Quit, Are you sure"},
    {"oy1000\r", rule::fewer, "Delete user how many days old"},
    {"!y", rule::fewer, "Records Purged"},
    {"^", rule::same, "Name["},
};

const char* name_of(rule r) {
    switch (r) {
        case rule::at_most_half: return "at most half";
        case rule::fewer: return "fewer";
        case rule::same: return "the same";
    }
    return "";
}

bool holds(rule r, size_t changes, size_t whole) {
    switch (r) {
        case rule::at_most_half: return 2 * changes <= whole;
        case rule::fewer: return changes < whole;
        case rule::same: return changes == whole;
    }
    return false;
}

std::string printable(const std::string& keys) { return harness::escaped(harness::to_bytes(keys)); }

TEST(CallerBytes, EachCommandCostsTheCallerLessThanAWholeUpdate) {
    // The sample users as of one fixed day, so the figures are the same on any day.
    harness::scratch_dir files;
    files.write_bytes("user.bbs", sample::make_file(sample::user_count, {2026, 1, 1}));
    files.write_bytes("lastuser.bbs", sample::make_last_user({2026, 1, 1}));
    twin::pair runs({"/o", "/si"}, &files);
    ASSERT_TRUE(runs.started());

    std::string table = "  keys             whole  changes  expected\n";
    int broken = 0;
    for (const step& s : script) {
        const std::string keys = s.keys;
        size_t before[2];
        for (size_t i = 0; i < 2; ++i) before[i] = runs.both()[i]->p->caller().raw().size();
        for (char k : keys) {
            runs.send(std::string(1, k));
            ASSERT_TRUE(runs.settle(answer::output)) << "«" << printable(keys) << "»";
        }
        // Back at the prompt in both: a purge and the scan pause on their count.
        for (auto& r : runs.both())
            ASSERT_TRUE(r->p->caller_answered_at(24, 1, "Command > ", harness::scaled(harness::millis(8000))))
                << twin::name_of(r->how) << " after «" << printable(keys) << "»";
        ASSERT_TRUE(runs.same_screens("after «" + printable(keys) + "»"));
        EXPECT_NE(harness::since(runs.whole().p->caller(), before[0]).find(s.shows), std::string::npos)
            << "«" << printable(keys) << "» did not show \"" << s.shows << "\"\n" << runs.screens();
        size_t whole = runs.whole().p->caller().raw().size() - before[0];
        size_t changes = runs.changes().p->caller().raw().size() - before[1];
        bool ok = holds(s.expected, changes, whole);
        if (!ok) ++broken;
        char line[128];
        std::snprintf(line, sizeof line, "  %-16s %6zu %8zu  %s%s\n", printable(keys).c_str(), whole, changes,
                      name_of(s.expected), ok ? "" : "  <- not so");
        table += line;
        EXPECT_TRUE(ok) << "«" << printable(keys) << "»: " << changes << " bytes with changes only, " << whole
                        << " whole; expected " << name_of(s.expected);
    }
    std::printf("[caller bytes] per command:\n%s", table.c_str());
    EXPECT_EQ(broken, 0) << "commands that broke their rule (the table above)";
    EXPECT_EQ(runs.unanswered(), 0) << "keys that drew nothing in either run";
    for (auto& r : runs.both()) {
        r->p->send_caller("qy");
        EXPECT_TRUE(r->p->exits_with(0)) << twin::name_of(r->how);
    }
}

}  // namespace
