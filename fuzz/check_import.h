// The import on arbitrary text, read as JSON and as CSV: it ends without an
// exception, gives either a fault that says something or whole records with one
// origin each, and the records it gives come back the same from their raw bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check_common.h"
#include "userfile/import.h"

namespace fuzz {

inline std::string import_hex(const unsigned char* b, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

inline void check_import_as(std::string_view text, import_format format) {
    import_options options;
    options.stamp = "01 Jan 26  12:00:00pm";
    import_result in = import_records(text, format, options);
    if (in.fault) {
        FUZZ_CHECK(!in.fault->what.empty());
        FUZZ_CHECK(!import_fault_text("in", *in.fault).empty());
        return;
    }
    FUZZ_CHECK(in.bytes.size() % record_size == 0);
    FUZZ_CHECK(in.records() <= 65535);
    FUZZ_CHECK(in.origins.size() == in.records());
    // Compared with itself the file has changed at most where fields were put over raw.
    for (const change_since_export& c : changes_since_export(in, in.bytes.data(), in.records()))
        FUZZ_CHECK(c.what != change_since_export::gone || c.number >= in.records());

    // The records written back as raw alone give the same bytes.
    std::string again = "[";
    for (size_t i = 0; i < in.records(); ++i)
        again += std::string(i == 0 ? "" : ",") + "{\"raw\":\"" + import_hex(in.bytes.data() + i * record_size, record_size) + "\"}";
    again += "]";
    import_result back = import_records(again, import_format::json, options);
    FUZZ_CHECK(!back.fault);
    FUZZ_CHECK(back.bytes == in.bytes);

    // Over a file of those records, as --force builds the rows without raw:
    // every record either way, and those from the file marked so.
    import_options over = options;
    over.file = in.bytes.data();
    over.file_records = in.records();
    import_result built = import_records(text, format, over);
    if (built.fault) {
        FUZZ_CHECK(!built.fault->what.empty());
        return;
    }
    FUZZ_CHECK(built.origins.size() == built.records());
    for (const record_origin& o : built.origins)
        FUZZ_CHECK(!o.from_file || (!o.has_raw && o.number && *o.number < in.records()));
}

inline void check_import(const uint8_t* data, size_t size) {
    // An exact-size copy, so that a read past the end is a sanitizer's fault.
    std::string text(reinterpret_cast<const char*>(data), size);
    check_import_as(text, import_format::json);
    check_import_as(text, import_format::csv);
}

}  // namespace fuzz
