// The rules of a sound user file, as talvorin-users check applies them: what is
// wrong in the bytes of a file, one finding each, for the tool to print. Pure.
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

// Checks the size bytes of a user file: texts without a terminator, codes outside
// the name tables, last calls unreadable or after pass.today (read from pass on), a
// width or length of 0, a repeated live name, a partial record, records past 65535.
check_report check_user_file(const unsigned char* bytes, size_t size, last_call_pass pass);
