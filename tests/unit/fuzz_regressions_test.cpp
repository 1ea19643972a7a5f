// Every kept fuzz input (fuzz/corpus/<target>/: the crashes found and the seeds)
// through the same checks as the fuzzers, without libFuzzer, on every test run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/check_csv.h"
#include "fuzz/check_display.h"
#include "fuzz/check_import.h"
#include "fuzz/check_keys.h"
#include "fuzz/check_last_on.h"
#include "fuzz/check_line_input.h"
#include "fuzz/check_switches.h"

namespace {

namespace fs = std::filesystem;

// The hook's parameters carry only the failed check and its place, so the input's path reaches
// report_failure through this variable.
std::string current_input;

// Records the failure at the check's own file and line. It is not fatal, so the hook returns to
// the check instead of ending the test.
void report_failure(const char* what, const char* file, int line) {
    ADD_FAILURE_AT(file, line) << "check failed: " << what << "\n  input: " << current_input;
}

// Climbs from this source file over unit and tests to the root, so the source tree must be there
// at run time. The path must be absolute for the Switches test, which changes folder before it
// looks for its inputs.
fs::path corpus_dir(const std::string& target) {
    return fs::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz" / "corpus" / target;
}

void run_corpus(const std::string& target, void (*check)(const uint8_t*, size_t)) {
    fs::path dir = corpus_dir(target);
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    // Directory order is unspecified; sorting makes each run take the inputs in the same order.
    std::sort(files.begin(), files.end());
    // Without this, an empty folder would pass with nothing checked.
    ASSERT_FALSE(files.empty()) << "no inputs in " << dir;
    fuzz::fail_hook = report_failure;
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        ASSERT_TRUE(in) << f;
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        current_input = f.string();
        // An exact-size copy, as the fuzzer gives it.
        std::vector<uint8_t> exact(data);
        // The first vector grew byte by byte and may have spare room behind its end, where a read
        // too far could go unnoticed.
        check(exact.data(), exact.size());
    }
    fuzz::fail_hook = nullptr;
}

// The switch parser reads lastuser.bbs from the current folder.
class scratch_cwd {
public:
    // mkdtemp writes the chosen name over the X's, hence a local array and not a literal. ok() is
    // true only once the process is really in the new folder.
    scratch_cwd() {
        char here[PATH_MAX];
        if (getcwd(here, sizeof here) != nullptr) before_ = here;
        char name[] = "/tmp/talvorin-switches-XXXXXX";
        if (mkdtemp(name) != nullptr) folder_ = name;
        ok_ = !folder_.empty() && chdir(folder_.c_str()) == 0;
    }
    // Goes back first, so the process is not left standing in a folder that is being removed.
    ~scratch_cwd() {
        if (!before_.empty() && chdir(before_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << before_;
        if (!folder_.empty()) fs::remove_all(folder_);
    }
    bool ok() const { return ok_; }

private:
    std::string before_, folder_;
    bool ok_ = false;
};

TEST(FuzzRegressions, KeyDecoder) { run_corpus("key_decoder", fuzz::check_key_decoder); }

TEST(FuzzRegressions, LineInput) { run_corpus("line_input", fuzz::check_line_input); }

TEST(FuzzRegressions, Switches) {
    scratch_cwd cwd;
    // Stops before the parser could read a lastuser.bbs from the folder the tests were started in.
    ASSERT_TRUE(cwd.ok());
    run_corpus("switches", fuzz::check_switches);
}

TEST(FuzzRegressions, RecordDisplay) { run_corpus("record_display", fuzz::check_display); }

TEST(FuzzRegressions, LastOn) { run_corpus("last_on", fuzz::check_last_on); }

TEST(FuzzRegressions, Csv) { run_corpus("csv", fuzz::check_csv); }

TEST(FuzzRegressions, Import) { run_corpus("import", fuzz::check_import); }

}  // namespace
