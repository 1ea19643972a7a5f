// The purge ("!") and the deletion of old users ("O") at the editor: the
// questions, the lines on row 24 and the notes on the standard error stream,
// the record shown again, and the end of the program when a purge fails. The
// file work is done by userfile/, which says what happened.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "colors.h"
#include "command_line.h"
#include "editor.h"
#include "platform/platform.h"
#include "session/session.h"
#include "session/terminal.h"
#include "state/state.h"
#include "text/text.h"
#include "userfile/file_replace.h"
#include "userfile/old_users.h"
#include "userfile/purge.h"
#include "userfile/record.h"
#include "userfile/user_file.h"

namespace {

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
            show_message("ERROR: Error reading file.        ");
            break;
        case purge_step::shrank:
            show_message("Record Not Found                  ");
            break;
        case purge_step::write:
            log_note("Error writing record to file during purge");
            show_message("ERROR: Error writing file.        ");
            break;
        case purge_step::locked:  // not failures that end the program
        case purge_step::no_backup_name:
        case purge_step::replace:
        case purge_step::refused:
        case purge_step::none:
            break;
    }
}

// USER.BBS was never touched (an older USER.BAK may be gone): the program ends.
[[noreturn]] void purge_failed(const purge_result& r) {
    // Why the program ends is for the sysop too, the display off or not.
    console_display_on();
    show_purge_failure(r);
    put_string("\r\n\r\nERROR during Purge!  Aborting with no purge!\r\n");
    put_string("Possible Disk Full\r\n\r\n");
    if (r.error != 0) {
        char reason[message_width + 1];
        std::snprintf(reason, sizeof reason, "Reason: %s\r\n", file_error_text(r.error));
        put_string(reason);
    }
    // On the console these go with the closing lines, as the screen is over.
    auto note_left = [](const std::string& name, int error) {
        std::string note = "Error removing " + name + " after a failed purge: " + std::string(file_error_text(error));
        if (!log_note(note.c_str())) {
            put_string(note.c_str());
            put_string("\r\n");
        }
    };
    if (r.temp_left) note_left(r.temp, r.temp_error);
    if (!r.pending_left.empty()) note_left(r.pending_left, r.pending_error);
    end_session(exit_code::purge_failed);
}

}  // namespace

void purge_deleted() {
    show_line(colors::purge_question, "Purge the Deleted users ");
    if (!ask_yes_no()) return;
    // The purge reads the file by its name; a name that cannot be opened now
    // stops it here rather than as a failed purge that ends the program.
    follow_outcome followed = follow_user_file("ERROR: Nothing purged.");
    if (followed == follow_outcome::unusable) return;
    show_line(colors::purge_wait, "Please Wait                       ");

    // A BBS that holds the file open would go on writing into the old file, the
    // backup after the purge: its writes would be lost, so the purge is refused.
    // A look into /proc that could not be made is refused too: nobody seen
    // is not nobody there.
    holders_seen seen;
    purge_options options;
    options.may_replace = [&seen](int fd) {
        seen = other_holders(fd);
        return seen.error == 0 && seen.holders.empty();
    };
    purge_result r = purge_user_file(editor_file.path.c_str(), options);
    // Another program's lock stopped it before it touched anything.
    if (r.failed == purge_step::locked) {
        show_lock_refusal("ERROR: Nothing purged.", r.error);
        return;
    }
    if (r.failed == purge_step::refused && seen.error != 0) {
        char rest[message_width + 1];
        std::snprintf(rest, sizeof rest, " Can't see who holds it: %s", file_error_text(seen.error));
        show_message(colors::message, "ERROR: Nothing purged.", rest);
        return;
    }
    if (r.failed == purge_step::refused) {
        const std::vector<file_holder>& holders = seen.holders;
        char rest[message_width + 1];
        std::snprintf(rest, sizeof rest, " Open in process %d (%s)%s", holders.front().pid,
                      holders.front().program.c_str(), holders.size() > 1 ? " and others" : "");
        show_message(colors::message, "ERROR: Nothing purged.", rest);
        return;
    }
    // A user.bbs linked to a file named "user": that file's backup name,
    // user.bak, is user.bbs's own, so it has none.
    if (r.failed == purge_step::no_backup_name) {
        show_message("ERROR: Nothing purged. The file has no backup name of its own");
        return;
    }
    if (!r.ok()) purge_failed(r);

    // The handle still names the old file, now the backup; USER.BBS is opened
    // by its own name again, through the link when it is one.
    const file_status closed = close_user_file(editor_file);

    // A file of more than 65535 records may lose more than 16 bits can count.
    char count_line[48];
    std::snprintf(count_line, sizeof count_line, "%u Records Purged              ", static_cast<unsigned>(r.purged));
    show_count(count_line);
    wait_seconds(2);

    if (!reopen(editor_file)) {
        char reason[message_width + 1];
        std::snprintf(reason, sizeof reason, "Reason: %s\n", file_error_text(editor_file.failed.error));
        console_display_on();
        put_string("ERROR: Can't open the USER.BBS file after purge.\n");
        put_string(reason);
        end_session(exit_code::purged_file_unopened);
    }
    show_first_record();
    if (followed == follow_outcome::replaced)
        show_message("user.bbs was replaced by another program; the new one was purged");
    // After the count and the record, so that row 24 keeps them readable.
    // The reason first: row 24 cuts a long note at its end.
    if (r.owner_error != 0)
        show_note((std::string("Note: the purged user.bbs could not keep its owner: ") + file_error_text(r.owner_error)).c_str());
    if (r.folder_error != 0)
        show_note((std::string("Error syncing the folder after purge: ") + file_error_text(r.folder_error)).c_str());
    if (!closed) show_note(("Error closing " + r.backup + " after purge: " + file_error_text(closed.error)).c_str());
    // What a killed purge or import had left was dealt with first, under the lock.
    const std::string bak_name = r.backup.substr(r.backup.rfind('/') + 1);
    if (r.killed.finished > 0)
        show_note((r.unchanged ? "Note: a killed purge's old file was made " + bak_name
                               : std::string("Note: a killed purge was finished first"))
                      .c_str());
    if (!r.killed.left.empty())
        show_note((std::string("Error finishing a killed purge: ") + file_error_text(r.killed.error) + "; " +
                   r.killed.left + " left")
                      .c_str());
    if (!r.backup_left.empty()) {
        // Row 24 has no room for the old file's name; a log gets it.
        const std::string head = std::string("Error renaming the backup: ") + file_error_text(r.backup_error);
        if (!log_note((head + "; the old file is " + r.backup_left).c_str()))
            show_message((head + "; no new " + r.backup.substr(r.backup.rfind('/') + 1)).c_str());
    }
}

void delete_old_users() {
    show_question("Delete old users ");
    if (!ask_yes_no()) return;

    show_question("Delete user how many days old > ");
    char answer[6] = {};
    read_line(answer, 5);
    old_users_options options;
    options.days = static_cast<uint16_t>(leading_number(answer));
    get_date(options.today);

    // The marks go into the file that user.bbs names now, through all of its
    // records: the lock taken here is the scan's own (the same descriptor), so
    // nothing can replace the file between the check and the scan.
    bool followed = false;
    int refusal = 0;
    lock_outcome locked = lock_named_file("ERROR: No users marked.", followed, refusal);
    if (locked == lock_outcome::unusable) return;
    if (locked == lock_outcome::refused) {
        show_lock_refusal("ERROR: No users marked.", refusal);
        return;
    }
    show_line(colors::scan_wait, "Please wait...                      ");
    old_users_result r = scan_old_users(editor_file.fd, editor_file.reachable(), options);
    if (r.locked) {
        unlock_range(editor_file.fd, 0, 0);
        show_lock_refusal("ERROR: No users marked.", r.error);
        return;
    }
    // Row 24 counts them below; a log gets a line for each.
    for (uint32_t i = 0; i < r.failed_writes; ++i) log_note("Error writing record to file");
    for (uint32_t i = 0; i < r.unread; ++i) log_note("Error reading user record");

    // The scan reaches at most 65535 records, so the count fits in 16 bits.
    char marked_line[48];
    std::snprintf(marked_line, sizeof marked_line, "%u records marked as Deleted", static_cast<unsigned>(r.marked));
    show_count(colors::message, marked_line);
    wait_seconds(1);

    // The record shown before, as the scan may have marked it.
    read_result again = read_shown(shown.number);
    shown.offset = again.ok() ? again.offset : no_record;
    if (again.outcome == read_outcome::error) {
        ++r.unread;
        r.read_error = editor_file.failed.error;
    }
    show_record();

    char head[message_width + 1];
    if (r.unwritten > 0) {
        std::snprintf(head, sizeof head, "ERROR: %u marks not written.", static_cast<unsigned>(r.unwritten));
        show_file_error(head, r.write_error);
    } else if (r.unread > 0) {
        std::snprintf(head, sizeof head, "ERROR: %u records not read.", static_cast<unsigned>(r.unread));
        show_file_error(head, r.read_error);
    } else if (followed) {
        show_followed_note();
    }
}

void show_first_record() {
    shown.number = 0;
    read_result first = read_shown(0);
    shown.offset = first.ok() ? first.offset : no_record;
    // No record read (an empty file, or every user purged): an empty record is
    // shown, not whatever the buffer held.
    if (!first.ok()) clear_bytes(shown.bytes, static_cast<int16_t>(record_size));
    show_record();
    if (first.outcome == read_outcome::error) report_read_error();
}
