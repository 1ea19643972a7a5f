// The editor's screen on the built program: the frame and a record in both
// layouts, the colours that tell its parts apart, the on-line panel on the
// console and on the caller's screen, the greeting box and the introduction.
#include <string>
#include <vector>

#include "editor_support.h"

namespace {

using namespace editor_e2e;

// Colour indexes as libvterm reports them.
enum { black = 0, red = 1, green = 2, yellow = 3, blue = 4, magenta = 5, cyan = 6, white = 7 };

// A record whose every value shows at a place of its own.
user_record ann() {
    // Amounts are held in hundredths: credit 12345 appears in opus_frame as $123.45 and debit -5
    // as "$ -0.05". Changing a value here means changing opus_frame too, since the frame tests
    // compare whole rows.
    return user_record()
        .name("Ann Example")
        .city("Springfield, IL")
        .password("SECRET")
        .last_on("03 Jan 87  02:05:09p")  // 20 bytes, no terminator
        .calls(1843)
        .help_level(4)
        .tabs(1)
        .nulls(3)
        .message_area(12)
        .user_flags(0x9000)  // Opus: More and Screen Clear; Fido: More off
        .privilege(6)
        .time_online(45)
        .uploaded(5120)
        .downloaded(812)
        .dl_limit(2048)
        .file_area(7)
        .width(80)
        .length(24)
        .credit(12345)
        .debit(-5);
}

// Entry i is screen row i + 1, so opus_frame[18] is row 19. The rows carry no trailing blanks, and
// a blank row is an empty string.
const std::vector<std::string> opus_frame = {
    "Name[    0]: Ann Example                          Privilege  : Extra",
    "City,State : Springfield, IL                      # Calls    : 1843",
    "Password   : SECRET                               Credit     : $123.45",
    "Last On    : 03 Jan 87  02:05:09p                 Debit      : $ -0.05",
    "File Area  : 7        Message Area  : 12          Time Online: 45",
    "Nulls      : 3        Screen Width  : 80          Uploaded   : 5120 K",
    "Tabs       : ON       Screen Length : 24          Downloaded : 812  K",
    "More       : ON       Help Level    : REGULAR     D/L Limit  : 2048 K",
    "Graphics   : OFF      Screen Clear  : ON",
    "-------------------------------------------------------------------------------",
    "+)Next   -)Previous     B)eginning   E)nd       F)ind        G)oto",
    "!)Purge  O)ld Delete    &)Create     ^)ReDraw   S)ave        Q)uit",
    "N)ame    C)ity & State  P)assword    $)Credit   L)imit D/L   D)elete",
    "#)Calls  M)essage Area  R)File Area  T)ime On   V)Privilege  U)ndelete",
    "0)Nulls  A)Tabs         ?)More       H)elp      W)idth       |)Length",
    "X)ScrClr Z)Graphics",
    "",
    "",
    "                                                    Talvorin Ver. 2.0",
    "                                                    by the Talvorin authors",
    "                                                    BBS & net: see the README",
    "                                                    (C) the Talvorin authors",
};

// The Fido layout: no row 9 and no X/Z line, and More read from bit 0x0001.
std::vector<std::string> fido_frame() {
    // Starting from a copy keeps the two layouts equal except in rows 8, 9 and 16.
    std::vector<std::string> f = opus_frame;
    // ann() has flags 0x9000, in which bit 0x0001 is clear, so the same record reads OFF here and
    // ON in the Opus layout.
    f[7] = "More       : OFF      Help Level    : REGULAR     D/L Limit  : 2048 K";
    f[8] = "";
    f[15] = "";
    return f;
}

// Compares as many rows as the frame has entries, 22 for both layouts, so the prompt on row 24 is
// left out. EXPECT rather than ASSERT lets one run report all the rows that differ.
void expect_frame(harness::screen& s, const std::vector<std::string>& frame) {
    for (int r = 1; r <= static_cast<int>(frame.size()); ++r)
        EXPECT_EQ(s.row(r), frame[r - 1]) << s.label() << " row " << r << "\n" << s.dump();
}

// The user file has to be written before start_editor, which returns once the first prompt has
// come on the console.
TEST(EditorScreen, OpusFrameAndRecordInTestMode) {
    scratch_dir dir;
    dir.write_user_bbs({ann()});
    auto p = start_editor(dir);
    p->settle();
    harness::screen& s = p->console();
    expect_frame(s, opus_frame);

    // Rows and columns count from 1. "Name[    0]: " is 13 characters long, so the name begins in
    // column 14. The right-hand labels begin in column 51 and are also 13 wide, which puts the
    // credit in column 64.
    struct {
        int row, col, fg;
        bool bold;
        const char* what;
    } cells[] = {
        {1, 1, cyan, false, "label"},
        {10, 40, cyan, false, "separator"},
        {1, 14, magenta, true, "name"},
        {3, 64, magenta, true, "credit"},
        {9, 39, magenta, true, "Screen Clear value"},
        {11, 1, white, false, "menu key +"},
        {11, 3, green, false, "menu text Next"},
        {15, 62, white, false, "menu key |"},
        {16, 10, white, false, "menu key Z"},
        {16, 12, green, false, "menu text Graphics"},
        {19, 53, white, false, "version line"},
    };
    for (const auto& c : cells) {
        harness::cell got = s.at(c.row, c.col);
        EXPECT_EQ(got.fg, c.fg) << c.what;
        // The background is black for all the listed cells, so the table has no column for it.
        EXPECT_EQ(got.bg, black) << c.what;
        EXPECT_EQ(got.bold, c.bold) << c.what;
    }
    // Test mode: no caller's panel, no sysop reminders, no introduction.
    EXPECT_FALSE(s.shows("Alt-S"));
    // An introduction would have been painted over by the frame by now, so the bytes received are
    // searched instead of the present screen.
    EXPECT_FALSE(harness::contains(s.raw(), "Send contributions to:"));
    EXPECT_TRUE(quit(*p));
}

TEST(EditorScreen, FidoFrameLeavesRowsNineAndSixteenEmpty) {
    scratch_dir dir;
    dir.write_user_bbs({ann()});
    auto p = start_editor(dir, {"/si", "fido"});
    p->settle();
    // The empty entries for rows 9 and 16 are compared like the others, so a leftover of the Opus
    // layout there fails the test.
    expect_frame(p->console(), fido_frame());
    EXPECT_TRUE(quit(*p));
}

// Values that fill or overflow their places: the widest number, the extreme
// amounts, a full byte, texts without a terminator and with control bytes.
TEST(EditorScreen, ValuesNeverSpillOutOfTheirPlaces) {
    scratch_dir dir;
    // 65535 records: E goes to record 65534, the widest number the editor shows.
    std::vector<user_record> records(65535, user_record().name("Filler"));
    // Records count from 0, so the last of 65535 is number 65534. The raw() calls come after
    // name() and city() because they replace those texts with bytes that fill the 36-byte fields
    // to the end, leaving no room for a NUL.
    records.back() = user_record()
                         .name(std::string(35, 'N'))
                         .raw(at::name, bytes(36, 'X'))  // 36 bytes and no NUL
                         .city("Ends in DEL after 32")
                         .raw(at::city, bytes(36, 0xFF))
                         .password("pw\x01\x1b[31m")
                         .raw(at::last_on, bytes(20, '7'))
                         .width(255)
                         .length(0)
                         .privilege(12)
                         .help_level(9)
                         .credit(-32768)
                         .debit(32767)
                         .calls(65535)
                         .time_online(65535);
    dir.write_user_bbs(records);
    auto p = start_editor(dir);
    ASSERT_TRUE(command(*p, "e"));
    harness::screen& s = p->console();
    // The number has five places between the brackets. 65534 fills them all, and the label still
    // ends in column 13.
    EXPECT_EQ(s.text(1, 1, 13), "Name[65534]: ");
    // The 36 characters take columns 14 to 49. The blank in column 50 and the intact label from
    // column 51 show that reading stopped at the end of the field.
    EXPECT_EQ(s.text(1, 14, 37), std::string(36, 'X') + " ");
    EXPECT_EQ(s.text(1, 51, 12), "Privilege  :");
    // 0xFF bytes are shown as code page 437 shows them, 36 of them and no more.
    std::string nbsp;
    // Code page 437 has a no-break space at 0xFF. It is two bytes in UTF-8, so the string is 72
    // bytes long for 36 screen columns.
    for (int i = 0; i < 36; ++i) nbsp += "\u00a0";
    EXPECT_EQ(s.text(2, 14, 36), nbsp);
    EXPECT_EQ(s.text(2, 50, 13), " # Calls    :");
    // Control bytes get a stand-in, so no colour change reaches the screen.
    EXPECT_EQ(s.at(3, 17).fg, magenta);
    EXPECT_EQ(s.text(3, 14, 2), "pw");
    EXPECT_NE(s.text(3, 16, 1), " ");
    EXPECT_EQ(s.text(3, 18, 4), "[31m");
    // The password field is 16 bytes, columns 14 to 29, so column 30 is the first one behind it.
    // Everything from there to the label in column 51 must be blank.
    EXPECT_EQ(s.text(3, 30, 21), std::string(21, ' '));
    // All 20 bytes of the field are digits. The two blanks behind them show that the bytes of the
    // next field, the time on line, are not read as text.
    EXPECT_EQ(s.text(4, 14, 22), std::string(20, '7') + "  ");
    // The extremes of a signed 16-bit amount: -32768 hundredths is -327.68, one character wider
    // than the 123.45 of ann(). The blank at the end shows that nothing follows it.
    EXPECT_EQ(s.text(3, 64, 9), "$-327.68 ");
    EXPECT_EQ(s.text(4, 64, 9), "$327.67  ");
    EXPECT_EQ(s.text(6, 39, 6), "255   ");
    EXPECT_EQ(s.text(7, 39, 6), "0     ");
    EXPECT_EQ(s.text(2, 64, 6), "65535 ");
    EXPECT_EQ(s.text(5, 64, 6), "65535 ");
    // Codes outside the name tables show a text of the table's width.
    EXPECT_EQ(s.text(1, 73, 8), std::string(8, ' '));
    // The help level begins in column 39, and a name as long as REGULAR ends in column 45. Columns
    // 46 to 50 must stay blank for code 9 as well.
    EXPECT_EQ(s.text(8, 46, 5), "     ");
    EXPECT_TRUE(quit(*p));
}

// The deletion status, and its wiping when the next record has no mark.
TEST(EditorScreen, DeletedEntryShowsAndIsWipedByTheNextRecord) {
    scratch_dir dir;
    // The city begins at byte 36, so city + 32 is byte 68, where the mark is looked for. The
    // second record has D, E, L, x in bytes 68 to 71 and does not count as deleted. The third has
    // Q in byte 67 and DEL with a zero byte from 68 on, and does count.
    dir.write_user_bbs({
        user_record().name("Gone User").deleted(),
        user_record().name("Not Quite").city(std::string(32, 'c')).raw(at::city + 32, harness::to_bytes("DELx")),
        user_record().name("Odd Mark").raw(at::city + 31, bytes{'Q', 'D', 'E', 'L', 0}),
    });
    auto p = start_editor(dir);
    harness::screen& s = p->console();
    EXPECT_EQ(s.text(4, 35, 13), "DELETED ENTRY");
    EXPECT_EQ(s.at(4, 35).fg, yellow);
    EXPECT_TRUE(s.at(4, 35).bold);
    ASSERT_TRUE(command(*p, "+"));
    EXPECT_EQ(s.text(4, 35, 13), std::string(13, ' ')) << "DEL with a non-zero byte behind is no mark";
    // Blanks alone would not show a coloured background left behind by the status, so the colour
    // is checked as well.
    EXPECT_EQ(s.at(4, 35).bg, black);
    ASSERT_TRUE(command(*p, "+"));
    EXPECT_EQ(s.text(4, 35, 13), "DELETED ENTRY") << "byte 67 is not looked at";
    EXPECT_TRUE(quit(*p));
}

TEST(EditorScreen, GreetingBoxOverTheVersionBlock) {
    scratch_dir dir;
    dir.write_user_bbs({ann()});
    auto p = start_editor(dir);
    ASSERT_TRUE(command(*p, "k"));
    harness::screen& s = p->console();
    // The box is 27 columns by 6 rows. Drawn from row 18, column 53, it reaches row 23, column 79,
    // and covers the version block in rows 19 to 22.
    const std::vector<std::string> box = {
        "***************************",
        "*  Have a wonderful day!  *",
        "*                         *",
        "* Dedicated to all sysops *",
        "* --------- -- --- ------ *",
        "***************************",
    };
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s.text(18 + i, 53, 27), box[i]) << "row " << 18 + i;
    EXPECT_EQ(s.at(18, 53).fg, white);
    EXPECT_TRUE(s.at(18, 53).bold);
    // Row 21 is box[3] and column 79 its right-hand border, so the blue ground must run the full
    // width of the box.
    EXPECT_EQ(s.at(21, 79).bg, blue);
    // Column 56 is the H of "Have": the border is in column 53, followed by two blanks.
    EXPECT_EQ(s.at(19, 56).fg, magenta);
    EXPECT_EQ(s.at(19, 56).bg, blue);
    EXPECT_TRUE(s.at(19, 56).bold);
    // Nothing else changed: ^ brings the version block back.
    ASSERT_TRUE(command(*p, "^"));
    expect_frame(s, opus_frame);
    EXPECT_TRUE(quit(*p));
}

// ---- On line ---------------------------------------------------------------------------

void write_caller(const scratch_dir& dir, const std::string& name) {
    // The caller comes from a file of its own, apart from user.bbs. The on-line tests write it
    // before they start the editor.
    dir.write_lastuser(user_record().name(name).time_online(30).baud(2400));
}

TEST(EditorScreen, OnLineTheCallerSeesTheFrameAndOnlyTheConsoleTheAltKeys) {
    scratch_dir dir;
    dir.write_user_bbs({ann()});
    write_caller(dir, "Ruth Example");
    auto p = start_editor(dir, {"/o", "/si"}, true);
    // On line, start_editor waits for the prompt on the caller's screen, so the console needs a
    // wait of its own before it is read.
    ASSERT_TRUE(p->wait_console("Alt-C = Chat"));
    p->settle();
    harness::screen& con = p->console();
    harness::screen& cal = p->caller();
    for (int r = 1; r <= 18; ++r) EXPECT_EQ(cal.row(r), con.row(r)) << "row " << r;
    std::string online_row = "Online: Ruth Example";
    // Row 19 of the frame begins with 52 blanks. "Online: Ruth Example" takes the place of the
    // first 20, so cutting 20 characters off the front keeps the version text in column 53.
    std::string version = opus_frame[18].substr(online_row.size());
    EXPECT_EQ(cal.row(19), online_row + version);
    EXPECT_EQ(con.row(19), online_row + version);
    EXPECT_EQ(cal.at(19, 1).fg, cyan);
    EXPECT_EQ(cal.at(19, 9).fg, magenta);
    EXPECT_TRUE(cal.at(19, 9).bold);

    const std::string alt_lines[] = {
        "Alt-S = Simult On : Alt-Z = Simult OFF ",
        "Alt-L = Limit - 1 : Alt-R = Reset Limit",
        "Alt-C = Chat      : Alt-X = Bootoff    ",
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(con.text(20 + i, 1, 39), alt_lines[i]);
        EXPECT_EQ(con.at(20 + i, 1).fg, white);
        EXPECT_EQ(con.at(20 + i, 1).bg, blue);
        EXPECT_EQ(con.at(20 + i, 39).bg, blue) << "the trailing blanks are part of the line";
        // The caller sees just the version block in rows 20 to 22. On the console the Alt lines
        // share these rows with it, ending in column 39, well before column 53.
        EXPECT_EQ(cal.row(20 + i), opus_frame[19 + i]);
    }
    // Looking through the raw bytes proves that the Alt keys were not sent to the caller at all,
    // not even to be wiped later.
    EXPECT_FALSE(harness::contains(cal.raw(), "Alt-"));
    EXPECT_FALSE(con.shows("Press Alt-N"));
    // The true makes quit type its keys on the caller's line instead of at the console.
    EXPECT_TRUE(quit(*p, true));
}

TEST(EditorScreen, OnLineWithTheDisplayOffTheConsoleKeepsOnlyTheSysopNotes) {
    scratch_dir dir;
    dir.write_user_bbs({ann()});
    write_caller(dir, "Ruth Example");
    auto p = start_editor(dir, {"/o", "/si", "/nd"}, true);
    ASSERT_TRUE(p->wait_console("Press Alt-N to enable display"));
    p->settle();
    harness::screen& con = p->console();
    harness::screen& cal = p->caller();
    for (int r = 1; r <= 18; ++r) EXPECT_EQ(con.row(r), "") << "row " << r;
    // The whole row is compared, so the version text that shares row 19 when the display is on
    // must be absent here.
    EXPECT_EQ(con.row(19), "Online: Ruth Example");
    // The row has other colours than in the shared frame: a blue ground and a white name, where
    // the caller's screen has a cyan label and a magenta name.
    EXPECT_EQ(con.at(19, 1).bg, blue);
    EXPECT_EQ(con.at(19, 9).fg, white);
    EXPECT_EQ(con.text(22, 1, 39), "Alt-C = Chat      : Alt-X = Bootoff    ");
    EXPECT_EQ(con.text(24, 1, 29), "Press Alt-N to enable display");
    EXPECT_EQ(con.at(24, 1).bg, blue);
    // The caller gets the whole frame, and none of the sysop's notes.
    for (int r = 1; r <= 16; ++r) EXPECT_EQ(cal.row(r), opus_frame[r - 1]) << "row " << r;
    EXPECT_FALSE(harness::contains(cal.raw(), "Alt-N"));
    EXPECT_TRUE(quit(*p, true));
}

TEST(EditorScreen, OnLineAnEmptyCallerNameLeavesOnlineAlone) {
    scratch_dir dir;
    dir.write_user_bbs({ann()});
    write_caller(dir, "");
    auto p = start_editor(dir, {"/o", "/si"}, true);
    p->settle();
    // "Online: " takes 8 columns and the 44 blanks reach column 52, just before the version text,
    // so no stray bytes may stand in the name's place.
    EXPECT_EQ(p->caller().text(19, 1, 52), "Online: " + std::string(44, ' '));
    EXPECT_TRUE(quit(*p, true));
}

// ---- The introduction -------------------------------------------------------------------

// The banner with '#' for a medium shade and '.' for its light-shade shadow.
const std::vector<std::string> banner = {
    "######.  ####.  ##.     ##. ##.  ####.  #####.  ######. ##. ##.",
    "  ##.   ##. ##. ##.     ##. ##. ##. ##. ##. ##.   ##.   ###.##.",
    "  ##.   ##. ##. ##.     ##. ##. ##. ##. ##. ##.   ##.   ######.",
    "  ##.   ######. ##.     ##. ##. ##. ##. #####.    ##.   ##.###.",
    "  ##.   ##. ##. ##.     ##. ##. ##. ##. ##.##.    ##.   ##. ##.",
    "  ##.   ##. ##. ##.      ####.  ##. ##. ##. ##.   ##.   ##. ##.",
    "  ##.   ##. ##. ######.   ##.    ####.  ##. ##. ######. ##. ##.",
};

// Turns a screen row back into the notation of the banner table. Characters other than the two
// shades pass through unchanged, so a wrong one shows up in the failure message.
std::string shades_of(const harness::screen& s, int row) {
    std::string out;
    // The row is read cell by cell because a shade is several bytes in UTF-8 and byte positions
    // would not match columns. Columns 1 to 4 are the margin, which expect_intro checks by itself.
    for (int c = 5; c <= 80; ++c) {
        std::string ch = s.at(row, c).ch;
        out += ch == "\u2592" ? "#" : ch == "\u2591" ? "." : ch;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // The table has no padding at the right, so trailing blanks are dropped before the comparison.
    return out;
}

void expect_intro(harness::screen& s) {
    for (int r = 1; r <= 7; ++r) {
        EXPECT_EQ(s.text(r, 1, 4), "    ") << s.label() << " row " << r;
        EXPECT_EQ(shades_of(s, r), banner[r - 1]) << s.label() << " row " << r;
        // The third character of all seven banner rows is a '#', so column 7 holds a medium shade
        // in each of them, not a blank.
        EXPECT_EQ(s.at(r, 5 + 2).fg, green) << s.label() << " row " << r;
    }
    const std::vector<std::pair<int, std::string>> lines = {
        {8, "                    Talvorin User Editor, by the Talvorin authors"},
        {9, "                        ANSI Graphics Required!"},
        {10, "                      (C) the Talvorin authors. See the README."},
        {11, ""},
        {12, "      Talvorin is the sysop's editor of USER.BBS for an Opus or Fido board:"},
        {13, "      at the console in test mode, or on line as a door through the modem."},
        {14, "      If it saves you time and keeps your users in order, please think of"},
        {15, "      a small contribution to the people who write it."},
        {16, ""},
        {17, "      Send contributions to:"},
        {18, "      The Talvorin authors"},
        {19, "      Street address: see the README"},
        {20, "      City, state and postal code: see the README"},
        {21, "      Bulletin board and network address: see the README"},
        {22, "      Telephone: see the README"},
        {23, ""},
        {24, "         Thanks.  Enjoy Talvorin!"},
    };
    for (const auto& [row, text] : lines) EXPECT_EQ(s.row(row), text) << s.label() << " row " << row;
    EXPECT_EQ(s.at(8, 21).fg, blue);
    EXPECT_TRUE(s.at(8, 21).blink);
    EXPECT_EQ(s.at(9, 25).fg, red);
    EXPECT_EQ(s.at(9, 25).bg, cyan);
    EXPECT_EQ(s.at(10, 23).fg, cyan);
    // Column 10 falls on a letter in all five rows: four of the texts begin in column 7, and
    // "Thanks" begins in column 10 itself.
    for (int row : {12, 15, 17, 22, 24}) EXPECT_EQ(s.at(row, 10).fg, yellow) << "row " << row;
}

TEST(EditorIntro, ShownForThreeSecondsThenTheEditor) {
    scratch_dir dir;
    dir.write_user_bbs({ann()});
    harness::run_options opts;
    opts.args = {"/t"};
    // The program is started directly, without /si, because start_editor returns at the first
    // prompt, when the introduction is already over.
    program p(dir, opts);
    ASSERT_TRUE(p.wait_console("Enjoy Talvorin!"));
    // The clock starts when the last line of the introduction has been seen, a little after it was
    // drawn. The time measured can thus fall short of the real pause, which is why the bound below
    // is 2.5 seconds and not 3.
    auto shown = std::chrono::steady_clock::now();
    p.settle();
    // This has to be done within the pause, before the editor draws its frame over the
    // introduction.
    expect_intro(p.console());
    ASSERT_TRUE(p.wait_console("Command > ", harness::scaled(harness::millis(8000))));
    double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - shown).count();
    EXPECT_GE(held, 2.5) << "the pause is about three seconds";
    EXPECT_TRUE(quit(p));
}

TEST(EditorIntro, OnLineTheCallerSeesItToo) {
    scratch_dir dir;
    dir.write_user_bbs({ann()});
    write_caller(dir, "Ruth Example");
    harness::run_options opts;
    opts.args = {"/o"};
    opts.online = true;
    program p(dir, opts);
    // The two screens are awaited separately, since text seen on one does not prove that it has
    // reached the other.
    ASSERT_TRUE(p.wait_caller("Enjoy Talvorin!"));
    ASSERT_TRUE(p.wait_console("Enjoy Talvorin!"));
    p.settle();
    expect_intro(p.caller());
    expect_intro(p.console());
    // The prompt marks the end of the introduction. The keys of quit are sent after it, so they
    // are typed at the main loop and not during the pause.
    ASSERT_TRUE(p.wait_caller("Command > ", harness::scaled(harness::millis(8000))));
    EXPECT_TRUE(quit(p, true));
}

}  // namespace
