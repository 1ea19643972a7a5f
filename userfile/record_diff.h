// The difference between two images of a user file, record by record: which
// records were removed, added or changed, and for a changed record which fields
// and which loose bytes. Records are matched as diff(1) matches lines, by a
// longest common subsequence of whole records. Pure: bytes in, a result out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "record_fields.h"

enum class record_change_kind : uint8_t { removed, added, changed };

// One record that is not the same in both files. Numbers count from 0 in their
// own file; a removed record has no new number, an added one no old number.
struct record_change {
    record_change_kind kind;
    size_t old_number, new_number;  // no_record where there is none
};
constexpr size_t no_record = SIZE_MAX;

struct records_diff {
    std::vector<record_change> changes;  // in the order of the files
    size_t same = 0;                     // records matched unchanged
    // The search gave up on its budget somewhere: the changes there are a
    // correct but not the shortest account (records removed and added).
    bool cut_short = false;
};

// The records of old (old_records of them, whole) and of new, compared. A run
// of removed records followed by added ones at the same place is paired into
// changed records: all in order when the counts agree, else the records that
// keep their name, in order. budget bounds the search's steps (0: the default,
// enough for any file that differs in a few thousand records).
records_diff diff_records(const unsigned char* old_bytes, size_t old_records, const unsigned char* new_bytes,
                          size_t new_records, uint64_t budget = 0);

// A run of bytes [offset, offset + length) that differs between two records.
struct byte_run {
    size_t offset, length;
};

// What differs inside one changed record. A text field counts as changed when
// its text does; bytes behind a text's NUL that differ while the text does not
// are given as hidden runs of that field, and bytes no field covers as loose
// runs. The deletion mark is told once as deleted, not again as the bytes of
// the city that hold it.
struct record_difference {
    std::vector<const record_field*> fields;  // in record order
    bool deleted = false;                     // the deletion mark differs
    struct hidden_run {
        const record_field* field;
        byte_run run;
    };
    std::vector<hidden_run> hidden;
    std::vector<byte_run> loose;
};
record_difference compare_records(const unsigned char* old_rec, const unsigned char* new_rec);
