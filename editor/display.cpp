// The values of the record shown, written into the editor's frame.
#include <cstdio>

#include "editor.h"
#include "fields.h"
#include "session/terminal.h"
#include "state/state.h"
#include "userfile/record.h"
#include "userfile/record_fields.h"

shown_record shown;

namespace {

// A stored text at its place, padded to the field's width and never wider.
void put_field_text(int row, int col, size_t offset, size_t width, const char* format) {
    char text[40];
    visible_text(shown.bytes + offset, width, text);
    put_at_s(row, col, format, text);
}

}  // namespace

void money_field_text(int16_t cents, char* out) {
    char money[16];
    format_money(cents, money);
    std::snprintf(out, 16, "%-*s", static_cast<int>(money_width), money);
}

void show_record() {
    const unsigned char* rec = shown.bytes;
    put_string(ansi_color({tc::normal, tc::white, tc::bg_black}));
    put_string(ansi_color({tc::bold, tc::magenta, tc::bg_black}));

    put_at_n(1, 6, "%5u", shown.number);
    put_field_text(1, 14, field::name, field::name_size, "%-36s");
    put_field_text(2, 14, field::city, field::city_size, "%-36s");
    put_field_text(3, 14, field::password, field::password_size, "%-16s");
    put_field_text(4, 14, field::last_on, field::last_on_size, "%-20s");
    put_at_n(5, 39, "%-5u", get_u16(rec, field::message_area));
    put_at_n(5, 14, "%-5u", get_u16(rec, field::file_area));
    put_at_s(1, 64, "%-9s", privilege_name(get_s16(rec, field::privilege)));
    put_at_n(2, 64, "%-5u", get_u16(rec, field::calls));
    char money[16];
    money_field_text(get_s16(rec, field::credit), money);
    put_at(3, 64, money);
    money_field_text(get_s16(rec, field::debit), money);
    put_at(4, 64, money);
    put_at_n(5, 64, "%-5u", get_u16(rec, field::time_online));
    put_at_n(6, 14, "%-5u", get_u16(rec, field::nulls));
    put_at(7, 14, on_off(get_u16(rec, field::tabs) != 0));
    uint16_t flags = get_u16(rec, field::user_flags);
    put_at(8, 14, on_off(flags & (state.opus_format ? opus_more : fido_more)));
    put_at_n(6, 39, "%-5u", rec[field::width]);
    put_at_n(7, 39, "%-5u", rec[field::length]);
    put_at_s(8, 39, "%-7s", help_name(get_s16(rec, field::help_level)));
    put_at_n(6, 64, "%-5uK", get_u16(rec, field::uploaded));
    put_at_n(7, 64, "%-5uK", get_u16(rec, field::downloaded));
    put_at_n(8, 64, "%-5uK", get_u16(rec, field::dl_limit));

    if (state.opus_format) {
        put_at(9, 14, on_off(flags & opus_graphics));
        put_at(9, 39, on_off(flags & opus_screen_clear));
    }

    if (is_deleted(rec))
        put_at_color(4, 35, {tc::bold, tc::yellow, tc::bg_black}, "DELETED ENTRY");
    else
        put_at_color(4, 35, {tc::normal, tc::black, tc::bg_black}, "             ");
}
