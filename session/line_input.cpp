// Line input with echo and rub-out, and the (y/n) question. They read and echo
// through a line_io, so the line editor can be driven alone (the fuzz target).
#include "terminal.h"
#include "text/text.h"

namespace {

const line_io terminal_io = {get_key, put_char, put_string, note_open_line};

}  // namespace

void rub_out() {
    put_string("\b \b");
}

int read_line(char* buffer, int max) { return read_line(terminal_io, buffer, max); }

bool ask_yes_no() { return ask_yes_no(terminal_io); }

int read_line(const line_io& io, char* buffer, int max) {
    int count = 0;
    bool done = false;
    buffer[0] = '\0';
    if (io.typing) io.typing(buffer);
    while (count < max && !done) {
        // All eight bits: bytes 128 to 255 are the code page's characters.
        int c = io.get_char() & 0xFF;
        if (c == 13) {
            if (count >= 1) done = true;
        } else if (c == 8 || c == 127) {
            if (count > 0) {
                buffer[--count] = '\0';
                io.put_string("\b \b");
            }
        } else if (c < 32) {
            // A bell for a control byte, and for a character the code page
            // lacks, which the keyboard gives as BEL.
            io.put_char(7);
        } else {
            buffer[count++] = static_cast<char>(c);
            buffer[count] = '\0';
            // The key that fills the line ends it: the line is told done before
            // the key's echo goes out, so the echo is not redrawn as open typing.
            if (count == max && io.typing) io.typing(nullptr);
            io.put_char(c);
        }
    }
    buffer[count] = '\0';
    if (io.typing) io.typing(nullptr);
    return count;
}

bool ask_yes_no(const line_io& io) {
    char answer[2];
    io.put_string("(y/n)? > ");
    read_line(io, answer, 1);
    return ascii_lower(answer[0]) == 'y';
}
