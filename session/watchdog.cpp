// The minute clock: the caller's time limit and the inactivity watch, judged
// at every change of the clock's minute of the hour.
#include "platform/platform.h"
#include "session.h"
#include "terminal.h"

int tick_clock() {
    get_time(state.time_buf);
    uint16_t minute = state.time_buf[1];
    if (minute == state.last_minute) return 0;
    if (state.session_flags & time_limited) --state.minutes_left;
    state.last_minute = minute;
    if (state.minutes_left == 2 && (state.session_flags & time_limited) && !(state.session_flags & time_warning)) {
        state.session_flags |= time_warning;
        state.time_left_color[0] = static_cast<int16_t>(color_value(tc::blink));
        state.time_left_color[1] = static_cast<int16_t>(color_value(tc::red));
        state.time_left_color[2] = static_cast<int16_t>(color_value(tc::bg_black));
    }
    if (!(state.session_flags & time_up) && (state.session_flags & time_limited) && state.minutes_left < 1) {
        // Marked before the message is sent: the sending and the second's wait
        // run the clock again, which must find the time already up, not end twice.
        state.session_flags |= time_up;
        // The three entries are sent in order, whatever their slots are called:
        // normal, blink and red make blinking red text.
        put_at_color(23, 1, {.attr = tc::normal, .fg = tc::blink, .bg = tc::red}, "\aYour time limit is up!       ");
        put_string(ansi_color({tc::normal, tc::cyan, tc::bg_black}));
        wait_seconds(1);
        hang_up_exit(exit_code::time_up);
    }
    return 1;
}

void count_idle_minute() {
    ++state.idle_minutes;
    if (state.idle_minutes == state.inactivity_limit) idle_logoff();
    if (state.inactivity_limit - state.idle_minutes == 2 && !(state.session_flags & idle_warned)) {
        // Marked before the warning goes out: it may meet the caller's Ctrl-S
        // pause, where the clock goes on and the caller's next key clears the
        // mark. Marked after, that key's clearing would be undone.
        state.session_flags |= idle_warned;
        warn_idle();
    }
}

void warn_idle() {
    put_string(save_cursor);
    put_at(23, 1, "\aDo Something!");
    put_string(restore_cursor);
}

void idle_logoff() {
    put_at_color(24, 1, {tc::blink, tc::red, tc::bg_black}, "\aLogging off due to inactivity  ");
    put_string(ansi_color({tc::normal, tc::cyan, tc::bg_black}));
    end_session(exit_code::idle_logoff);
}
