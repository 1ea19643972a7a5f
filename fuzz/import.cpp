// libFuzzer target: the import of an export, JSON and CSV text to records.
#include "check_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::check_import(data, size);
    return 0;
}
