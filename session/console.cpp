// The console stream: where the local sysop sees everything.
#include <langinfo.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "terminal.h"
#include "text/cp437.h"

namespace {


// -1 until first asked: whether the console's locale is UTF-8.
int utf8_console = -1;

bool console_is_utf8() {
    if (utf8_console < 0) {
        const char* old = std::setlocale(LC_CTYPE, nullptr);
        char saved[64];
        std::snprintf(saved, sizeof saved, "%s", old ? old : "C");
        std::setlocale(LC_CTYPE, "");
        utf8_console = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0 ? 1 : 0;
        std::setlocale(LC_CTYPE, saved);
    }
    return utf8_console == 1;
}

}  // namespace

void console_write(const char* bytes, size_t n) {
    bool utf8 = console_is_utf8();
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b >= 128 && utf8) std::fputs(cp437_utf8(b), console_out);
        else putc_unlocked(b, console_out);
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
    if (console_out != stdout) std::fflush(stdout);
    std::fflush(console_out);
}

// A visible stand-in for the control bytes of a stored text.
void visible_text(const unsigned char* field, size_t width, char* out) {
    size_t i = 0;
    for (; i < width && field[i] != 0; ++i) {
        unsigned char b = field[i];
        out[i] = (b < 32 || b == 127) ? '.' : static_cast<char>(b);
    }
    out[i] = '\0';
}
