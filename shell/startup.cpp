// Start-up: the switches, LASTUSER.BBS, the usage screen and the title.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "session/session.h"
#include "session/terminal.h"
#include "state/exit_code.h"
#include "shell.h"
#include "state/state.h"
#include "text/cp437.h"
#include "text/text.h"
#include "userfile/record.h"
#include "userfile/user_file.h"

// state/ includes no other room, so its buffer for the caller's record (read
// here) has a size of its own, which must be a record's.
static_assert(state_record_size == record_size, "the state's record buffers hold one record");

namespace {

// Written as it stands by show_usage; answer drops each \r from the same table, so a line here
// must keep its \n for both uses.
const char* const usage_lines[] = {
    "\n\rUsage:  Talvorin { /t #/c #/l /dl /nd #/i /r /o }\n\r\n\r",
    "         /t = Testmode, not online. {default = YES}\n\r",
    "        #/c = Com port {1 = default}\n\r",
    "        #/l = Time limit {0 = Opus's limit left}, {default = not monitored}\n\r",
    "         /dl= Always display time left to user. {default = NO}\n\r",
    "         /nd= No Display at console {default = Display}\n\r",
    "              Works faster with 2400 baud i/o while online\n\r",
    "        #/b = Baud rate manually set to # {default = set from Fido}\n\r",
    "        #/i = Log off with inactivity of # minutes. {default = 10}\n\r",
    "         /r = Send output to the console direct using CON:. {default = OFF}\n\r",
    "         /o = online {remote use} {default = NO}\n\r",
    "         /si= skip introduction\n\r",
    "       fido = using an Fido user.bbs file\n\r",
    "       opus = using an Opus user.bbs file {default}\n\r",
    "\n\rDefaults are used when the switch is not provided,\n\r",
    "except for /t which is the same as the default.\n\r",
};

void console_text(const char* text) {
    console_write(text, std::strlen(text));
}

// The caller's record: name, minutes left and line speed. Only read, so a
// read-only file serves as well.
void read_last_user() {
    // Run from inside apply_switch while the words are still being read, so what it stores can be
    // replaced by a later switch, and replaces what an earlier one stored.
    int fd = open_regular("lastuser.bbs", O_RDONLY).fd;
    bool failed = false;
    if (fd < 0) {
        std::printf("ERROR: Can't open user record LASTUSER.BBS\n");
        failed = true;
    } else {
        io_result got = read_full(fd, state.last_user, sizeof state.last_user);
        // An empty file is treated like a read error, so the two fields below are never taken from
        // a buffer that the file put nothing into.
        if (!got || got.count == 0) {
            std::printf("ERROR: Error reading lastuser.bbs\n");
            failed = true;
        } else {
            state.minutes_left = get_s16(state.last_user, field::time_online);
            // An unsigned word: 38400 and 57600 are speeds, not negative numbers.
            state.baud_rate = get_u16(state.last_user, field::baud);
        }
        ::close(fd);
    }
    // After a failure the message takes the place of the name in the record, so the line printed
    // below shows it as the name; minutes_left and baud_rate keep their earlier values.
    if (failed) put_text(state.last_user, field::name, field::name_size, "Error Reading LASTUSER.BBS");
    char name[37];
    visible_text(state.last_user, field::name_size, name);
    std::printf("%s Online at %u baud with %d minute time limit.\n", name, static_cast<unsigned>(state.baud_rate),
                state.minutes_left);
}

}  // namespace

// Called before each command is read. The caller sees the count only with /dl, or once tick_clock
// has set time_warning at two minutes left and turned the colours to blinking red; otherwise it
// goes to the console alone.
void show_minutes_left() {
    if (state.session_flags & (show_time_left | time_warning)) {
        put_string(ansi_color(state.time_left_color[0], state.time_left_color[1], state.time_left_color[2]));
        // The two trailing blanks wipe what a longer number leaves behind: going from 10 to 9 the
        // text shrinks by one column, and the old final "t" is overwritten.
        put_at_n(23, 1, "%u Min. Left  ", static_cast<uint16_t>(state.minutes_left));
    } else {
        console_printf("%s%u Min. Left  ", ansi_goto(23, 1).text,
                       static_cast<unsigned>(static_cast<uint16_t>(state.minutes_left)));
    }
}

// The tests are independent and an unknown word passes them all in silence. Words are applied from
// left to right, so order counts: "/o 2400/b" ends at 2400 baud, while "2400/b /o" ends at the
// speed in LASTUSER.BBS if that could be read.
void apply_switch(char* word) {
    to_lower(word);
    int16_t n = leading_number(word);
    if (std::strcmp(word, "/t") == 0) {
        state.test_mode = true;
        std::printf("Test Mode\n");
    }
    if (std::strcmp(word, "/o") == 0) {
        state.test_mode = false;
        std::printf("Online\n");
        read_last_user();
    }
    // Searched for inside the word, since the number stands in front, as in "2/c". The exact words
    // /dl and /si do not set off the /l and /i tests, because another letter follows their slash.
    if (find_substring(1, word, "/c")) {
        // Ports are kept from zero: 2/c stores 1 and prints 2. A number other than 1 or 2 selects
        // the first port.
        state.com_port = (n == 1 || n == 2) ? static_cast<int16_t>(n - 1) : 0;
        std::printf("Com Port %d\n", state.com_port + 1);
    }
    if (find_substring(1, word, "/l")) {
        state.session_flags |= time_limited;
        // A limit of 0 is settled in main after the last switch: minutes_left then stays as /o
        // read it, or becomes 60 if it is below 1. That is why /o may stand on either side of this
        // switch.
        state.time_limit = n;
        if (n != 0) std::printf("%d minutes Maximum time limit online.\n", n);
        else std::printf("Maximum time limit is the default of 60 minutes.\n");
    }
    if (std::strcmp(word, "/dl") == 0) {
        state.session_flags |= show_time_left;
        std::printf("Display time left for user.\n");
    }
    if (std::strcmp(word, "/nd") == 0) {
        // main sets this flag before it applies the switches; set afterwards, it would undo /nd.
        state.session_flags &= static_cast<uint16_t>(~console_display);
        std::printf("Console Display turned off\n");
    }
    if (find_substring(1, word, "/b")) {
        // A whole number: more than a speed can be is held at the largest
        // number rather than wrapped.
        int32_t speed = leading_whole_number(word, INT32_MAX);
        state.baud_rate = speed < 300 ? 300 : speed;
        std::printf("Setting baud to %d\n", static_cast<int>(state.baud_rate));
    }
    if (std::strcmp(word, "/si") == 0) {
        // In test mode this also keeps main from showing the usage screen.
        state.skip_intro = true;
        std::printf("Okay.., I'll skip the intro.  Ya bum! <grin>\n");
    }
    if (find_substring(1, word, "/i")) {
        // Three is the least that leaves room for the warning, which count_idle_minute gives when
        // exactly two minutes remain: with 3 it comes after the first idle minute, but with 2 that
        // minute would leave only one and no warning would be sent.
        state.inactivity_limit = n < 3 ? 3 : n;
        std::printf("Log off with inactivity of %d minutes\n", state.inactivity_limit);
    }
    if (std::strcmp(word, "/r") == 0) {
        // The console device of this system is the controlling terminal.
        FILE* con = std::fopen("/dev/tty", "wb");
        if (con) {
            state.console_out = con;
            std::printf("Console output goes through CON: instead of stdout\n");
        } else {
            // Falling back to stdout keeps console_out usable, and main then skips the flush it
            // does for a separate console stream.
            state.console_out = stdout;
            std::printf("Error writing through CON:\n");
        }
    }
    if (std::strcmp(word, "opus") == 0) {
        state.opus_format = true;
        std::printf("Using an Opus format User.bbs\n");
    }
    if (std::strcmp(word, "fido") == 0) {
        state.opus_format = false;
        std::printf("Using a Fido format User.bbs\n");
    }
    if (std::strcmp(word, "[debug]") == 0) {
        // Lets main go on without a carrier after it opens the port.
        state.debug_mode = true;
        std::printf("In Debug Mode\n");
    }
}

void show_usage() {
    for (const char* line : usage_lines) console_text(line);
}

void show_title() {
    console_text("\n\r\n\rTalvorin Ver. " TALVORIN_VERSION
                 ", the USER.BBS editor and door, by the Talvorin authors\n\r");
    console_text("ANSI Graphics Required!\n\r");
    console_text("Copyright (c) the Talvorin authors.  Terms of use are in the README.\n\r\n\r");
    console_text(clear_screen);
}

// The first matching word decides: "--version -h" gives the version.
answer_asked find_answer_asked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // Lower-cased in a copy: argv stays as typed, since the switches fold
        // their words themselves later, and only those that need it.
        std::string word = argv[i];
        to_lower(word.data());
        if (word == "--help" || word == "-h") return answer_asked::help;
        if (word == "--version") return answer_asked::version;
    }
    return answer_asked::none;
}

int answer(answer_asked what) {
    if (what == answer_asked::version) {
        std::fputs("talvorin " TALVORIN_VERSION "\n", stdout);
    } else {
        // The usage screen's texts, with the line ends of a Linux text: no CR in
        // a pipe or a file.
        for (const char* line : usage_lines)
            for (const char* c = line; *c != '\0'; ++c)
                if (*c != '\r') std::putchar(*c);
        std::fputs("\n--help (or -h) shows this, --version the version.\n"
                   "What each switch does on Linux: man talvorin\n",
                   stdout);
    }
    // The writes above are not checked one by one; the result is judged here. If
    // finish_standard_output hands back the code it was given, that is the exit code, and any
    // other value becomes answer_unwritten.
    int code = finish_standard_output("talvorin", exit_number(exit_code::answered));
    return code == exit_number(exit_code::answered) ? code : exit_number(exit_code::answer_unwritten);
}
