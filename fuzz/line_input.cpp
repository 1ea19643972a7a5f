// libFuzzer target: read_line and ask_yes_no on a scripted keyboard.
#include "check_line_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::check_line_input(data, size);
    return 0;
}
