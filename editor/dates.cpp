// The defaults of a record that Create makes, stamped with the date and time now.
#include "editor.h"
#include "state/state.h"

void new_record_defaults() {
    char stamp[24];
    date_stamp_now(stamp);
    set_new_record_defaults(shown.bytes, stamp, state.opus_format);
}
