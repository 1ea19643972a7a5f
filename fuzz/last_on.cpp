// libFuzzer target: the reader of the last_on date and the day numbers.
#include "check_last_on.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::check_last_on(data, size);
    return 0;
}
