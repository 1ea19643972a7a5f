// A record's last call, read as the deletion of old users reads it.
#include "last_call.h"

#include "old_users.h"
#include "record.h"
#include "platform/platform.h"

namespace {

int32_t year_of(const unsigned char* date) { return date[0] | (date[1] << 8); }

}  // namespace

last_call_pass last_call_begin() {
    unsigned char today[4];
    get_date(today);
    return {day_number(today[2], today[3], year_of(today)), today[2]};
}

last_call read_last_call(last_call_pass& pass, const unsigned char* rec) {
    // The reader leaves the month alone when no name matches: a 0 put there first
    // shows whether one did, and the carried month then takes its place.
    unsigned char date[4] = {};
    parse_last_on(rec + field::last_on, date);
    bool month_named = date[2] != 0;
    if (!month_named) date[2] = pass.month;
    pass.month = date[2];

    last_call c;
    c.year = year_of(date);
    c.month = date[2];
    c.day_of_month = date[3];
    c.day = day_number(c.month, c.day_of_month, c.year);
    // Two digits of year read as 1980..2079; a year below that had none.
    c.readable = month_named && c.day_of_month >= 1 && c.day_of_month <= 31 && c.year >= 1980;
    return c;
}
