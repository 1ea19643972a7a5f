// libFuzzer target: the CSV reader of imports, and its writer.
#include "check_csv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::check_csv(data, size);
    return 0;
}
