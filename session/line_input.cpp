// Line input with echo and rub-out, and the (y/n) question. Only get_char,
// put_char and put_string are used, so the line editor can be driven alone.
#include "terminal.h"

void rub_out() {
    put_string("\b \b");
}

int read_line(char* buffer, int max) {
    int count = 0;
    bool done = false;
    while (count < max && !done) {
        // All eight bits: bytes 128 to 255 are the code page's characters.
        int c = get_char() & 0xFF;
        if (c == 13) {
            if (count >= 1) done = true;
        } else if (c == 8 || c == 127) {
            if (count > 0) {
                rub_out();
                --count;
            }
        } else if (c < 32) {
            // Also the bell of a character the code page lacks.
            put_char(7);
        } else {
            buffer[count++] = static_cast<char>(c);
            put_char(c);
        }
    }
    buffer[count] = '\0';
    return count;
}

bool ask_yes_no() {
    char answer[2];
    put_string("(y/n)? > ");
    read_line(answer, 1);
    char c = answer[0];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return c == 'y';
}
