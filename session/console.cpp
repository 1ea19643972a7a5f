// The console stream: where the local sysop sees everything.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "serial/serial.h"
#include "terminal.h"
#include "text/cp437.h"

void console_write(const char* bytes, size_t n) {
    bool utf8 = kbd_utf8() != 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b >= 128 && utf8) std::fputs(cp437_utf8(b), state.console_out);
        else putc_unlocked(b, state.console_out);
    }
}

void console_printf(const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return;
    console_write(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

void console_flush() {
    // With "/r" the switch messages still stand in standard output.
    if (state.console_out != stdout) std::fflush(stdout);
    std::fflush(state.console_out);
}

char visible_byte(unsigned char b) { return (b < 32 || b == 127) ? '.' : static_cast<char>(b); }

// A visible stand-in for the control bytes of a stored text.
void visible_text(const unsigned char* field, size_t width, char* out) {
    size_t i = 0;
    for (; i < width && field[i] != 0; ++i) out[i] = visible_byte(field[i]);
    out[i] = '\0';
}
