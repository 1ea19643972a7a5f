// A record's last call, read as the deletion of old users reads it.
#include "last_call.h"

#include "record.h"
#include "serial/serial.h"
#include "shell/state.h"
#include "user_file.h"

namespace {

int32_t date_year() { return date_buf[0] | (date_buf[1] << 8); }

// The month the reader carries from one record to the next.
unsigned char carried_month;

}  // namespace

int32_t last_call_begin() {
    get_date(date_buf);
    carried_month = date_buf[2];
    return day_number(date_buf[2], date_buf[3], date_year());
}

last_call read_last_call(const unsigned char* rec) {
    // The reader leaves the month alone when no name matches: a 0 put there first
    // shows whether one did, and the carried month then takes its place.
    date_buf[2] = 0;
    parse_last_on(rec + field::last_on);
    bool month_named = date_buf[2] != 0;
    if (!month_named) date_buf[2] = carried_month;
    carried_month = date_buf[2];

    last_call c;
    c.year = date_year();
    c.month = date_buf[2];
    c.day_of_month = date_buf[3];
    c.day = day_number(c.month, c.day_of_month, c.year);
    // Two digits of year read as 1980..2079; a year below that had none.
    c.readable = month_named && c.day_of_month >= 1 && c.day_of_month <= 31 && c.year >= 1980;
    return c;
}
