// The editor's fixed frame: labels, separator, menu, version block and, on line,
// the caller's panel with the sysop's reminders.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "colors.h"
#include "command_table.h"
#include "editor.h"
#include "layout.h"
#include "session/terminal.h"
#include "state/state.h"
#include "text/cp437.h"
#include "userfile/record.h"

namespace {

constexpr const char* version_lines[] = {
    ("Talvorin Ver. " TALVORIN_VERSION),  // one element, not a missing comma
    "by the Talvorin authors",
    "BBS & net: see the README",
    "(C) the Talvorin authors\r\n",
};

// The menu from the command table, each entry at its place: the key white, the
// text after it green. The two sequences set only the foreground, so the
// background stays black.
void draw_menu() {
    std::string line;
    int row = 0;
    int col = 1;  // where the next character of the line goes
    for (size_t k = 0; k < editor_command_count; ++k) {
        const editor_command& c = editor_commands[k];
        if (c.menu == nullptr) continue;
        // Screen Clear and Graphics have no entry in the Fido layout.
        if (c.field != nullptr && !shown_in_layout(*c.field)) continue;
        if (c.at.row != row) {
            if (!line.empty()) put_at(row, 1, line.c_str());
            line.clear();
            row = c.at.row;
            col = 1;
        }
        line.append(static_cast<size_t>(c.at.col - col), ' ');
        line += "\033[37m";
        line += c.menu[0];
        line += "\033[32m";
        line += c.menu + 1;
        col = c.at.col + static_cast<int>(std::strlen(c.menu));
    }
    if (!line.empty()) put_at(row, 1, line.c_str());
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
        if (shown_in_layout(f)) put_at(f.row, f.label_col, f.label);
    char separator[80];
    for (int i = 0; i < 79; ++i) separator[i] = '-';
    separator[79] = '\0';
    put_at(separator_row, 1, separator);

    put_string(ansi_color(colors::menu));
    draw_menu();

    put_string(ansi_color(colors::plain));
    int row = 19;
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
