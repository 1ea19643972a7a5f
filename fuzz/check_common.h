// What the fuzz checks share: a failed check names itself and stops the fuzzer
// (abort, so libFuzzer keeps the input); the regression runner installs a hook
// that turns it into a test failure instead.
#pragma once
#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void (*fail_hook)(const char* what, const char* file, int line) = nullptr;

inline void failed(const char* what, const char* file, int line) {
    if (fail_hook != nullptr) {
        fail_hook(what, file, line);
        return;
    }
    std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, what);
    std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(cond)                                          \
    do {                                                          \
        if (!(cond)) ::fuzz::failed(#cond, __FILE__, __LINE__);   \
    } while (0)
