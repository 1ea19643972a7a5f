// The purge ("!") and the deletion of old users ("O") at the editor: the
// questions, the lines on row 24 and the notes on the standard error stream,
// the record shown again, and the end of the program when a purge fails. The
// file work is done by userfile/, which says what happened.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "editor.h"
#include "fields.h"
#include "serial/serial.h"
#include "session/session.h"
#include "session/terminal.h"
#include "state/state.h"
#include "text/text.h"
#include "userfile/old_users.h"
#include "userfile/purge.h"
#include "userfile/record.h"
#include "userfile/user_file.h"

namespace {

constexpr triple error_colors = {tc::normal, tc::red, tc::bg_black};

// The message of the step that failed, where the cursor stands or on row 24.
void show_purge_failure(const purge_result& r) {
    switch (r.failed) {
        case purge_step::open_old:
            put_string("ERROR: Can't open the USER.BAK file during purge.\n");
            break;
        case purge_step::create_new:
            put_string("ERROR: Can't open the USER.BBS file during purge.\n");
            break;
        case purge_step::read:
            put_at_color(24, 1, error_colors, "ERROR: Error reading file.        ");
            break;
        case purge_step::shrank:
            put_at_color(24, 1, error_colors, "Record Not Found                  ");
            break;
        case purge_step::write:
            log_note("Error writing record to file during purge");
            put_at_color(24, 1, error_colors, "ERROR: Error writing file.        ");
            break;
        case purge_step::locked:  // not a failure that ends the program
        case purge_step::replace:
        case purge_step::none:
            break;
    }
}

// USER.BBS was never touched (an older USER.BAK may be gone): the program ends.
[[noreturn]] void purge_failed(const purge_result& r) {
    show_purge_failure(r);
    put_string("\r\n\r\nERROR during Purge!  Aborting with no purge!\r\n");
    put_string("Possible Disk Full\r\n\r\n");
    if (r.error != 0) {
        char reason[message_width + 1];
        std::snprintf(reason, sizeof reason, "Reason: %s\r\n", std::strerror(r.error));
        put_string(reason);
    }
    // On the console these go with the closing lines, as the screen is over.
    for (const char* note : {r.restore_failed ? "Error renaming user.bak back to user.bbs" : nullptr,
                             r.temp_left ? "Error removing user.tmp after a failed purge" : nullptr}) {
        if (note == nullptr || log_note(note)) continue;
        put_string(note);
        put_string("\r\n");
    }
    end_session(30);
}

}  // namespace

void purge_deleted() {
    put_at_color(24, 1, {tc::bold, tc::yellow, tc::bg_black}, "Purge the Deleted users ");
    if (!ask_yes_no()) return;
    put_at_color(24, 1, {tc::blink, tc::yellow, tc::bg_black}, "Please Wait                       ");

    purge_result r = purge_user_file("user.bbs");
    // Another program's lock stopped it before it touched anything.
    if (r.failed == purge_step::locked) {
        show_lock_refusal("ERROR: Nothing purged.", r.error);
        return;
    }
    if (!r.ok()) purge_failed(r);

    // The handle still names the old file, now USER.BAK; USER.BBS is opened by
    // its own name again, through the link when it is one.
    int closing = state.user_file;
    state.user_file = -1;
    bool close_failed = closing >= 0 && ::close(closing) != 0;

    // A file of more than 65535 records may lose more than put_at_n can show.
    char count_line[48];
    std::snprintf(count_line, sizeof count_line, "%u Records Purged              ", static_cast<unsigned>(r.purged));
    put_at(24, 1, count_line);
    wait_seconds(2);

    if (!open_user_file()) {
        char reason[message_width + 1];
        std::snprintf(reason, sizeof reason, "Reason: %s\n", std::strerror(errno));
        put_string("ERROR: Can't open the USER.BBS file after purge.\n");
        put_string(reason);
        end_session(20);
    }
    count_records();
    show_first_record();
    // After the count and the record, so that row 24 keeps them readable.
    if (r.owner_lost) show_note("Note: the purged user.bbs could not keep its owner");
    if (r.folder_unsynced) show_note("Error syncing the folder after purge");
    if (close_failed) show_note("Error closing user.bak after purge");
}

void delete_old_users() {
    put_at_color(24, 1, error_colors, "Delete old users ");
    if (!ask_yes_no()) return;

    put_at_color(24, 1, error_colors, "Delete user how many days old > ");
    char answer[6] = {};
    read_line(answer, 5);
    old_users_options options;
    options.days = static_cast<uint16_t>(leading_number(answer));
    get_date(options.today);

    // The places are only an order: blinking bold yellow, the numbers 5, 1 and 33.
    put_at_color(24, 1, {.attr = tc::blink, .fg = tc::bold, .bg = tc::yellow}, "Please wait...                      ");
    old_users_result r = scan_old_users(state.user_file, state.record_count, options);
    if (r.locked) {
        show_lock_refusal("ERROR: No users marked.", r.error);
        return;
    }
    // Row 24 counts them below; a log gets a line for each.
    for (uint32_t i = 0; i < r.failed_writes; ++i) log_note("Error writing record to file");
    for (uint32_t i = 0; i < r.unread; ++i) log_note("Error reading user record");

    put_string(ansi_color(error_colors));
    put_at_n(24, 1, "%u records marked as Deleted", r.marked);
    wait_seconds(1);

    // The record shown before, as the scan may have marked it.
    read_result shown = read_record(state.current_record);
    state.record_offset = shown.ok() ? shown.offset : no_record;
    if (shown.outcome == read_outcome::error) {
        ++r.unread;
        // The reason shown is that of the marks not written, when there are any.
        if (r.unwritten == 0) r.error = state.user_file_errno;
    }
    show_record();

    char head[message_width + 1];
    if (r.unwritten > 0) {
        std::snprintf(head, sizeof head, "ERROR: %u marks not written.", static_cast<unsigned>(r.unwritten));
        show_file_error(head, r.error);
    } else if (r.unread > 0) {
        std::snprintf(head, sizeof head, "ERROR: %u records not read.", static_cast<unsigned>(r.unread));
        show_file_error(head, r.error);
    }
}

void show_first_record() {
    state.current_record = 0;
    read_result first = read_record(0);
    state.record_offset = first.ok() ? first.offset : no_record;
    // No record read (an empty file, or every user purged): an empty record is
    // shown, not whatever the buffer held.
    if (!first.ok()) clear_bytes(state.user_record_buf, static_cast<int16_t>(record_size));
    show_record();
    if (first.outcome == read_outcome::error) report_read_error();
}
