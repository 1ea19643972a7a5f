// The sysop's Alt keys at the local console, the chat, and the lost carrier.
#include "platform/key_words.h"
#include "platform/platform.h"
#include "session.h"
#include "terminal.h"
#include "text/cp437.h"

namespace {

void show_simult(const char* text) {
    console_printf("%s%s%s%s", save_cursor, ansi_goto(23, 15).text, text, restore_cursor);
}

// The control bytes that a terminal acts on beyond the line ends, rub-out and
// bell that chat itself uses; NUL and DEL do nothing on a terminal. The 8-bit
// controls of a single-byte console are made dots by the console stream itself.
bool drives_terminal(int ch) {
    return ch < 32 && ch != 0 && ch != 7 && ch != 8 && ch != 10 && ch != 13;
}

}  // namespace

void (*redraw_after_chat)() = nullptr;

bool sysop_command(uint16_t key) {
    switch (key) {
        case key::alt_r: case key::alt_s: case key::alt_l: case key::alt_z:
        case key::alt_x: case key::alt_c: case key::alt_n:
            return true;
        default:
            return false;
    }
}

int sysop_key() {
    uint16_t key = kbd_getkey();
    switch (key) {
        case key::alt_r:
            state.minutes_left = state.time_limit;
            return 0;
        case key::alt_s:
            if (!(state.session_flags & in_chat)) {
                state.simultaneous = true;
                show_simult("Simult ON ");
            }
            return 0;
        case key::alt_l:
            --state.minutes_left;
            return 0;
        case key::alt_z:
            if (!(state.session_flags & in_chat)) {
                state.simultaneous = false;
                show_simult("Simult OFF");
            }
            return 0;
        case key::alt_x:
            com_set_dtr(state.com_port, 0);
            com_set_rts(state.com_port, 0);
            // A line without modem lines hangs up only when it is closed.
            if (!com_has_modem_lines(state.com_port)) com_close(state.com_port);
            // The lines are down at once; the way out waits for the send to stop.
            if (ask_for_way_out(way_out::carrier_lost)) return 0;
            lost_carrier();
        case key::alt_c:
            if (state.session_flags & in_chat) state.session_flags &= static_cast<uint16_t>(~in_chat);
            else if (!ask_for_chat()) chat();
            return 0;
        case key::alt_n:
            if (state.session_flags & console_display) {
                state.session_flags &= static_cast<uint16_t>(~console_display);
                console_off_note("%sPress Alt-N to enable display", ansi_goto(24, 1).text);
            } else {
                // The screen as the caller has it, which also takes the note away.
                console_display_on();
            }
            return 0;
        default:
            // A character the code page lacks, typed in a chat: the caller gets
            // nothing, and the console rings where the sysop typed it.
            if (key == kbd_no_character && (state.session_flags & in_chat)) {
                console_printf("\a");
                return refused_key;
            }
            return state.simultaneous ? (key & 0xFF) : 0;
    }
}

void chat() {
    state.simultaneous = true;
    state.session_flags |= in_chat;
    put_string(ansi_goto(24, 1));
    put_string("\r\n\n\r----Breakin' in to chat.----\r\n\r\n\r");
    // With the display off the console keeps the screen it froze at: the note
    // takes row 24 instead of scrolling that screen away under the chat.
    if (state.session_flags & console_display) console_printf("Alt-C to exit\n\r\n\r");
    else console_off_note("%s\033[KAlt-C to exit", ansi_goto(24, 1).text);
    for (;;) {
        // The echo goes out first: an Alt-C seen while it goes ends the chat.
        flush_update();
        if (!(state.session_flags & in_chat)) break;
        int ch = get_char() & 0xFF;
        if (ch == 13) put_char(10);
        // The caller's control bytes would drive the sysop's terminal: the
        // console shows them as stand-ins, the caller gets them as sent.
        if (input_from_line() && drives_terminal(ch))
            put_char_shown_as(ch, visible_byte(static_cast<unsigned char>(ch)));
        else
            put_char(ch);
    }
    state.simultaneous = false;
    put_string("\r\n\r----Exiting Chat----\r\n\r\n\r");
    put_string(clear_screen);
    if (redraw_after_chat != nullptr) redraw_after_chat();
    // A question that was waiting when the chat began still waits.
    reshow_open_line();
}

void lost_carrier() {
    // The message goes out only once: the way out checks the carrier again and
    // may come back here, and then it only ends the session.
    static bool told = false;
    if (told) end_session(exit_code::carrier_lost);
    told = true;
    char name[37];
    visible_text(state.last_user, 36, name);
    // Cleared in the terminal's own colours and from the top, so the line
    // starts at column 1 whatever the screen last showed. Without a line there
    // was no screen to clear, and the reason on standard error stays readable.
    if (line_refused()) console_printf("\033[0m\r\n%s Lost Carrier\n\r\n\r", name);
    else console_printf("\033[0m%s\033[H%s Lost Carrier\n\r\n\r", clear_screen, name);
    end_session(exit_code::carrier_lost);
}
