// libFuzzer target: the record display on arbitrary records.
#include "check_display.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::check_display(data, size);
    return 0;
}
