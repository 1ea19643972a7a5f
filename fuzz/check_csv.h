// The CSV reader on arbitrary bytes: it ends, never reads past its text, and
// every record it gives back comes back the same when written and read again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check_common.h"
#include "text/csv.h"

namespace fuzz {

inline void check_csv(const uint8_t* data, size_t size) {
    // An exact-size copy, so that a read past the end is a sanitizer's fault.
    std::string text(reinterpret_cast<const char*>(data), size);
    csv_reader r = csv_open(text);
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> cells;
    const char* error = nullptr;
    size_t line = 0, last_line = 0;
    csv_status st;
    while ((st = csv_read(r, cells, &error, &line)) == csv_status::record) {
        FUZZ_CHECK(!cells.empty());
        FUZZ_CHECK(line >= last_line);
        last_line = line;
        records.push_back(cells);
        FUZZ_CHECK(records.size() <= size + 1);
    }
    FUZZ_CHECK(st == csv_status::end || error != nullptr);

    std::string written;
    for (const auto& rec : records) csv_put_record(written, rec);
    csv_reader again = csv_open(written);
    size_t k = 0;
    while ((st = csv_read(again, cells, &error, &line)) == csv_status::record) {
        FUZZ_CHECK(k < records.size() && cells == records[k]);
        ++k;
    }
    FUZZ_CHECK(st == csv_status::end && k == records.size());
}

}  // namespace fuzz
