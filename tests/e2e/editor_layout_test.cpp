// The editor's layout on the screen the program draws: rows 1 to 9 of a record
// whose values fill their fields, in both layouts, written out as a person
// reads them; and each field command writes back at the value's own place the
// text the display then writes there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "editor_support.h"

namespace {

using namespace editor_e2e;

enum { magenta = 5 };

// Values that fill their fields as far as they can, so that a wrong width shows.
user_record full_record() {
    return user_record()
        .name(std::string(35, 'N'))
        .city(std::string(31, 'C'))
        .password(std::string(15, 'P'))
        .last_on("24 Dec 25  11:59:58pm")  // one byte more than the field holds
        .privilege(-2)
        .help_level(4)
        .calls(65535)
        .credit(-32768)
        .debit(12345)
        .time_online(65535)
        .nulls(65535)
        .tabs(2)
        .user_flags(0x9000)  // Opus: More and Screen Clear; Fido: More off
        .message_area(65535)
        .file_area(12)
        .width(255)
        .length(24)
        .uploaded(65535)
        .downloaded(7)
        .dl_limit(65535);
}

const std::vector<std::string> opus_rows = {
    "Name[    0]: NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN  Privilege  : Twit",
    "City,State : CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC      # Calls    : 65535",
    "Password   : PPPPPPPPPPPPPPP                      Credit     : $-327.68",
    "Last On    : 24 Dec 25  11:59:58p                 Debit      : $123.45",
    "File Area  : 12       Message Area  : 65535       Time Online: 65535",
    "Nulls      : 65535    Screen Width  : 255         Uploaded   : 65535K",
    "Tabs       : ON       Screen Length : 24          Downloaded : 7    K",
    "More       : ON       Help Level    : REGULAR     D/L Limit  : 65535K",
    "Graphics   : OFF      Screen Clear  : ON",
};

// The Fido layout: More from bit 0x0001, and row 9 empty.
std::vector<std::string> fido_rows() {
    std::vector<std::string> rows = opus_rows;
    rows[7] = "More       : OFF      Help Level    : REGULAR     D/L Limit  : 65535K";
    rows[8] = "";
    return rows;
}

// The same rows for record 1, bearing the deletion mark.
std::vector<std::string> marked_rows(std::vector<std::string> rows) {
    rows[0] = "Name[    1]: NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN  Privilege  : Twit";
    rows[3] = "Last On    : 24 Dec 25  11:59:58p DELETED ENTRY   Debit      : $123.45";
    return rows;
}

TEST(EditorLayout, RowsOneToNineOfAFullRecordInBothLayouts) {
    for (bool opus : {true, false}) {
        SCOPED_TRACE(opus ? "opus" : "fido");
        const std::vector<std::string> live = opus ? opus_rows : fido_rows();
        scratch_dir dir;
        dir.write_user_bbs({full_record(), user_record(full_record()).deleted()});
        auto p = start_editor(dir, {"/si", opus ? "opus" : "fido"});
        // Back on record 0 the deletion notice of record 1 is wiped.
        struct {
            const char* keys;
            std::vector<std::string> rows;
        } shown[] = {{"", live}, {"+", marked_rows(live)}, {"-", live}};
        for (const auto& c : shown) {
            SCOPED_TRACE(c.keys);
            if (c.keys[0] != '\0') {
                ASSERT_TRUE(command(*p, c.keys));
            }
            for (int r = 1; r <= 9; ++r)
                EXPECT_EQ(p->console().row(r), c.rows[r - 1]) << "row " << r << "\n" << p->console().dump();
        }
        ASSERT_TRUE(quit(*p));
    }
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

std::string padded(const std::string& text, size_t width) { return text + std::string(width - text.size(), ' '); }

// Each command writes its new value at the value's place, as wide as the
// display writes it there (^ after it), in plain magenta; one after the other
// on the full record.
TEST(EditorLayout, FieldCommandsWriteWhatTheDisplayWrites) {
    struct {
        const char* keys;
        int row, col;
        std::string opus, fido;  // what is written; fido empty: the command is Opus only
    } commands[] = {
        {"nLayout Name\r", 1, 14, padded("Layout Name", 36), padded("Layout Name", 36)},
        {"cLeeds\r", 2, 14, padded("Leeds", 36), padded("Leeds", 36)},
        {"ppw\r", 3, 14, padded("Pw", 16), padded("Pw", 16)},
        // -32768 - 150 wraps around to 32618; blank-filled to the width of «$-327.68».
        {"$-150\r", 3, 64, "$326.18 ", "$326.18 "},
        {"l300\r", 8, 64, "300  K", "300  K"},
        {"m7\r", 5, 39, "7    ", "7    "},
        {"r9\r", 5, 14, "9    ", "9    "},
        {"05\r", 6, 14, "5    ", "5    "},
        {"w300\r", 6, 39, "44   ", "44   "},
        {"|-1\r", 7, 39, "255  ", "255  "},
        {"a", 7, 14, "ON ", "ON "},
        {"?", 8, 14, "OFF", "ON "},
        {"x", 9, 39, "OFF", ""},
        {"z", 9, 14, "ON ", ""},
        {"h", 8, 39, "NOVICE ", "NOVICE "},
        {"v", 1, 64, "Disgrace ", "Disgrace "},
        {"#", 2, 64, "0    ", "0    "},
        {"t", 5, 64, "0    ", "0    "},
    };
    for (bool opus : {true, false}) {
        SCOPED_TRACE(opus ? "opus" : "fido");
        scratch_dir dir;
        dir.write_user_bbs({full_record()});
        auto p = start_editor(dir, {"/si", opus ? "opus" : "fido"});
        const harness::screen& s = p->console();
        for (const auto& c : commands) {
            const std::string& expected = opus ? c.opus : c.fido;
            if (expected.empty()) continue;
            SCOPED_TRACE(c.keys);
            size_t mark = s.raw().size();
            ASSERT_TRUE(command(*p, c.keys));
            EXPECT_EQ(written_at(since(s, mark), c.row, c.col), expected);
            harness::cell first = s.at(c.row, c.col);
            EXPECT_TRUE(first.fg == magenta && !first.bold) << "fg " << first.fg << (first.bold ? " bold" : "");
            mark = s.raw().size();
            ASSERT_TRUE(command(*p, "^"));
            EXPECT_EQ(written_at(since(s, mark), c.row, c.col), expected) << "written by the display";
        }

        // D writes the display's notice; U blanks one column more than the display.
        size_t mark = s.raw().size();
        ASSERT_TRUE(command(*p, "d"));
        EXPECT_EQ(written_at(since(s, mark), 4, 35), "DELETED ENTRY");
        mark = s.raw().size();
        ASSERT_TRUE(command(*p, "^"));
        EXPECT_EQ(written_at(since(s, mark), 4, 35), "DELETED ENTRY");
        mark = s.raw().size();
        ASSERT_TRUE(command(*p, "u"));
        EXPECT_EQ(written_at(since(s, mark), 4, 35), std::string(14, ' '));
        mark = s.raw().size();
        ASSERT_TRUE(command(*p, "^"));
        EXPECT_EQ(written_at(since(s, mark), 4, 35), std::string(13, ' '));
        ASSERT_TRUE(quit(*p));
    }
}

}  // namespace
