// The editor's single-key commands: the command table, the dispatcher and the
// commands that move through USER.BBS, find, create, save, redraw and quit.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "colors.h"
#include "command_line.h"
#include "command_table.h"
#include "editor.h"
#include "fields.h"
#include "session/terminal.h"
#include "state/state.h"
#include "text/text.h"
#include "userfile/file_replace.h"
#include "userfile/record.h"
#include "userfile/user_file.h"

namespace {

constexpr const char* read_error_text = "ERROR: Error reading file.";
constexpr const char* not_found_text = "Record Not Found               ";

// shown.offset after a failed &: the buffer holds a new record that the file
// does not have.
constexpr int32_t not_created = -2;
// shown.offset after a save refused a replaced file: the buffer holds a record
// of the file before, and the next command reads the new one.
constexpr int32_t left_behind = -3;

// What a failed read_record leaves on row 24.
void show_read_failure(const read_result& result) {
    if (result.outcome == read_outcome::nothing)
        show_message(not_found_text);
    else
        show_file_error(read_error_text, editor_file.failed.error);
}

// ---- Following the file that user.bbs names ----------------------------------

constexpr const char* replaced_head = "user.bbs was replaced by another program; ";

char followed_note[message_width + 1];
// What happened to the file, the start of followed_note.
const char* followed_head = "";

// The shown record again from the file as it is now: the same number while the
// file has it, else its last record (the sysop is told), or an empty record.
void reload_after_change(const char* head) {
    followed_head = head;
    const uint16_t count = editor_file.reachable();
    bool gone = shown.number >= count;
    if (gone) shown.number = count > 0 ? static_cast<uint16_t>(count - 1) : 0;
    read_result r = count > 0 ? read_shown(shown.number) : read_result{read_outcome::nothing, 0};
    shown.offset = r.ok() ? r.offset : no_record;
    if (!r.ok()) clear_bytes(shown.bytes, static_cast<int16_t>(record_size));
    show_record();
    if (count == 0)
        std::snprintf(followed_note, sizeof followed_note, "%sit holds no records", head);
    else if (gone)
        std::snprintf(followed_note, sizeof followed_note, "%sit ends at record %u", head,
                      static_cast<unsigned>(count - 1));
    else
        std::snprintf(followed_note, sizeof followed_note, "%snow showing the new file", head);
    // The failed read is what row 24 tells then.
    if (r.outcome == read_outcome::error) {
        followed_note[0] = '\0';
        report_read_error();
    }
}

}  // namespace

user_file editor_file;

bool close_editor_file() { return close_user_file(editor_file).ok(); }

read_result read_shown(uint16_t index) {
    read_result r = read_record(editor_file, index, shown.bytes);
    // Kept for Save, which asks before it overwrites what another program wrote.
    if (r.ok()) std::memcpy(shown.as_read, shown.bytes, sizeof shown.as_read);
    if (r.outcome == read_outcome::error) log_note("Error reading user record");
    return r;
}

// Nothing is ever written into a file replaced; a shown record gone is read again
// or becomes the last one (show_followed_note tells), and a new count reaches the
// users the BBS appended.
follow_outcome follow_user_file(const char* unlooked_head) {
    name_look look = replaced_else_counted(editor_file);
    // Neither the file held nor another one can be vouched for: the command
    // is not done, and row 24 says why.
    if (!look.looked()) {
        show_file_error(unlooked_head, look.error);
        return follow_outcome::unusable;
    }
    // A file whose size cannot be read counts as no records, with no message
    // here: the next read of a record fails and shows the system's reason.
    if (look.replaced) {
        if (!reopen(editor_file)) {
            show_file_error("ERROR: Can't open user.bbs.", editor_file.failed.error);
            return follow_outcome::unusable;
        }
        reload_after_change(replaced_head);
        return follow_outcome::replaced;
    }
    // The refused save opened the new file already; it is followed now as if
    // the command had found it replaced.
    if (shown.offset == left_behind) {
        reload_after_change(replaced_head);
        return follow_outcome::replaced;
    }
    // Another program cut the file short: the shown record is no longer in it.
    if (shown.offset >= 0 && shown.number >= editor_file.reachable()) {
        reload_after_change("user.bbs was shortened by another program; ");
        return follow_outcome::shortened;
    }
    return follow_outcome::same;
}

void show_followed_note() {
    if (followed_note[0] != '\0') show_message(followed_note);
}

lock_outcome lock_named_file(const char* unlooked_head, bool& followed, int& error) {
    followed = false;
    error = 0;
    // A replacement between the check and the lock would leave the lock, and
    // every write under it, on the old file; so the name is checked again once
    // the lock is held. A bounded number of rounds: a file replaced each time
    // is someone else's busy work.
    for (int round = 0; round < 8; ++round) {
        follow_outcome f = follow_user_file(unlooked_head);
        if (f == follow_outcome::unusable) return lock_outcome::unusable;
        followed = followed || f != follow_outcome::same;
        if (file_status locked = lock_whole_file(editor_file.fd); !locked) {
            error = locked.error;
            return lock_outcome::refused;
        }
        // Counted again under the lock, so that the command goes through the
        // records the file has now, appended ones included; a count that failed
        // would have it go through none.
        name_look look = replaced(editor_file);
        if (look.looked() && !look.replaced && count_records(editor_file)) return lock_outcome::locked;
        unlock_range(editor_file.fd, 0, 0);
        if (!look.looked() || !look.replaced) {
            show_file_error(unlooked_head, look.looked() ? editor_file.failed.error : look.error);
            return lock_outcome::unusable;
        }
    }
    error = EAGAIN;
    return lock_outcome::refused;
}

namespace {

// For the commands that read the file: false when it cannot be used.
bool follow_and_tell() {
    follow_outcome f = follow_user_file(read_error_text);
    if (f == follow_outcome::unusable) return false;
    if (f != follow_outcome::same) show_followed_note();
    return true;
}

// Loads record index for +, -, B and E. When nothing can be read the record
// shown before stays, in the buffer as on the screen, and line 24 says why.
void load_record(uint16_t index) {
    const shown_record before = shown;
    shown.number = index;
    read_result result = read_shown(index);
    if (!result.ok()) {
        shown = before;
        show_read_failure(result);
        return;
    }
    shown.offset = result.offset;
    show_record();
}

void next_command() {
    if (!follow_and_tell()) return;
    if (shown.number + 1 < editor_file.reachable()) load_record(static_cast<uint16_t>(shown.number + 1));
}

void previous_command() {
    if (!follow_and_tell()) return;
    if (shown.number > 0) load_record(static_cast<uint16_t>(shown.number - 1));
}

void beginning_command() {
    if (follow_and_tell()) load_record(0);
}

void end_command() {
    if (follow_and_tell()) load_record(static_cast<uint16_t>(editor_file.reachable() - 1));
}

void goto_command() {
    show_prompt("Goto what record #? > ");
    echo_green();
    char typed[8];
    read_line(typed, 5);
    // Of five characters at most, so it lies between -9999 and 99999 and is taken
    // as it stands: in 16 bits 40000 would be negative and 65538 would be 2.
    int32_t n = leading_whole_number(typed, 99999);
    // The number is taken in the file as it is now, appended users among them.
    if (!follow_and_tell()) return;
    if (n < 0 || n > static_cast<int32_t>(editor_file.reachable()) - 1) {
        show_message("ERROR: No such record number   ");
        return;
    }
    const shown_record before = shown;
    read_result result = read_shown(static_cast<uint16_t>(n));
    if (!result.ok()) {
        shown = before;
        show_read_failure(result);
        return;
    }
    shown.offset = result.offset;
    shown.number = static_cast<uint16_t>(n);
    show_record();
}

// After a search without a match the record shown before is read back from
// the file; should that fail, the copy taken before the search stays.
void reload_shown(const shown_record& before) {
    read_result result = read_shown(shown.number);
    if (result.ok())
        shown.offset = result.offset;
    else
        shown = before;
    show_record();
    if (result.outcome == read_outcome::error) show_read_failure(result);
}

// Searches forward from where the last file operation left the position, so F
// again after a find shows the same record and F after a move starts behind it.
void find_command() {
    show_prompt("Display who's record? > ");
    char typed[41];
    read_line(typed, 40);
    capitalize_words(typed);
    if (!follow_and_tell()) return;
    const shown_record before = shown;
    clear_bytes(shown.bytes, static_cast<int16_t>(record_size));
    read_result found = find_name_part(editor_file, typed, shown.bytes);
    if (found.ok()) {
        std::memcpy(shown.as_read, shown.bytes, sizeof shown.as_read);
        shown.offset = found.offset;
        shown.number = static_cast<uint16_t>(shown.offset / record_size);
        show_record();
        return;
    }
    show_footer();
    if (found.outcome == read_outcome::nothing)
        show_message("No such user         ");
    else
        show_file_error(read_error_text, editor_file.failed.error);
    reload_shown(before);
}

// "Error creating Record!" blinks; the reason behind it is a plain message.
void show_create_error(const char* reason) {
    show_message(colors::alarm, "Error creating Record!", reason);
}

void show_create_error(int error) {
    char reason[message_width + 2];
    std::snprintf(reason, sizeof reason, " %s", file_error_text(error));
    show_create_error(reason);
}

bool append_new_record();

// Appends a new record with its defaults. A file that ends in a partial record
// gets nothing appended: the new record and every later one would sit off the
// 180-byte grid the BBS reads.
void create_command() {
    show_message("Creating New Record  ");
    // A record appended to a file another program has replaced would be lost
    // with that file: it goes to the file that bears the name now. The append
    // holds the whole file for its moment, so it never lands in a file that a
    // purge or an import is about to replace.
    bool followed = false;
    int refusal = 0;
    switch (lock_named_file("Error creating Record!", followed, refusal)) {
        case lock_outcome::unusable:
            return;
        case lock_outcome::refused:
            show_lock_refusal("Error creating Record!", refusal);
            return;
        case lock_outcome::locked:
            break;
    }
    bool created = append_new_record();
    unlock_range(editor_file.fd, 0, 0);
    // The end that the note names would lie before the record now shown.
    if (followed && created) {
        std::snprintf(followed_note, sizeof followed_note, "%sNew Record added to it", followed_head);
        show_followed_note();
    }
}

// True when the record was appended and nothing went wrong that row 24 tells.
bool append_new_record() {
    // Until the append has worked the buffer holds a record the file does not
    // have, and S has nowhere to write it.
    shown.offset = not_created;
    clear_bytes(shown.bytes, static_cast<int16_t>(record_size));
    new_record_defaults();
    put_text(shown.bytes, field::name, field::name_size, "New Record");
    append_result appended = append_record(editor_file, shown.bytes);
    if (!appended.appended) {
        switch (editor_file.failed.step) {
            case file_step::full:
                show_create_error(" The file is full: 65535 records");
                return false;
            case file_step::partial:
                // The purge copies whole records only, so it puts the file back on the grid.
                show_create_error(" Partial record at file end; purge (!) mends it");
                return false;
            case file_step::size:
                break;
            default:
                log_note("Error writing record to file");
                // A short append is taken back; if that fails too, the next &
                // says that a purge mends it.
                if (appended.partial_left) log_note("Error removing a partial record");
                break;
        }
        show_create_error(editor_file.failed.error);
        return false;
    }
    shown.offset = appended.offset;
    unsigned char created[record_size];
    std::memcpy(created, shown.bytes, sizeof created);
    read_result found = find_user(editor_file, "New Record", shown.bytes);
    const int read_error = editor_file.failed.error;
    if (found.ok()) {
        std::memcpy(shown.as_read, shown.bytes, sizeof shown.as_read);
        shown.offset = found.offset;
    } else {
        if (found.outcome == read_outcome::error) log_note("Error reading user record");
        // Another program changed the file: show the record where it was written,
        // with the position at its start as after a successful find.
        std::memcpy(shown.bytes, created, sizeof created);
        std::memcpy(shown.as_read, created, sizeof created);
        if (!position_at(editor_file, shown.offset)) show_note("Error positioning in user record file");
    }
    shown.number = static_cast<uint16_t>(shown.offset / record_size);
    show_record();
    // The record was created; the sysop still learns that the file could not be read.
    if (found.outcome != read_outcome::error) return true;
    show_file_error("Record created. ERROR: Error reading file.", read_error);
    return false;
}

constexpr const char* not_saved_text = "ERROR: Record not saved.";

void show_no_longer_whole() {
    char text[message_width + 1];
    std::snprintf(text, sizeof text, "Nothing saved: record %u is no longer whole in the file",
                  static_cast<unsigned>(shown.offset / record_size));
    show_message(text);
}

// What a save found under its lock.
enum class save_outcome : uint8_t {
    done,     // written, or a message says why not
    changed,  // the record on disk is not the one the sysop started from
};

// Records are written only over a whole record that the file holds now: after a
// failed read there is no record loaded, and after another program shortened
// the file a write would fill the gap up to the record with blank users. Save,
// which calls it, holds the lock on the record's bytes. on_disk gets the record
// as the file holds it.
save_outcome save_if_unchanged(const unsigned char* expected, unsigned char* on_disk) {
    read_result got = read_record_at(editor_file, shown.offset, on_disk);
    if (got.outcome == read_outcome::error) {
        show_file_error(not_saved_text, editor_file.failed.error);
        return save_outcome::done;
    }
    if (!got.ok()) {
        show_no_longer_whole();
        return save_outcome::done;
    }
    // The BBS may have updated this user while the sysop was editing.
    if (std::memcmp(on_disk, expected, record_size) != 0) return save_outcome::changed;
    show_message("Saving Record       ");
    if (!write_record(editor_file, shown.offset, shown.bytes)) {
        log_note("Error writing record to file");
        show_file_error(not_saved_text, editor_file.failed.error);
        return save_outcome::done;
    }
    std::memcpy(shown.as_read, shown.bytes, sizeof shown.as_read);
    return save_outcome::done;
}

// The record's number may stand for another user in the new file: the sysop
// finds the record again there. True when nothing may be saved: user.bbs was
// replaced, or the look failed and the file held cannot be vouched for.
bool nothing_saved_if_replaced(const name_look& look) {
    if (!look.looked()) {
        show_file_error(not_saved_text, look.error);
        return true;
    }
    if (!look.replaced) return false;
    if (!reopen(editor_file)) {
        // No file took the name's place: the record's own file is still the
        // one held, and S may write the changes once the name holds it again.
        show_file_error(not_saved_text, editor_file.failed.error);
        return true;
    }
    show_message("Nothing saved: user.bbs was replaced; find the record again");
    // The changes stay on the screen for the sysop to read until the next command.
    shown.offset = left_behind;
    return true;
}

// The record's bytes are locked from the read that compares to the write, so
// that no other Talvorin process (a purge, the old-users scan, the user tool)
// writes the file in between; the lock is not held while the sysop answers.
void save_command() {
    // The last S refused these changes because user.bbs was replaced; a second
    // S must not write them into the new file, so it shows that file's record.
    if (shown.offset == left_behind) {
        (void)follow_and_tell();
        return;
    }
    if (shown.offset == not_created) {
        show_message("Nothing saved: the new record was not created");
        return;
    }
    if (shown.offset < 0 || shown.offset % record_size != 0) {
        show_message("Nothing saved: no record loaded");
        return;
    }
    if (nothing_saved_if_replaced(replaced(editor_file))) return;
    const off_t at = shown.offset;
    unsigned char expected[record_size], on_disk[record_size];
    std::memcpy(expected, shown.as_read, sizeof expected);
    for (;;) {
        if (file_status locked = lock_range(editor_file.fd, at, record_size); !locked) {
            show_lock_refusal(not_saved_text, locked.error);
            return;
        }
        // Replaced between the check and the lock: the lock holds only the old file.
        if (name_look look = replaced(editor_file); !look.looked() || look.replaced) {
            unlock_range(editor_file.fd, at, record_size);
            (void)nothing_saved_if_replaced(look);
            return;
        }
        save_outcome outcome = save_if_unchanged(expected, on_disk);
        unlock_range(editor_file.fd, at, record_size);
        if (outcome == save_outcome::done) return;
        show_question("Record changed on disk! Save anyway ");
        if (!ask_yes_no()) {
            show_message("Nothing saved.");
            return;
        }
        // Written over the record the sysop was told of; if it changes again
        // before the lock is back, the question comes again.
        std::memcpy(expected, on_disk, sizeof expected);
    }
}

void quit_command() {
    show_question("Quit, Are you sure ");
    if (ask_yes_no()) {
        state.quit_requested = true;
        put_string(clear_screen);
    }
}

void redraw_command() {
    put_string(clear_screen);
    redraw_editor();
}

// The greeting box over the version block; it stays until the screen is redrawn.
void greeting_command() {
    const char* stars = "***************************";
    put_at_color(18, 53, colors::greeting_frame, stars);
    for (int row = 19; row <= 23; ++row) put_at_color(row, 79, colors::greeting_frame, "*");
    put_at_color(23, 53, colors::greeting_frame, stars);
    for (int row = 23; row >= 19; --row) put_at_color(row, 53, colors::greeting_frame, "*");
    put_at_color(19, 54, colors::greeting_text, "  Have a wonderful day!  ");
    put_at_color(20, 54, colors::greeting_text, "                         ");
    put_at_color(21, 54, colors::greeting_text, " Dedicated to all sysops ");
    put_at_color(22, 54, colors::greeting_text, " --------- -- --- ------ ");
}

}  // namespace

// In menu order; K is left out of the menu.
constexpr editor_command editor_commands[] = {
    runs('+', "+)Next", {11, 1}, next_command),
    runs('-', "-)Previous", {11, 10}, previous_command),
    runs('B', "B)eginning", {11, 25}, beginning_command),
    runs('E', "E)nd", {11, 38}, end_command),
    runs('F', "F)ind", {11, 49}, find_command),
    runs('G', "G)oto", {11, 62}, goto_command),
    runs('!', "!)Purge", {12, 1}, purge_deleted),
    runs('O', "O)ld Delete", {12, 10}, delete_old_users),
    runs('&', "&)Create", {12, 25}, create_command),
    runs('^', "^)ReDraw", {12, 38}, redraw_command),
    runs('S', "S)ave", {12, 49}, save_command),
    runs('Q', "Q)uit", {12, 62}, quit_command),
    edits('N', "N)ame", {13, 1}, "name", field_edit::text, "Enter new name. > ", echo::green),
    edits('C', "C)ity & State", {13, 10}, "city", field_edit::text, "Enter City, State. > ", echo::green),
    edits('P', "P)assword", {13, 25}, "password", field_edit::text, "Enter Password > ", echo::green),
    edits('$', "$)Credit", {13, 38}, "credit", field_edit::add, "Enter Credit to add (in cents) > ", echo::green),
    edits('L', "L)imit D/L", {13, 49}, "dl_limit", field_edit::number, "Enter Download Limit > ", echo::green),
    runs('D', "D)elete", {13, 62}, delete_command),
    edits('#', "#)Calls", {14, 1}, "calls", field_edit::zero),
    edits('M', "M)essage Area", {14, 10}, "message_area", field_edit::number, "Enter New Message Area > "),
    edits('R', "R)File Area", {14, 25}, "file_area", field_edit::number, "Enter New Files Area > "),
    edits('T', "T)ime On", {14, 38}, "time_online", field_edit::zero),
    edits('V', "V)Privilege", {14, 49}, "privilege", field_edit::next_privilege),
    runs('U', "U)ndelete", {14, 62}, undelete_command),
    edits('0', "0)Nulls", {15, 1}, "nulls", field_edit::number, "Enter Number of Nulls > "),
    edits('A', "A)Tabs", {15, 10}, "tabs", field_edit::switch_on_off),
    edits('?', "?)More", {15, 25}, "more", field_edit::flip_bit),
    edits('H', "H)elp", {15, 38}, "help_level", field_edit::next_help),
    edits('W', "W)idth", {15, 49}, "width", field_edit::number, "Enter New Width > "),
    edits('|', "|)Length", {15, 62}, "length", field_edit::number, "Enter New Length > "),
    edits('X', "X)ScrClr", {16, 1}, "screen_clear", field_edit::flip_bit),
    edits('Z', "Z)Graphics", {16, 10}, "graphics", field_edit::flip_bit),
    runs('K', nullptr, {}, greeting_command),
};
constexpr size_t editor_command_count = sizeof editor_commands / sizeof editor_commands[0];
static_assert(sound_command_table(editor_commands));

void report_read_error() { show_file_error(read_error_text, editor_file.failed.error); }

void do_command(int key) {
    key &= 0xFF;
    key = static_cast<unsigned char>(ascii_upper(static_cast<char>(key)));
    for (const editor_command& c : editor_commands) {
        if (c.key != key) continue;
        if (c.action != nullptr)
            c.action();
        else
            edit_field(c);
        return;
    }
    show_message("Bad Command");
}
