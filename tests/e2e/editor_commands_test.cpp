// The editor's commands on the built program: what each shows and what each
// leaves in USER.BBS, the field commands as one table, moving, Goto, Find with
// its file position, Create, Save, Quit and the edge cases that hide faults.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "editor_support.h"

namespace {

using namespace editor_e2e;

// The numbers are the last digits of the SGR foreground codes, so 31 in message_at_24 is red and
// 33 in prompt_at_24 is yellow. That lets a cell's fg be compared with these names directly.
enum { black = 0, red = 1, green = 2, yellow = 3, blue = 4, magenta = 5, cyan = 6, white = 7 };

// Row 24 as the program writes its prompts and messages, in the stored colours.
std::string prompt_at_24(const std::string& text) { return "\033[24;1H\033[0;33;40m" + text; }
// Same cursor move as prompt_at_24, but in red. The tests look for it in the raw output, where a
// message can still be found after later output has painted over it on the screen.
std::string message_at_24(const std::string& text) { return "\033[24;1H\033[0;31;40m" + text; }
// Comes straight after a prompt when the typed text echoes green; the leading 0 switches bold and
// blink off first. Prompts of the number fields such as M and W go without it.
const std::string green_echo = "\033[0;32;40m";

// Bytes 72..111 and 164..165 are not the program's: they must come back as they were.
bytes unknown_72_111() {
    // Since 37 is odd, i * 37 gives 40 different low bytes, and the XOR keeps them different: i =
    // 0 gives 0xA5, i = 1 gives 0x80, i = 2 gives 0xEF. A byte that moved within the range would
    // therefore show up as well as one that was cleared.
    bytes b;
    for (int i = 0; i < 40; ++i) b.push_back(static_cast<unsigned char>(0xA5 ^ (i * 37)));
    return b;
}

// The record most edits start from. Expected values further down are worked out from these numbers
// by hand: credit 100 plus -150 is -50, help level 4 steps to 6, flags 0x9002 lose 0x8000 and
// become 0x1002. Changing a value here means changing the rows of field_cases that build on it.
user_record ann() {
    return user_record()
        .name("Ann Example")
        .city("Springfield, IL")
        .raw(72, unknown_72_111())
        .password("SECRET")
        .calls(1843)
        .help_level(4)
        .tabs(1)
        .nulls(3)
        .message_area(12)
        .user_flags(0x9002)  // More, Screen Clear and a bit of the BBS's own
        .privilege(6)
        .last_on("03 Jan 87  02:05:09p")
        .time_online(45)
        .raw(164, {0x60, 0x09})  // baud 2400
        .uploaded(5120)
        .downloaded(812)
        .dl_limit(2048)
        .file_area(7)
        .width(80)
        .length(24)
        .credit(100)
        .debit(-5);
}

// Low byte first, as the record stores its numbers. Negative values come out in two's complement:
// -50 is 0xFFCE and gives CE FF, -1 gives FF FF, the same bytes as 65535.
bytes le16(int v) { return {static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>((v >> 8) & 0xFF)}; }
// A text field as it lies in the file, filled with zero bytes to its full size. Comparing the
// whole field also catches the end of a longer old text left behind a shorter new one. Text longer
// than size is cut without a zero at its end.
bytes text_field(const std::string& text, size_t size) {
    bytes b(text.begin(), text.end());
    b.resize(size, 0);
    return b;
}
// The text must not be longer than width: the subtraction is unsigned, so a longer one would wrap
// to a huge count and the string constructor would throw.
std::string padded(const std::string& text, size_t width) { return text + std::string(width - text.size(), ' '); }

// ---- The field commands, one table ----------------------------------------------------

struct field_case {
    const char* what;
    bool fido;
    // Record 0 before the command. The record expected after S is this one with nothing but the
    // bytes at offset replaced.
    user_record start;
    std::string keys;     // the command key and what is typed after it
    std::string prompt;   // "" for the one-key commands
    bool green;           // the typed text echoes green
    size_t offset;        // where the field's bytes change
    bytes stored;         // the field's bytes after S
    int row, col;         // where the new value shows
    // Compared over its full length, trailing blanks included, so \"12   \" also proves that the
    // digits of a wider old number were painted over.
    std::string shown;
};

// Rows whose keys lack a closing \r, such as m70000 and w300, count on the entry ending by itself
// once its last place is filled. The wrapped values follow from the field's size: 70000 - 65536 =
// 4464 for a 16-bit area, 300 - 256 = 44 for an 8-bit width, and 100 + 32767 - 65536 = -32669
// cents, shown as $-326.69.
std::vector<field_case> field_cases() {
    // Rows that need another starting value copy this record first, as in user_record(a).tabs(2),
    // because the setters change the record they are called on.
    const user_record a = ann();
    // The flag rows each differ from 0x9002 in a single bit: ? takes away 0x8000 in Opus but adds
    // 0x0001 in Fido, X takes away 0x1000 and Z adds 0x4000. The bit 0x0002 belongs to neither
    // layout's commands and has to stay set throughout.
    return {
        {"N capitalises", false, a, "nJOHN SMITH\r", "Enter new name. > ", true, at::name,
         text_field("John Smith", 36), 1, 14, padded("John Smith", 36)},
        {"N ends at 35 characters", false, a, "n" + std::string(35, 'z') + "\r", "Enter new name. > ", true, at::name,
         text_field("Z" + std::string(34, 'z'), 36), 1, 14, padded("Z" + std::string(34, 'z'), 36)},
        {"C capitalises", false, a, "cnew york, ny\r", "Enter City, State. > ", true, at::city,
         text_field("New York, Ny", 36), 2, 14, padded("New York, Ny", 36)},
        {"C drops the deletion mark", false, user_record(a).deleted(), "cleeds\r", "Enter City, State. > ", true,
         at::city, text_field("Leeds", 36), 2, 14, padded("Leeds", 36)},
        {"P capitalises the password", false, a, "phunter two\r", "Enter Password > ", true, at::password,
         text_field("Hunter Two", 16), 3, 14, padded("Hunter Two", 16)},
        {"$ adds a negative amount", false, a, "$-150\r", "Enter Credit to add (in cents) > ", true, at::credit,
         le16(-50), 3, 64, "$ -0.50"},
        {"$ wraps at 16 bits", false, a, "$32767", "Enter Credit to add (in cents) > ", true, at::credit,
         le16(100 + 32767 - 65536), 3, 64, "$-326.69"},
        {"L stores -1 as 65535", false, a, "l-1\r", "Enter Download Limit > ", true, at::dl_limit, le16(65535), 8,
         64, "65535K"},
        {"M wraps 70000", false, a, "m70000", "Enter New Message Area > ", false, at::message_area, le16(4464),
         5, 39, "4464 "},
        {"R reads the leading digits", false, a, "r12x\r", "Enter New Files Area > ", false, at::file_area, le16(12),
         5, 14, "12   "},
        {"0 without digits is 0", false, a, "0abc\r", "Enter Number of Nulls > ", false, at::nulls, le16(0), 6, 14,
         "0    "},
        {"W keeps the low 8 bits", false, a, "w300", "Enter New Width > ", false, at::width, {44}, 6, 39, "44   "},
        {"| stores -1 as 255", false, a, "|-1\r", "Enter New Length > ", false, at::length, {255}, 7, 39,
         "255  "},
        {"A switches tabs off", false, a, "a", "", false, at::tabs, le16(0), 7, 14, "OFF"},
        {"A on tabs 2 sets 1", false, user_record(a).tabs(2), "a", "", false, at::tabs, le16(1), 7, 14, "ON "},
        {"? flips only Opus More", false, a, "?", "", false, at::user_flags, le16(0x1002), 8, 14, "OFF"},
        {"? flips only Fido More", true, a, "?", "", false, at::user_flags, le16(0x9003), 8, 14, "ON "},
        {"X flips Screen Clear", false, a, "x", "", false, at::user_flags, le16(0x8002), 9, 39, "OFF"},
        {"Z flips Graphics", false, a, "z", "", false, at::user_flags, le16(0xD002), 9, 14, "ON "},
        {"H steps 4 to 6", false, a, "h", "", false, at::help_level, le16(6), 8, 39, "NOVICE "},
        {"H steps 6 to 2", false, user_record(a).help_level(6), "h", "", false, at::help_level, le16(2), 8, 39,
         "EXPERT "},
        {"V steps 6 to 8 in Opus", false, a, "v", "", false, at::privilege, le16(8), 1, 64, "AsstSysop"},
        {"V steps 6 to 10 in Fido", true, a, "v", "", false, at::privilege, le16(10), 1, 64, "Sysop    "},
        {"V steps 10 to -2", false, user_record(a).privilege(10), "v", "", false, at::privilege, le16(-2), 1, 64,
         "Twit     "},
        {"V moves an odd 7 to 9", false, user_record(a).privilege(7), "v", "", false, at::privilege, le16(9), 1,
         64, "AsstSysop"},
        {"# clears calls", false, a, "#", "", false, at::calls, le16(0), 2, 64, "0    "},
        {"T clears time online", false, a, "t", "", false, at::time_online, le16(0), 5, 64, "0    "},
    };
}

// Each row gets its own directory and program run, so no edit carries over into the next. A row is
// checked in three places: the raw output for prompt and echo, the screen for the new value and
// its colour, and the file for the bytes after S.
TEST(EditorFields, EachCommandChangesOnlyItsFieldShowsItAndSSavesIt) {
    for (const field_case& c : field_cases()) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write_user_bbs({c.start, user_record().name("Second User")});
        auto p = start_editor(dir, c.fido ? std::vector<std::string>{"/si", "fido"}
                                          : std::vector<std::string>{"/si"});
        // The raw output only grows, so its size before the keys marks where this command's output
        // begins. Taken later, it could miss the prompt.
        size_t mark = p->console().raw().size();
        ASSERT_TRUE(command(*p, c.keys));
        std::string out = since(p->console(), mark);
        if (!c.prompt.empty()) {
            // The first character typed after the command key. It has to follow the prompt and its
            // colour directly, and as it was typed: \"cnew york, ny\" echoes a small n although
            // \"New York, Ny\" is what gets stored.
            std::string typed_start = c.keys.substr(1, 1);
            EXPECT_NE(out.find(prompt_at_24(c.prompt) + (c.green ? green_echo : "") + typed_start),
                      std::string::npos)
                << harness::escaped(harness::to_bytes(out));
        }
        harness::screen& s = p->console();
        EXPECT_EQ(s.text(c.row, c.col, static_cast<int>(c.shown.size())), c.shown) << s.dump();
        // The first cell stands for the whole value here; the text comparison above covers the
        // rest of its characters.
        EXPECT_EQ(s.at(c.row, c.col).fg, magenta);
        EXPECT_FALSE(s.at(c.row, c.col).bold) << "a changed value stands out from the bold record";
        ASSERT_TRUE(command(*p, "s"));
        ASSERT_TRUE(quit(*p));

        // Built from the starting record rather than from what the program wrote, so the
        // comparison covers all 180 bytes and a change outside the field fails the row too.
        user_record expected = c.start;
        expected.raw(c.offset, c.stored);
        auto records = dir.read_user_bbs();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(harness::escaped(records[0].to_bytes()), harness::escaped(expected.to_bytes()));
        // The neighbour in the file must be untouched: a save at the wrong position or of the
        // wrong length would damage it.
        EXPECT_EQ(records[1], user_record().name("Second User"));
    }
}

// D and U: the mark and its notice; U leaves a live record's city alone.
TEST(EditorFields, DeleteAndUndelete) {
    // The mark lies inside the city field, as \"DEL\" from its byte 32 on, with the city ending
    // before byte 31. That is why D cuts a 33-character city to 31, and why a city of 32 letters
    // followed by \"DEL\" counts as marked although D was not pressed: U turns it into 31 letters.
    // Without the mark U must leave the city whole, even past byte 31.
    struct {
        const char* what;
        user_record start;
        std::string keys;
        user_record saved;
        std::string notice;
    } cases[] = {
        {"D marks and cuts the city at 31", user_record().city(std::string(33, 'c')), "d",
         user_record().city(std::string(31, 'c')).deleted(), "DELETED ENTRY "},
        {"U takes the mark off", user_record().city("Leeds").deleted(), "u", user_record().city("Leeds"),
         std::string(14, ' ')},
        {"U leaves a live 33-character city", user_record().city(std::string(33, 'c')), "u",
         user_record().city(std::string(33, 'c')), std::string(14, ' ')},
        {"U unmarks a 35-character city ending in DEL", user_record().city(std::string(32, 'c') + "DEL"), "u",
         user_record().city(std::string(31, 'c')), std::string(14, ' ')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write_user_bbs({user_record(c.start).name("Del Test").raw(72, unknown_72_111())});
        auto p = start_editor(dir);
        ASSERT_TRUE(command(*p, c.keys));
        EXPECT_EQ(p->console().text(4, 35, 14), c.notice);
        // Taken from the starting record, not the saved one, because D and U repaint the notice
        // but not row 2. The cut at 33 keeps the text within the width given to padded, which a
        // 35-character city would exceed.
        std::string city = c.start.text(at::city, 36);
        EXPECT_EQ(p->console().text(2, 14, 33), padded(city.substr(0, std::min<size_t>(city.size(), 33)), 33))
            << "the city on row 2 is not rewritten";
        ASSERT_TRUE(command(*p, "s"));
        ASSERT_TRUE(quit(*p));
        // Name and unknown bytes are set again on top of the saved city, in the same way as on the
        // record written at the start, so the comparison covers the whole record.
        user_record expected = user_record(c.saved).name("Del Test").raw(72, unknown_72_111());
        EXPECT_EQ(dir.read_user_bbs().at(0), expected);
    }
}

// C on a marked record takes the mark out of the buffer at once, while the notice
// stays until the record is shown anew.
TEST(EditorFields, CityOnAMarkedRecordKeepsTheNoticeUntilShownAnew) {
    scratch_dir dir;
    dir.write_user_bbs({user_record().name("Del Test").city("Leeds").deleted()});
    auto p = start_editor(dir);
    ASSERT_TRUE(command(*p, "cyork\r"));
    EXPECT_EQ(p->console().text(4, 35, 13), "DELETED ENTRY");
    // Nothing has been saved at this point, so a blank notice after the redraw shows that the mark
    // had already left the buffer when the new city was entered.
    ASSERT_TRUE(command(*p, "^"));
    EXPECT_EQ(p->console().text(4, 35, 13), std::string(13, ' '));
    ASSERT_TRUE(command(*p, "s"));
    ASSERT_TRUE(quit(*p));
    EXPECT_EQ(dir.read_user_bbs().at(0), user_record().name("Del Test").city("York"));
}

// X and Z have nothing to change in the Fido layout: the main loop's own
// footer follows the echoed key at once.
TEST(EditorFields, XAndZAreSilentInFido) {
    scratch_dir dir;
    dir.write_user_bbs({ann()});
    auto p = start_editor(dir, {"/si", "fido"});
    // One key in small and one in capital letters, so both spellings are covered by the same
    // check.
    for (std::string key : {"x", "Z"}) {
        size_t mark = p->console().raw().size();
        ASSERT_TRUE(command(*p, key));
        // rfind with position 0 tests only the beginning of the string. The output must start with
        // the echoed key and go straight on to the footer's cursor move; a message or a repainted
        // field in between would fail.
        EXPECT_EQ(since(p->console(), mark).rfind(key + "\033[24;1H", 0), 0u)
            << harness::escaped(harness::to_bytes(since(p->console(), mark)));
    }
    // The save shows that the keys were silent in the buffer too: a flag bit flipped without being
    // shown would now reach the file.
    ASSERT_TRUE(command(*p, "s"));
    ASSERT_TRUE(quit(*p));
    EXPECT_EQ(dir.read_user_bbs().at(0), ann());
}

// Every edit, several saves and moves in one session: the bytes the program
// does not know come back unchanged in every record.
TEST(EditorFields, UnknownBytesSurviveEveryEditAndSave) {
    scratch_dir dir;
    // The second record's unknown bytes differ from those of the first, so bytes carried from one
    // record's buffer into the other would be noticed.
    user_record second = user_record(ann()).name("Bob Second").raw(72, bytes(40, 0xFF)).raw(164, {0xFF, 0xFF});
    dir.write_user_bbs({ann(), second});
    auto p = start_editor(dir);
    // The order matters: record 0 is edited and saved, left with +, reached again with - and saved
    // a second time, so its bytes pass through the buffer twice. Record 1 is saved after d and
    // again after e and w1. An edit that is not followed by s before a move would be lost.
    for (std::string keys : {"nNew Name\r", "cNew City\r", "pnewpass\r", "$5\r", "l9\r", "m3\r", "r4\r", "05\r",
                             "w132", "|50\r", "a", "?", "x", "z", "h", "v", "#", "t", "d", "u", "s", "+",
                             "nOther\r", "d", "s", "-", "$-1\r", "s", "e", "w1\r", "s"})
        ASSERT_TRUE(command(*p, keys));
    ASSERT_TRUE(quit(*p));
    auto records = dir.read_user_bbs();
    ASSERT_EQ(records.size(), 2u);
    const user_record a = ann();
    // The array holds addresses, and ann() returns a temporary, hence the named copy above. Index
    // i has to match the record's place in the file.
    const user_record* before[] = {&a, &second};
    for (int i = 0; i < 2; ++i) {
        const auto& got = records[i].data();
        const auto& was = before[i]->data();
        EXPECT_TRUE(std::equal(got.begin() + 72, got.begin() + 112, was.begin() + 72)) << "record " << i;
        EXPECT_EQ(got[164], was[164]) << "record " << i;
        EXPECT_EQ(got[165], was[165]) << "record " << i;
    }
    // This name was written by the first save; finding it here shows that the later save with the
    // changed credit started from the stored record.
    EXPECT_EQ(records[0].text(0, 36), "New Name");
    EXPECT_EQ(records[1].text(0, 36), "Other");
    EXPECT_EQ(records[1].data()[at::width], 1);
}

// ---- Moving and going to a number ------------------------------------------------------

std::vector<user_record> four_users() {
    // \"Smith\" occurs in records 1 and 3, the latter inside \"Smithers\". The Find steps depend
    // on this order and on record 2 between the two having no match.
    return {user_record().name("Ann Other"), user_record().name("John Smith"), user_record().name("Mary Jones"),
            user_record().name("Bob Smithers")};
}

// The label is 13 characters for numbers of up to five digits, 5 for \"Name[\", 5 for the number
// and 3 for \"]: \", so the name starts in column 14. Padding it to 36 makes the rest of a longer
// previous name count as a failure.
void expect_shown(program& p, unsigned number, const std::string& name) {
    char label[16];
    std::snprintf(label, sizeof label, "Name[%5u]: ", number);
    EXPECT_EQ(p.console().text(1, 1, 13), label) << p.console().dump();
    EXPECT_EQ(p.console().text(1, 14, 36), padded(name, 36));
}

// The walk goes 0, 1, 3, 2, 0, with a step against each end of the file on the way. The capital B
// at the end shows that the move commands take either case.
TEST(EditorCommands, NextPreviousBeginningEnd) {
    scratch_dir dir;
    dir.write_user_bbs(four_users());
    auto p = start_editor(dir);
    expect_shown(*p, 0, "Ann Other");
    // On record 0 "-" does nothing at all: the footer follows the echo.
    size_t mark = p->console().raw().size();
    ASSERT_TRUE(command(*p, "-"));
    EXPECT_EQ(since(p->console(), mark).rfind("-\033[24;1H", 0), 0u);
    ASSERT_TRUE(command(*p, "+"));
    expect_shown(*p, 1, "John Smith");
    ASSERT_TRUE(command(*p, "e"));
    expect_shown(*p, 3, "Bob Smithers");
    mark = p->console().raw().size();
    ASSERT_TRUE(command(*p, "+"));
    EXPECT_EQ(since(p->console(), mark).rfind("+\033[24;1H", 0), 0u);
    ASSERT_TRUE(command(*p, "-"));
    expect_shown(*p, 2, "Mary Jones");
    ASSERT_TRUE(command(*p, "B"));
    expect_shown(*p, 0, "Ann Other");
    ASSERT_TRUE(quit(*p));
}

TEST(EditorCommands, GotoTakesTheLeadingNumber) {
    // \"abc\" has no leading digits and counts as 0, while blanks and a plus sign before the
    // digits are accepted. With four records, 4 is the first number too high. The low 16 bits of
    // 65538 are 2, an existing record, so a number cut to 16 bits would show Mary Jones instead of
    // the error.
    struct {
        std::string typed;
        int shown;  // -1: the error message, nothing changes
    } cases[] = {{"abc\r", 0}, {"2x\r", 2}, {"  +3\r", 3}, {"-1\r", -1}, {"4\r", -1}, {"40000", -1},
                 {"65538", -1},  // the number as typed, not its low 16 bits
                 {"1\r", 1}};
    scratch_dir dir;
    dir.write_user_bbs(four_users());
    auto p = start_editor(dir);
    ASSERT_TRUE(command(*p, "e"));
    // The record that should be on the screen, 3 after the e above. Failed cases leave it alone,
    // so the run of bad numbers after \"  +3\" must keep showing record 3, and the final 1 proves
    // that Goto still works after them.
    int now = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        size_t mark = p->console().raw().size();
        ASSERT_TRUE(command(*p, "g" + c.typed));
        std::string out = since(p->console(), mark);
        EXPECT_NE(out.find(prompt_at_24("Goto what record #? > ") + green_echo), std::string::npos);
        if (c.shown < 0) {
            EXPECT_NE(out.find(message_at_24("ERROR: No such record number   ")), std::string::npos);
        } else {
            now = c.shown;
        }
        expect_shown(*p, static_cast<unsigned>(now), four_users()[now].text(0, 36));
    }
    ASSERT_TRUE(quit(*p));
}

// Another program cut the file short under the editor (here in the middle of a
// record): the moves go by the file as it is now, a shown record that is gone
// gives way to the last whole one, and nothing is read past the end.
TEST(EditorCommands, AFileCutShortIsTakenAsItIsNow) {
    scratch_dir dir;
    dir.write_user_bbs(four_users());
    auto p = start_editor(dir);
    ASSERT_TRUE(command(*p, "g3\r"));
    // 2 * 180 + 20 = 380 bytes: records 0 and 1 stay whole, record 2 keeps its first 20 bytes, and
    // record 3, which is on the screen, is gone.
    ASSERT_EQ(::truncate(dir.file("user.bbs").c_str(), 2 * record_size + 20), 0);
    // Read after the cut, so that the comparisons at the end are with the shortened file and not
    // with the four records first written.
    const bytes cut = dir.read_bytes("user.bbs");
    ASSERT_TRUE(command(*p, "+"));
    expect_shown(*p, 1, "John Smith");
    EXPECT_TRUE(p->wait_console_at(24, 12, "user.bbs was shortened by another program; it ends at record 1"));
    // Record 1 is the last whole one, so e and + stay there. g2 is refused although 20 bytes of
    // record 2 exist, and leaves record 1 on the screen.
    for (std::string keys : {"e", "+", "g2\r"}) {
        ASSERT_TRUE(command(*p, keys));
        expect_shown(*p, 1, "John Smith");
    }
    EXPECT_TRUE(p->wait_console_at(24, 12, "ERROR: No such record number"));
    ASSERT_TRUE(command(*p, "-"));
    expect_shown(*p, 0, "Ann Other");
    ASSERT_TRUE(command(*p, "+"));
    ASSERT_TRUE(command(*p, "nJohn Smyth\r"));
    ASSERT_TRUE(command(*p, "s"));
    ASSERT_TRUE(quit(*p));
    bytes now = dir.read_bytes("user.bbs");
    // An equal size means the save wrote over record 1 in place: it neither restored the lost
    // records nor cut away the fragment.
    ASSERT_EQ(now.size(), cut.size());
    auto records = harness::records_of(now);
    EXPECT_EQ(records[0], user_record().name("Ann Other"));
    EXPECT_EQ(records[1], user_record().name("John Smyth"));
    EXPECT_EQ(bytes(now.begin() + 2 * record_size, now.end()), bytes(cut.begin() + 2 * record_size, cut.end()))
        << "the part of a record at the end stays as it was";
}

// ---- Find ----------------------------------------------------------------------------------

TEST(EditorCommands, FindSearchesOnFromWhereTheFileWasLeft) {
    // Find reads on from the file position, which need not be behind the record shown: showing or
    // saving a record leaves it behind that record, a successful find leaves it at the record
    // found. The typed name is capitalised and then compared with case, so SMITH finds \"Smith\",
    // while mit becomes \"Mit\" and misses it. The steps share one session, and each starts from
    // the position its predecessor left.
    struct step {
        std::vector<std::string> commands;
        unsigned number;
        const char* name;
        bool no_such_user;
    } steps[] = {
        {{"fsmith\r"}, 1, "John Smith", false},    // starts behind the record shown
        {{"fSMITH\r"}, 1, "John Smith", false},    // right after a find: the record found itself
        {{"+", "fsmith\r"}, 3, "Bob Smithers", false},  // after a move: behind the new record
        {{"fmit\r"}, 3, "Bob Smithers", true},     // «Mit» is in no name
        {{"fsmith\r"}, 3, "Bob Smithers", true},   // after a failed find: behind the record shown
        {{"b", "fann\r"}, 0, "Ann Other", true},   // no wrap to the start of the file
        {{"g2\r", "fbob\r"}, 3, "Bob Smithers", false},
        {{"s", "fsmith\r"}, 3, "Bob Smithers", true},  // after a save: behind the record saved
    };
    scratch_dir dir;
    dir.write_user_bbs(four_users());
    auto p = start_editor(dir);
    for (const step& s : steps) {
        SCOPED_TRACE(s.commands.back());
        size_t mark = 0;
        for (const std::string& keys : s.commands) {
            // Set anew before each command, so the checks below see just the output of the last
            // one, which is the find.
            mark = p->console().raw().size();
            ASSERT_TRUE(command(*p, keys));
        }
        std::string out = since(p->console(), mark);
        EXPECT_NE(out.find(prompt_at_24("Display who's record? > ")), std::string::npos);
        // Compares presence with the flag, so a message that appears after a successful find fails
        // just as a missing one does after a failed find.
        EXPECT_EQ(out.find(message_at_24("No such user         ")) != std::string::npos, s.no_such_user);
        expect_shown(*p, s.number, s.name);
    }
    ASSERT_TRUE(quit(*p));
    // The s in the last step wrote back an unedited record, so the file must still equal the
    // original.
    EXPECT_EQ(dir.read_user_bbs(), four_users());
}

// A file of many reads of the search: matches in the first read and in later
// ones, the position left at the record found, and a trailing partial record
// that is no record.
TEST(EditorCommands, FindInALargeFileStopsAtEachMatchInTurn) {
    // Neighbouring matches must lie at least two apart: the + after a find shows record m + 1 and
    // leaves the position behind it, so a match at m + 1 would be passed over. The last one, 799,
    // is also the last whole record.
    const std::vector<unsigned> matches = {21, 44, 66, 363, 727, 799};
    std::vector<user_record> users;
    for (int i = 0; i < 800; ++i) users.push_back(user_record().name("Filler " + std::to_string(i)));
    for (unsigned m : matches) users[m].name("Match " + std::to_string(m));
    bytes file = harness::file_of(users);
    // Half a record of 180 bytes, which the search and the moves must not take for record 800.
    file.insert(file.end(), 90, 'M');
    scratch_dir dir;
    dir.write_bytes("user.bbs", file);
    auto p = start_editor(dir);
    struct step {
        std::string keys;
        unsigned number;
        bool no_such_user;
    };
    std::vector<step> steps;
    for (unsigned m : matches) {
        steps.push_back({"fmatch\r", m, false});
        steps.push_back({"fmatch\r", m, false});  // the position stayed at the record found
        // Record 799 has no successor. A step to 800 would be wrong for the editor and would also
        // read past the end of users in the loop below.
        if (m != 799) steps.push_back({"+", m + 1, false});
    }
    steps.push_back({"+", 799, false});  // the partial record is no record
    // No name contains \"Match 5\", so this search runs to the end of the file, across the partial
    // record, and must leave 799 shown.
    steps.push_back({"fmatch 5\r", 799, true});
    steps.push_back({"b", 0, false});
    // From the start of the file the search has to pass the five other names beginning with
    // \"Match\" before it reaches 799, so it must compare the whole typed text.
    steps.push_back({"fmatch 799\r", 799, false});
    steps.push_back({"g400\r", 400, false});
    steps.push_back({"fmatch 727\r", 727, false});
    // Record 363 lies before the position left at 727, so the search must fail rather than start
    // over from the top.
    steps.push_back({"fmatch 363\r", 727, true});
    for (const step& s : steps) {
        SCOPED_TRACE(s.keys + " to " + std::to_string(s.number));
        size_t mark = p->console().raw().size();
        ASSERT_TRUE(command(*p, s.keys));
        EXPECT_EQ(since(p->console(), mark).find(message_at_24("No such user         ")) != std::string::npos,
                  s.no_such_user);
        expect_shown(*p, s.number, users[s.number].text(0, 36));
    }
    ASSERT_TRUE(quit(*p));
    // Nothing was saved in this session, so the file has to be the same to the byte, the partial
    // record included.
    EXPECT_EQ(dir.read_bytes("user.bbs"), file);
}

// ---- Create, Save, Quit, ReDraw --------------------------------------------------------------

TEST(EditorCommands, CreateAppendsARecordWithTheDateStamp) {
    // The three times cover the turns of the 12-hour clock: 14:05 becomes 02:05 p, 12:30 stays
    // 12:30 with p, and 00:15 becomes 12:15 a in an ordinary 12-hour reading, whereas this stamp
    // writes it as 00:15 a. The flags hold the More bit of the layout in use, 0x8000 for Opus and
    // 0x0001 for Fido.
    struct {
        const char* what;
        std::vector<std::string> args;
        std::string clock;  // a clock that stands still
        std::string stamp;
        uint16_t flags;
    } cases[] = {
        {"opus in the afternoon", {"/si"}, "2026-06-15 14:05:09", "15 Jun 26  02:05:09p", 0x8000},
        {"fido at half past noon", {"/si", "fido"}, "2005-01-03 12:30:00", "03 Jan 05  12:30:00p", 0x0001},
        {"just after midnight", {"/si"}, "1999-12-09 00:15:00", "09 Dec 99  00:15:00a", 0x8000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write_user_bbs({ann(), user_record().name("Bob Second")});
        auto p = start_editor(dir, c.args, false, c.clock);
        size_t mark = p->console().raw().size();
        ASSERT_TRUE(command(*p, "&"));
        EXPECT_NE(since(p->console(), mark).find(message_at_24("Creating New Record  ")), std::string::npos);
        expect_shown(*p, 2, "New Record");
        harness::screen& s = p->console();
        EXPECT_EQ(s.text(4, 14, 21), c.stamp + " ");
        EXPECT_EQ(s.text(8, 14, 3), "ON ");
        EXPECT_EQ(s.text(8, 39, 7), "NOVICE ");
        EXPECT_EQ(s.text(1, 64, 9), "Disgrace ");
        ASSERT_TRUE(quit(*p));
        // S is not pressed in this test, so what is compared here was written by & alone. Fields
        // not set in this record, such as city and password, must be empty or zero in the file.
        user_record created = user_record()
                                  .name("New Record")
                                  .last_on(c.stamp)
                                  .help_level(6)
                                  .message_area(1)
                                  .tabs(1)
                                  .user_flags(c.flags)
                                  .file_area(1)
                                  .width(80)
                                  .length(24);
        auto records = dir.read_user_bbs();
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0], ann());
        EXPECT_EQ(harness::escaped(records[2].to_bytes()), harness::escaped(created.to_bytes()));
    }
}

// find_user takes the first record named "New Record": an older one is shown,
// the new one stays last in the file, and S then saves the older one.
TEST(EditorCommands, CreateWithAnOlderNewRecordShowsTheOlderOne) {
    scratch_dir dir;
    user_record older = user_record().name("New Record").city("Old Town").calls(9);
    dir.write_user_bbs({user_record().name("Ann Other"), older});
    auto p = start_editor(dir);
    ASSERT_TRUE(command(*p, "&"));
    expect_shown(*p, 1, "New Record");
    EXPECT_EQ(p->console().text(2, 14, 8), "Old Town");
    // Changes the calls of the record shown from 9 to 0, which makes it visible in the file which
    // of the two \"New Record\" entries the following s writes to.
    ASSERT_TRUE(command(*p, "#"));
    ASSERT_TRUE(command(*p, "s"));
    ASSERT_TRUE(command(*p, "e"));
    expect_shown(*p, 2, "New Record");
    ASSERT_TRUE(quit(*p));
    auto records = dir.read_user_bbs();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1], user_record(older).calls(0));
    EXPECT_EQ(records[2].text(0, 36), "New Record");
    // Offset 36 is the city. Its being empty shows that the appended record is a fresh one and not
    // a copy of the older entry with \"Old Town\".
    EXPECT_EQ(records[2].text(36, 36), "");
}

// A file that ends in a partial record gets nothing appended; row 24 says why
// and what mends it, and S says that the record it would write was never created.
TEST(EditorCommands, CreateOnAFileWithAPartialRecordWritesNothing) {
    scratch_dir dir;
    bytes file = harness::file_of({ann(), user_record().name("Bob Second")});
    file.insert(file.end(), 50, 0x5A);
    dir.write_bytes("user.bbs", file);
    auto p = start_editor(dir);
    size_t mark = p->console().raw().size();
    ASSERT_TRUE(command(*p, "&"));
    const std::string reason = " Partial record at file end; purge (!) mends it";
    EXPECT_NE(since(p->console(), mark).find("\033[24;1H\033[5;31;40mError creating Record!\033[0;31;40m" + reason),
              std::string::npos)
        << harness::escaped(harness::to_bytes(since(p->console(), mark)));
    ASSERT_TRUE(p->wait_console_at(24, 12, "Error creating Record!" + reason));
    // The message is 22 characters plus a reason of 47, and 11 columns stand before it: 11 + 69 =
    // 80. A longer wording would no longer fit into row 24.
    EXPECT_EQ(p->console().row(24).size(), 80u) << "the message fills the row from column 12";
    expect_shown(*p, 0, "Ann Example");
    mark = p->console().raw().size();
    // Record 0 is still on the screen, yet s must not write to it: after the failed & the save
    // refers to the new record, which has no place in the file.
    ASSERT_TRUE(command(*p, "s"));
    EXPECT_NE(since(p->console(), mark).find(message_at_24("Nothing saved: the new record was not created")),
              std::string::npos);
    // Nothing of the longer message is left behind the shorter one, nor a piece
    // of the footer's text behind it.
    ASSERT_TRUE(p->wait_console_at(24, 12, "Nothing saved: the new record was not created"));
    EXPECT_EQ(p->console().row(24), "Command >  Nothing saved: the new record was not created");
    ASSERT_TRUE(quit(*p));
    EXPECT_EQ(dir.read_bytes("user.bbs"), file);
}

// An empty USER.BBS: nothing to show or save until & creates the first record.
TEST(EditorCommands, AnEmptyUserFile) {
    scratch_dir dir;
    dir.write_bytes("user.bbs", {});
    auto p = start_editor(dir);
    struct {
        std::string keys;
        std::string message;  // "" when the command shows nothing
    } cases[] = {
        {"+", ""},
        {"-", ""},
        {"b", "Record Not Found               "},
        {"e", "Record Not Found               "},
        {"g0\r", "ERROR: No such record number   "},
        {"fann\r", "No such user         "},
        {"s", "Nothing saved: no record loaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        size_t mark = p->console().raw().size();
        ASSERT_TRUE(command(*p, c.keys));
        std::string out = since(p->console(), mark);
        // The two commands without a message are single keys, so the echo equals c.keys and the
        // footer's cursor move must follow it directly. The others may print a prompt first, so
        // their message is looked for anywhere in the output.
        if (c.message.empty())
            EXPECT_EQ(out.rfind(c.keys + "\033[24;1H", 0), 0u) << harness::escaped(harness::to_bytes(out));
        else
            EXPECT_NE(out.find(message_at_24(c.message)), std::string::npos) << harness::escaped(harness::to_bytes(out));
        // Checked after each command, so a write to the empty file is traced to the command that
        // made it.
        EXPECT_EQ(dir.read_bytes("user.bbs").size(), 0u);
    }
    ASSERT_TRUE(command(*p, "&"));
    expect_shown(*p, 0, "New Record");
    ASSERT_TRUE(command(*p, "nFirst User\r"));
    ASSERT_TRUE(command(*p, "s"));
    ASSERT_TRUE(quit(*p));
    auto records = dir.read_user_bbs();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text(0, 36), "First User");
}

TEST(EditorCommands, QuitAsksAndNeverSaves) {
    scratch_dir dir;
    dir.write_user_bbs({ann()});
    auto p = start_editor(dir);
    ASSERT_TRUE(command(*p, "nChanged\r"));
    size_t mark = p->console().raw().size();
    // Both keys go in one call: q asks the question and n answers it. The changed name must still
    // be in the buffer afterwards.
    ASSERT_TRUE(command(*p, "qn"));
    EXPECT_NE(since(p->console(), mark).find(message_at_24("Quit, Are you sure (y/n)? > ")), std::string::npos);
    EXPECT_TRUE(p->running());
    EXPECT_EQ(p->console().text(1, 14, 7), "Changed");
    mark = p->console().raw().size();
    // Sent with key() and not with command(), since the y ends the program and no further command
    // prompt follows it.
    p->key("Qy");
    EXPECT_TRUE(p->exits_with(0));
    EXPECT_NE(since(p->console(), mark).find("y\033[2J"), std::string::npos);
    EXPECT_EQ(dir.read_user_bbs().at(0), ann());
}

// ^ redraws the frame and the buffer, unsaved changes included, in bold again.
TEST(EditorCommands, RedrawShowsTheBufferAsItIs) {
    scratch_dir dir;
    dir.write_user_bbs({ann()});
    auto p = start_editor(dir);
    ASSERT_TRUE(command(*p, "nZed\r"));
    ASSERT_TRUE(command(*p, "k"));
    ASSERT_TRUE(command(*p, "^"));
    harness::screen& s = p->console();
    EXPECT_EQ(s.text(1, 14, 4), "Zed ");
    // A name just edited is shown without bold, so bold here proves that the redraw painted it
    // afresh, while the text still comes from the unsaved buffer.
    EXPECT_TRUE(s.at(1, 14).bold);
    EXPECT_EQ(s.row(21), std::string(52, ' ') + "BBS & net: see the README");
    EXPECT_EQ(s.row(11).substr(0, 7), "+)Next ");
    ASSERT_TRUE(quit(*p));
    EXPECT_EQ(dir.read_user_bbs().at(0), ann());
}

TEST(EditorCommands, UnknownKeysAreBadCommands) {
    scratch_dir dir;
    dir.write_user_bbs({ann()});
    auto p = start_editor(dir);
    // The digit 1 is among them because 0 is a command of its own; other digits must not be taken
    // for it.
    for (std::string key : {"j", "*", "~", "1"}) {
        size_t mark = p->console().raw().size();
        ASSERT_TRUE(command(*p, key));
        EXPECT_NE(since(p->console(), mark).find(message_at_24("Bad Command")), std::string::npos) << key;
    }
    ASSERT_TRUE(quit(*p));
    EXPECT_EQ(dir.read_user_bbs().at(0), ann());
}

// On line the caller types the commands and both ends see their effect.
TEST(EditorCommands, OnLineTheCallerEdits) {
    scratch_dir dir;
    dir.write_user_bbs({ann()});
    dir.write_lastuser(user_record().name("Ruth Example").time_online(30).baud(2400));
    auto p = start_editor(dir, {"/o", "/si"}, true);
    ASSERT_TRUE(command(*p, "nruth two\r", true));
    // The command was typed and answered on the caller's side, and the console receives its output
    // separately, so its screen is waited for instead of being read at once.
    ASSERT_TRUE(p->wait_console_at(1, 14, "Ruth Two"));
    EXPECT_EQ(p->caller().text(1, 14, 8), "Ruth Two");
    EXPECT_EQ(p->caller().at(1, 14).fg, magenta);
    ASSERT_TRUE(command(*p, "s", true));
    ASSERT_TRUE(quit(*p, true));
    EXPECT_EQ(dir.read_user_bbs().at(0), user_record(ann()).name("Ruth Two"));
}

}  // namespace
