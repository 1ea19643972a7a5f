// libFuzzer target: the switch parser, in a scratch folder of its own.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "check_switches.h"

namespace {

char folder[] = "/tmp/talvorin-fuzz-switches-XXXXXX";

void remove_folder() {
    ::unlink("lastuser.bbs");
    ::rmdir(folder);
}

}  // namespace

// Paths given to the fuzzer must be absolute: it works in the scratch folder.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (mkdtemp(folder) == nullptr || chdir(folder) != 0) {
        std::perror("talvorin fuzz: scratch folder");
        std::abort();
    }
    std::atexit(remove_folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::check_switches(data, size);
    return 0;
}
