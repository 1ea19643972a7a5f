// The minute clock: the caller's time limit and the inactivity watch, judged
// at every change of the clock's minute of the hour.
#include "serial/serial.h"
#include "session.h"
#include "terminal.h"

int tick_clock() {
    get_time(time_buf);
    uint16_t minute = time_buf[1];
    if (minute == last_minute) return 0;
    if (session_flags & time_limited) --minutes_left;
    last_minute = minute;
    if (minutes_left == 2 && (session_flags & time_limited) && !(session_flags & time_warning)) {
        session_flags |= time_warning;
        time_left_color[0] = static_cast<int16_t>(color_value(tc::blink));
        time_left_color[1] = static_cast<int16_t>(color_value(tc::red));
        time_left_color[2] = static_cast<int16_t>(color_value(tc::bg_black));
    }
    if (!(session_flags & time_up) && (session_flags & time_limited) && minutes_left < 1) {
        // Set first: sending the message asks the clock again.
        session_flags |= time_up;
        put_at_color(23, 1, {tc::normal, tc::blink, tc::red}, "\aYour time limit is up!       ");
        put_string(ansi_color({tc::normal, tc::cyan, tc::bg_black}));
        wait_seconds(1);
        hang_up_exit(8);
    }
    return 1;
}

void count_idle_minute() {
    ++idle_minutes;
    if (idle_minutes == inactivity_limit) idle_logoff();
    if (inactivity_limit - idle_minutes == 2 && !(session_flags & idle_warned)) {
        warn_idle();
        session_flags |= idle_warned;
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
    end_session(100);
}
