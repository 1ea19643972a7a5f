// One record of the user file changed in place, as the editor's Save writes it:
// found by its number or its whole name, its 180 bytes locked (waiting as --wait
// allows), read and written again at their offset. The file is never rewritten,
// so the BBS and the editor go on with the other records meanwhile.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "userfile/record.h"
#include "userfile/field_value.h"
#include "userfile/user_file.h"

// --name NAME on a command of one record or of several (names).
void add_name_option(CLI::App& c, std::vector<std::string>* names, bool several);

// The record's name as the listing shows it: "Ruth Castellano".
std::string name_shown(const unsigned char* rec);
// "record 7 (Ruth Castellano)".
std::string record_shown(uint32_t number, const unsigned char* rec);

// The records of the file at path that the commands mean: the numbers given, or
// the record of each name given, whole, with A-Z folded. None, more than one
// record of a name, or a number the file does not hold: said, false (exit 1).
struct chosen_record {
    uint32_t number = 0;
    std::string name;  // code page 437, as given by --name; empty: chosen by number
};
bool choose_records(const std::string& path, const std::vector<uint32_t>& numbers,
                    const std::vector<std::string>& names, std::vector<chosen_record>* chosen);

// One record, held for a change in place.
struct record_in_place {
    user_file file;
    uint32_t number = 0;
    off_t offset = 0;
    bool locked = false;
    unsigned char bytes[record_size] = {};  // as the file holds it under the lock
    ~record_in_place();
};

// Opens the file at path and reads record number whole: on a dry run for
// reading only, else under the lock of that record's bytes that the editor's
// Save takes, once path still names the file locked. A record chosen by name
// must still bear it (the file may have changed since it was chosen). False
// when it cannot be had (said, ending in not_written; exit 1).
bool hold_record(const std::string& path, const chosen_record& which, bool dry_run, unsigned wait_seconds,
                 record_in_place* r, const std::string& not_written = "nothing written");
// Writes rec over the record held, at its offset, and syncs it; false (said).
bool write_held_record(record_in_place& r, const unsigned char* rec, const std::string& path);

// ---- Values on the command line ----
// FIELD=VALUE arguments read and checked: false with the exit code in *code
// (2: not FIELD=VALUE; 1: an unknown field or a value out of range), said.
bool named_values_of(const std::vector<std::string>& args, const std::string& path, std::vector<named_value>* out,
                     int* code);
// The message of a value refused: "field calls: ...; user.bbs not changed"; exit 1.
int value_refused(const std::string& field, const std::string& what, const std::string& path);
// A last_on set that mark-old cannot read, refused without --force: said; exit 1.
int unreadable_last_on_refused(const unsigned char* rec, const std::string& path);
