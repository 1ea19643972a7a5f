// The rules of a sound user file, as talvorin-users check applies them: what is
// wrong in the bytes of a file, one finding each, for the caller to print. Pure.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "last_call.h"

struct check_finding {
    size_t record;     // the record's number (a partial record: the number it would have)
    std::string what;  // "privilege: code 3 is not in the table (the editor shows \"Normal\")"
};

struct check_report {
    size_t records = 0;  // whole records
    size_t deleted = 0;  // of them, marked deleted
    std::vector<check_finding> findings;  // in record order, each record's in the order of the rules
};

// Checks the size bytes of a user file: texts without their terminator, codes
// outside the name tables, a last call the old-users scan cannot read or that
// lies after pass.today, a width or length of 0, a live name (A-Z in either
// case) that an earlier live record has, a trailing partial record, and more
// records than 16-bit numbers reach. The last calls are read from pass on.
check_report check_user_file(const unsigned char* bytes, size_t size, last_call_pass pass);
