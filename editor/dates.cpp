// Today's date and time texts, and the defaults of a record that Create makes.
#include "editor.h"
#include "serial/serial.h"
#include "state/state.h"

void format_date(char* text) {
    unsigned char date[4];
    get_date(date);
    format_date_of(date, text);
}

void format_time(char* text) {
    unsigned char time[4];
    get_time(time);
    format_time_of(time, text);
}

void new_record_defaults() {
    char stamp[24];
    date_stamp_now(stamp);
    set_new_record_defaults(state.user_record_buf, stamp, state.opus_format);
}
