// The record editor: its screen, the display of one record, the commands.
#pragma once
#include <cstddef>
#include <cstdint>

#include "userfile/new_record.h"     // format_date_of, format_time_of
#include "userfile/record_fields.h"  // format_money
#include "userfile/record.h"
#include "userfile/user_file.h"

// shown.offset when no record of the file is in shown.bytes.
constexpr int32_t no_record = -1;

// The record on the screen: edited in bytes, compared by Save with the bytes
// the file last gave (or took), at offset in the file, numbered from 0.
struct shown_record {
    unsigned char bytes[record_size];
    unsigned char as_read[record_size];
    int32_t offset = no_record;
    uint16_t number = 0;
};
extern shown_record shown;

// The user file the editor works on, opened by the shell at start-up; the
// commands follow the file its path names (follow_user_file).
extern user_file editor_file;
// Closes editor_file at the way out. False when the close failed: a record
// saved may not have reached the disk.
bool close_editor_file();
// Reads record index of editor_file into the record shown, and its bytes as
// read when it was read; a failed read gets its note on a log.
read_result read_shown(uint16_t index);

void draw_screen();
void show_record();
// Credit and Debit as the screen shows them: the dollar text filled with blanks
// to money_width, the widest text of a 16-bit amount («$-327.68»), so that a
// shorter amount always wipes a longer one (out: 16 bytes).
constexpr size_t money_width = 8;
void money_field_text(int16_t cents, char* out);
// The frame and the record shown, drawn again over what the screen holds:
// after the ^ command, and after a chat (the shell installs it as
// redraw_after_chat).
void redraw_editor();
void do_command(int key);

// Row 24: "ERROR: Error reading file." and the system's reason of the last
// failed read of USER.BBS.
void report_read_error();
// Record 0 of the file shown, as at start-up and after a purge (an empty record
// when there is none).
void show_first_record();

// Before a command reads or writes USER.BBS: a file put in user.bbs's place is
// opened and the shown record read again, as when the file was cut short below
// it; else the records are counted again. unusable: it cannot be opened, or the
// look at its name failed (row 24: unlooked_head and the reason).
enum class follow_outcome : uint8_t { same, replaced, shortened, unusable };
follow_outcome follow_user_file(const char* unlooked_head);
void show_followed_note();
// The whole-file lock on the file that user.bbs names, checked again once the
// lock is held, and the records counted under it; followed says whether
// another file was opened on the way. refused: the lock was not given (error says
// why); unusable: row 24 says why already (after unlooked_head when the name could
// not be looked at or the file not counted), and nothing is locked.
enum class lock_outcome : uint8_t { locked, refused, unusable };
lock_outcome lock_named_file(const char* unlooked_head, bool& followed, int& error);

// The purge ("!") and the deletion of old users ("O"): the question, the file work,
// row 24 and the record shown again. A failed purge ends the program (30; 20 when
// the purged file cannot be opened); another program's lock only stops them.
void purge_deleted();
void delete_old_users();

// Gives the zeroed record buffer the defaults of a new record, stamped now (Create).
void new_record_defaults();

