// The editor's layout table against the screen the program draws: every label and
// value stands where the table puts it, as wide as it says, in both layouts; and
// each field command writes back what the display writes at the same place.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "editor/layout.h"
#include "editor_support.h"
#include "state/state.h"
#include "userfile/record.h"

namespace {

using namespace editor_e2e;

// Values that fill their fields as far as they can, so that a wrong width shows.
user_record full_record() {
    return user_record()
        .name(std::string(35, 'N'))
        .city(std::string(31, 'C'))
        .password(std::string(15, 'P'))
        .last_on("24 Dec 25  11:59:58pm")
        .privilege(-2)
        .help_level(4)
        .calls(65535)
        .credit(-32768)
        .debit(12345)
        .time_online(65535)
        .nulls(65535)
        .tabs(2)
        .user_flags(opus_more | opus_screen_clear | fido_more)
        .message_area(65535)
        .file_area(12)
        .width(255)
        .length(24)
        .uploaded(65535)
        .downloaded(7)
        .dl_limit(65535);
}

void put_text(std::string& row, int col, const std::string& text) {
    row.replace(static_cast<size_t>(col - 1), text.size(), text);
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Rows 1 to 9 as the table draws record number n of rec in the layout in use.
std::vector<std::string> rows_from_table(const user_record& rec, unsigned n) {
    std::vector<std::string> rows(9, std::string(80, ' '));
    for (const screen_field& f : screen_fields) {
        if (!shown_in_layout(f)) continue;
        char value[40];
        value_text(rec.data().data(), f, value);
        EXPECT_EQ(std::strlen(value), f.width) << f.name << ": «" << value << "» is not as wide as its field";
        put_text(rows[f.row - 1], f.label_col, label_of(f));
        put_text(rows[f.row - 1], f.value_col, value);
    }
    char number[8];
    std::snprintf(number, sizeof number, "%*u", record_number_place.width, n);
    put_text(rows[record_number_place.row - 1], record_number_place.col, number);
    if (rec.marked()) put_text(rows[deletion_place.row - 1], deletion_place.col, deletion_notice);
    for (std::string& r : rows) r = trimmed(r);
    return rows;
}

TEST(EditorLayout, RowsOneToNineAreTheTableInBothLayouts) {
    for (bool opus : {true, false}) {
        SCOPED_TRACE(opus ? "opus" : "fido");
        state.opus_format = opus;
        user_record live = full_record();
        user_record marked = user_record(full_record()).deleted();
        scratch_dir dir;
        dir.write_user_bbs({live, marked});
        auto p = start_editor(dir, {"/si", opus ? "opus" : "fido"});
        struct {
            const char* keys;
            const user_record& rec;
            unsigned number;
        } shown[] = {{"", live, 0}, {"+", marked, 1}, {"-", live, 0}};
        for (const auto& c : shown) {
            SCOPED_TRACE(c.number);
            if (c.keys[0] != '\0') {
                ASSERT_TRUE(command(*p, c.keys));
            }
            std::vector<std::string> expected = rows_from_table(c.rec, c.number);
            for (int r = 1; r <= 9; ++r)
                EXPECT_EQ(p->console().row(r), expected[r - 1]) << "row " << r << "\n" << p->console().dump();
        }
        ASSERT_TRUE(quit(*p));
    }
    state = program_state{};
}

// The text written after the last cursor move to (row, col) in out, up to the
// next sequence that is not a colour.
std::string written_at(const std::string& out, int row, int col) {
    char go[16];
    std::snprintf(go, sizeof go, "\033[%d;%dH", row, col);
    size_t at = out.rfind(go);
    if (at == std::string::npos) return "(nothing written at " + std::to_string(row) + "," + std::to_string(col) + ")";
    at += std::strlen(go);
    std::string text;
    while (at < out.size()) {
        if (out[at] == '\033') {
            size_t end = out.find_first_not_of("[0123456789;", at + 1);
            if (end == std::string::npos || out[end] != 'm') break;
            at = end + 1;
            continue;
        }
        text += out[at++];
    }
    return text;
}

// Each command writes its value back at the place and width the display uses:
// the text it writes is the text ^ then writes there.
TEST(EditorLayout, FieldCommandsWriteWhatTheDisplayWrites) {
    struct {
        const char* keys;
        const char* field;
    } commands[] = {
        {"nLayout Name\r", "name"}, {"cLeeds\r", "city"},     {"ppw\r", "password"},   {"$-150\r", "credit"},
        {"l300\r", "dl_limit"},     {"m7\r", "message_area"}, {"r9\r", "file_area"},   {"05\r", "nulls"},
        {"w300\r", "width"},        {"|-1\r", "length"},      {"a", "tabs"},           {"?", "more"},
        {"x", "screen_clear"},      {"z", "graphics"},        {"h", "help_level"},     {"v", "privilege"},
        {"#", "calls"},             {"t", "time_online"},
    };
    for (bool opus : {true, false}) {
        SCOPED_TRACE(opus ? "opus" : "fido");
        scratch_dir dir;
        dir.write_user_bbs({full_record()});
        auto p = start_editor(dir, {"/si", opus ? "opus" : "fido"});
        const harness::screen& s = p->console();
        for (const auto& c : commands) {
            const screen_field* f = nullptr;
            for (const screen_field& each : screen_fields)
                if (std::string(each.name) == c.field) f = &each;
            ASSERT_NE(f, nullptr) << c.field;
            if (f->opus_only && !opus) continue;
            SCOPED_TRACE(c.keys);
            size_t mark = s.raw().size();
            ASSERT_TRUE(command(*p, c.keys));
            std::string by_command = written_at(since(s, mark), f->row, f->value_col);
            mark = s.raw().size();
            ASSERT_TRUE(command(*p, "^"));
            std::string by_display = written_at(since(s, mark), f->row, f->value_col);
            EXPECT_EQ(by_command, by_display);
            EXPECT_EQ(by_command.size(), f->width);
        }

        // D writes the display's notice; U blanks one column more than the display.
        size_t mark = s.raw().size();
        ASSERT_TRUE(command(*p, "d"));
        std::string notice = written_at(since(s, mark), deletion_place.row, deletion_place.col);
        mark = s.raw().size();
        ASSERT_TRUE(command(*p, "^"));
        EXPECT_EQ(notice, written_at(since(s, mark), deletion_place.row, deletion_place.col));
        EXPECT_EQ(notice, deletion_notice);
        mark = s.raw().size();
        ASSERT_TRUE(command(*p, "u"));
        std::string blank = written_at(since(s, mark), deletion_place.row, deletion_place.col);
        mark = s.raw().size();
        ASSERT_TRUE(command(*p, "^"));
        std::string shown_blank = written_at(since(s, mark), deletion_place.row, deletion_place.col);
        EXPECT_EQ(shown_blank, std::string(deletion_place.width, ' '));
        EXPECT_EQ(blank, std::string(undelete_blank_width, ' '));
        ASSERT_TRUE(quit(*p));
    }
}

}  // namespace
