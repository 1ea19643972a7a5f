// Talvorin: start-up in its fixed order, then the editor's command loop.
#include <cstdio>
#include <cstring>

#include "editor/colors.h"
#include "editor/command_line.h"
#include "editor/editor.h"
#include "platform/platform.h"
#include "platform/signals.h"
#include "session/session.h"
#include "session/terminal.h"
#include "shell.h"
#include "state/exit_code.h"
#include "state/state.h"
#include "userfile/user_file.h"

namespace {

// The user file opened here is closed on the way out. Its records were written
// one by one as they were saved: a close that fails may still mean one of them
// did not reach the disk.
const char* close_user_file_at_end() {
    return close_editor_file() ? nullptr : "Error closing user.bbs";
}

}  // namespace

int main(int argc, char** argv) {
    // Asked for help or the version, answer as any Linux program does: no file
    // opened, the terminal's modes left alone, no switch applied.
    if (answer_asked asked = find_answer_asked(argc, argv); asked != answer_asked::none) return answer(asked);
    // First of all, so that neither the user file nor the line can become the
    // console; should it fail, the user file is not opened at all.
    if (!guard_standard_descriptors()) return exit_number(exit_code::no_standard_descriptors);
    ignore_file_size_signal();
    kbd_open();
    // The chat gives the editor its screen back through this upward call.
    redraw_after_chat = redraw_editor;
    static char out_buffer[1 << 14];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);

    state.session_flags &= static_cast<uint16_t>(~time_limited);
    state.session_flags |= console_display;
    state.console_out = stdout;

    for (int i = 1; i < argc; ++i) apply_switch(argv[i]);
    // The switch messages come before anything written to the console device.
    if (state.console_out != stdout) std::fflush(stdout);

    if (state.test_mode && !state.skip_intro) show_usage();
    show_title();

    if (state.session_flags & time_limited) {
        if (state.time_limit != 0) state.minutes_left = state.time_limit;
        if (state.minutes_left < 1) state.minutes_left = 60;
        if (state.time_limit == 0) state.time_limit = 60;
    }

    if (!state.test_mode) {
        open_port();
        if (!state.debug_mode && !(com_modem_status(state.com_port) & com_carrier_seen)) lost_carrier();
    }

    at_session_end(close_user_file_at_end);
    if (!open_user_file(editor_file, "user.bbs")) {
        char reason[100];
        std::snprintf(reason, sizeof reason, "Reason: %s\n", file_error_text(editor_file.failed.error));
        console_display_on();
        put_string("ERROR: Can't open the user file.\n");
        put_string(reason);
        end_session(exit_code::user_file_unopened);
    }
    if (!state.skip_intro) show_intro();

    put_string(clear_screen);
    draw_screen();
    show_first_record();

    while (!state.quit_requested) {
        show_footer();
        show_minutes_left();
        do_command(read_command());
    }
    put_string(ansi_color(colors::label));
    put_string(clear_screen);
    end_session(exit_code::quit);
}
