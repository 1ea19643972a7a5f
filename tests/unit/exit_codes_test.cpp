// The exit codes the README and the manual page tell the sysop are the codes
// of state/exit_code.h: a code added to one and not the others fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "state/exit_code.h"

namespace {

// An unreadable file is a non-fatal failure here and gives no lines, so the callers then also
// report their heading as not found.
std::vector<std::string> lines_of(const std::string& name) {
    std::ifstream in(std::string(TALVORIN_SOURCE_DIR) + "/" + name);
    EXPECT_TRUE(in) << "cannot read " << name;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool all_digits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// Strips spaces only, not tabs; a text that is empty or all spaces gives "".
std::string trimmed(const std::string& s) {
    size_t from = s.find_first_not_of(' '), to = s.find_last_not_of(' ');
    return from == std::string::npos ? "" : s.substr(from, to - from + 1);
}

// The codes of the README's table under the heading that starts "### The exit
// codes": the first cell of each row after the header and its rule.
std::multiset<int> readme_codes(std::string& fault) {
    std::vector<std::string> lines = lines_of("README.md");
    size_t i = 0;
    while (i < lines.size() && lines[i].rfind("### The exit codes", 0) != 0) ++i;
    // The comma sets fault and then returns an empty set; the test checks fault before it looks at
    // the codes.
    if (i == lines.size()) return fault = "no \"### The exit codes\" heading", std::multiset<int>{};
    while (i < lines.size() && lines[i].rfind("|", 0) != 0) ++i;
    // i is at the header row, i + 1 at the rule below it, and i + 2, the first row of codes, must
    // exist.
    if (i + 2 >= lines.size() || trimmed(lines[i]).rfind("| code | meaning |", 0) != 0)
        return fault = "no table \"| code | meaning | ...\" under the heading", std::multiset<int>{};
    // A multiset, so that a code listed twice still counts twice when the test compares sizes.
    std::multiset<int> codes;
    for (i += 2; i < lines.size() && lines[i].rfind("|", 0) == 0; ++i) {
        // For "| 2 | text |" the second bar is at 4, so substr(1, 3) gives " 2 ", trimmed to "2".
        std::string cell = trimmed(lines[i].substr(1, lines[i].find('|', 1) - 1));
        if (!all_digits(cell)) return fault = "a row without a code: " + lines[i], std::multiset<int>{};
        codes.insert(std::stoi(cell));
    }
    return codes;
}

// The codes of the manual page's EXIT STATUS section: its lines "*N*".
std::multiset<int> manual_codes(std::string& fault) {
    std::vector<std::string> lines = lines_of("man/talvorin.1.scd");
    size_t i = 0;
    while (i < lines.size() && lines[i] != "# EXIT STATUS") ++i;
    if (i == lines.size()) return fault = "no \"# EXIT STATUS\" section", std::multiset<int>{};
    std::multiset<int> codes;
    // Stops at the next top-level heading; a "## " line does not match and stays inside the
    // section.
    for (++i; i < lines.size() && lines[i].rfind("# ", 0) != 0; ++i) {
        const std::string& l = lines[i];
        // "*12*" has size 4, so substr(1, 2) gives "12". Other lines are passed over without a
        // fault, unlike a README row whose first cell is no number.
        if (l.size() > 2 && l.front() == '*' && l.back() == '*' && all_digits(l.substr(1, l.size() - 2)))
            codes.insert(std::stoi(l.substr(1, l.size() - 2)));
    }
    return codes;
}

std::string listed(const std::set<int>& codes) {
    std::ostringstream o;
    for (int c : codes) o << " " << c;
    return codes.empty() ? " none" : o.str();
}

TEST(ExitCodes, TheReadmeAndTheManualPageListEveryCodeOnce) {
    std::set<int> program;
    for (exit_code c : every_exit_code) program.insert(exit_number(c));
    struct {
        const char* document;
        std::multiset<int> (*read)(std::string&);
    } documents[] = {{"README.md", readme_codes}, {"man/talvorin.1.scd", manual_codes}};
    for (const auto& d : documents) {
        SCOPED_TRACE(d.document);
        std::string fault;
        std::multiset<int> told = d.read(fault);
        // Ends the whole test, so a fault in the README leaves the manual page unchecked in that
        // run.
        ASSERT_EQ(fault, "");
        std::set<int> once(told.begin(), told.end()), missing, unknown;
        for (int c : program)
            if (!once.count(c)) missing.insert(c);
        for (int c : once)
            if (!program.count(c)) unknown.insert(c);
        EXPECT_TRUE(missing.empty()) << "codes the program ends with and the document does not tell:" << listed(missing);
        EXPECT_TRUE(unknown.empty()) << "codes the document tells and the program never ends with:" << listed(unknown);
        // Codes told as 0, 1, 1 give sizes 3 and 2; the two set differences above cannot see such
        // a repeat.
        EXPECT_EQ(told.size(), once.size()) << "a code told twice";
    }
}

}  // namespace
