// libFuzzer target: the key decoder.
#include "check_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::check_key_decoder(data, size);
    return 0;
}
