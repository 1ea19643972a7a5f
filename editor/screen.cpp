// The editor's fixed frame: labels, separator, menu, version block and, on line,
// the caller's panel with the sysop's reminders.
#include <cstddef>
#include <cstdio>

#include "colors.h"
#include "editor.h"
#include "layout.h"
#include "session/terminal.h"
#include "state/state.h"
#include "text/cp437.h"
#include "userfile/record.h"

namespace {

// The menu lines with '~' where a key's white-and-green pair of colour changes
// goes: the first '~' of a pair before the key, the second after it.
constexpr const char* menu_lines[] = {
    "~+~)Next   ~-~)Previous     ~B~)eginning   ~E~)nd       ~F~)ind        ~G~)oto",
    "~!~)Purge  ~O~)ld Delete    ~&~)Create     ~^~)ReDraw   ~S~)ave        ~Q~)uit",
    "~N~)ame    ~C~)ity & State  ~P~)assword    ~$~)Credit   ~L~)imit D/L   ~D~)elete",
    "~#~)Calls  ~M~)essage Area  ~R~)File Area  ~T~)ime On   ~V~)Privilege  ~U~)ndelete",
    "~0~)Nulls  ~A~)Tabs         ~?~)More       ~H~)elp      ~W~)idth       ~|~)Length",
};
constexpr const char* opus_menu_line = "~X~)ScrClr ~Z~)Graphics";

constexpr const char* version_lines[] = {
    ("Talvorin Ver. " TALVORIN_VERSION),  // one element, not a missing comma
    "by the Talvorin authors",
    "BBS & net: see the README",
    "(C) the Talvorin authors\r\n",
};

// Fills a menu line: each key shows white, the text after it green. The two
// sequences set only the foreground, so the background stays black.
void put_menu_line(int row, const char* line) {
    char filled[160];
    size_t n = 0;
    bool before_key = true;
    for (const char* p = line; *p != '\0' && n + 6 < sizeof filled; ++p) {
        if (*p != '~') {
            filled[n++] = *p;
            continue;
        }
        const char* seq = before_key ? "\033[37m" : "\033[32m";
        for (const char* s = seq; *s != '\0'; ++s) filled[n++] = *s;
        before_key = !before_key;
    }
    filled[n] = '\0';
    put_at(row, 1, filled);
}

}  // namespace

void redraw_editor() {
    draw_screen();
    show_record();
}

void draw_screen() {
    put_string(ansi_color(colors::label));
    put_string(clear_screen);
    for (const screen_field& f : screen_fields)
        if (shown_in_layout(f)) put_at(f.row, f.label_col, label_of(f));
    char separator[80];
    for (int i = 0; i < 79; ++i) separator[i] = '-';
    separator[79] = '\0';
    put_at(separator_row, 1, separator);

    put_string(ansi_color(colors::menu));
    int row = 11;
    for (const char* line : menu_lines) put_menu_line(row++, line);
    if (state.opus_format) put_menu_line(16, opus_menu_line);

    put_string(ansi_color(colors::plain));
    row = 19;
    for (const char* line : version_lines) put_at(row++, 53, line);

    if (state.test_mode) return;

    char caller[field::name_size + 1];
    visible_text(state.last_user + field::name, field::name_size, caller);
    put_at_color(19, 1, colors::label, "Online: ");
    put_at_color(19, 9, colors::value, caller);

    // The sysop's notes go to the console alone: the caller never sees them, and
    // they stay visible while the console display is off.
    console_printf("%s", ansi_color(colors::sysop_notes).text);
    console_printf("%sAlt-S = Simult On : Alt-Z = Simult OFF ", ansi_goto(20, 1).text);
    console_printf("%sAlt-L = Limit - 1 : Alt-R = Reset Limit", ansi_goto(21, 1).text);
    console_printf("%sAlt-C = Chat      : Alt-X = Bootoff    ", ansi_goto(22, 1).text);
    if (state.session_flags & console_display) return;
    console_off_note("%sOnline: %s", ansi_goto(19, 1).text, caller);
    console_off_note("%sPress Alt-N to enable display", ansi_goto(24, 1).text);
}
