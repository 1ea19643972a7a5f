// talvorin-users show N: every field of one record by its editor label, and
// the bytes no field covers.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "file_access.h"
#include "tool.h"
#include "userfile/record.h"

namespace {

// Prints one record of the user file in full. Setup binds N to options that outlive it, and the
// function it returns loads the file, checks N against the record count and walks the field table
// in the table's order. Flags, the numbered name, other texts and the remaining kinds of field
// each take their own path to a line. The lines gather in one string, which goes out at the end,
// after the raw bytes.
struct show_options {
    size_t number = 0;  // the record's number, from 0
};

int run_show(const global_options& global, const show_options& opt) {
    user_file_image image;
    if (!load_user_file(global.file, &image)) return 1;
    size_t n = opt.number;
    // Numbers start at 0, so N equal to the count is already too high: a file of 3 records takes 0
    // to 2, and one without records refuses every N.
    if (n >= image.records)
        return fail("record " + std::to_string(n) + " not found: " + global.file + " holds " +
                    std::to_string(image.records) + " records");
    const unsigned char* rec = image.record(n);
    bool opus = !global.fido;
    std::string out;
    for (size_t k = 0; k < record_field_count; ++k) {
        const record_field& f = record_fields[k];
        if (f.shown == field_shown::hidden) continue;
        if (f.shown == field_shown::flag_bits) {
            uint16_t flags = get_u16(rec, f.offset);
            for (const record_flag& flag : record_flags) {
                uint16_t mask = opus ? flag.opus_mask : flag.fido_mask;
                // A zero mask means that the chosen layout has no bit for this flag: its line is
                // left out, since "off" would claim a bit that is not there.
                if (mask == 0) continue;
                out += std::string(flag.label) + " " + trimmed(on_off(flags & mask)) + "\n";
            }
            continue;
        }
        std::string label = f.label;
        // Compared by address, so this matches only while find_record_field returns a pointer into
        // record_fields itself and not to a copy.
        if (&f == &name_field) {
            char numbered[32];
            std::snprintf(numbered, sizeof numbered, "Name[%5zu]:", n);
            label = numbered;
        }
        std::string value;
        if (f.kind == field_kind::text) {
            value = text_shown(rec, f, f.size, false);
        } else {
            char text[16];
            format_field(rec, f, text);
            value = trimmed(text);
        }
        out += label + " " + value + "\n";
    }
    if (is_deleted(rec)) out += "DELETED ENTRY\n";
    out += "Bytes 72..111, no field:\n";
    // Rows start at 72, 88 and 104; the last one is cut to 112 - 104 = 8 bytes, so it stops before
    // the next field.
    for (size_t at = 72; at < 112; at += 16) {
        char head[8];
        std::snprintf(head, sizeof head, "  %3zu: ", at);
        out += head + hex_of(rec + at, std::min<size_t>(16, 112 - at), " ") + "\n";
    }
    out += "Bytes 164..165, baud (not on the editor's screen): " + hex_of(rec + field::baud, 2, " ") + " (" +
           std::to_string(get_u16(rec, field::baud)) + ")\n";
    put_out(out);
    return 0;
}

command_run setup_show(CLI::App& c) {
    // Shared between the number's setter and the returned function: both run after this function
    // has returned, when a local would be gone.
    auto opt = std::make_shared<show_options>();
    add_number(c, "N", "N", 0, UINT32_MAX, [opt](int64_t n) { opt->number = static_cast<size_t>(n); },
               "the record's number, from 0")
        ->required();
    return [opt](const global_options& global) { return run_show(global, *opt); };
}

}  // namespace

const tool_command show_command{"show", "every field of record N by its editor label, and the bytes no field covers",
                                setup_show};
