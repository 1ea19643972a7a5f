// Row 24: the footer, the command prompt and the message kept behind it, the
// commands' prompts and messages.
#include "command_line.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "colors.h"
#include "platform/platform.h"
#include "session/terminal.h"
#include "state/state.h"
#include "userfile/file_replace.h"
#include "userfile/user_file.h"

namespace {

constexpr std::string_view footer = "                                                    Sysop's Editor";
// The columns of "Sysop's Editor" in the footer, first and last.
constexpr int footer_text_col = static_cast<int>(footer.find_first_not_of(' ')) + 1;
constexpr int footer_text_end = static_cast<int>(footer.size());
constexpr const char* prompt_text = "Command > ";
// The kept message stands right behind the prompt.
constexpr int message_col = 12;

const char blanks[81] = "                                                                                ";

// The last n of the blanks: a text of n blanks.
const char* blanks_of(int n) { return blanks + sizeof blanks - 1 - n; }

// The message a command left on row 24. The main loop's footer would wipe it at
// once, so the loop shows it again behind its prompt, where it stays until the
// next key: a head in its own colours and a rest (the system's reason) in the
// message colours.
struct kept_message {
    char head[message_width + 1];
    triple head_color;
    char rest[message_width + 1];
    bool pending;  // not shown again yet
};
kept_message row_message;

void put_message(int row, int col) {
    put_at_color(row, col, row_message.head_color, row_message.head);
    if (row_message.rest[0] == '\0') return;
    const triple& h = row_message.head_color;
    const triple& m = colors::message;
    if (h.attr != m.attr || h.fg != m.fg || h.bg != m.bg) put_string(ansi_color(m));
    put_string(row_message.rest);
}

// Cut to message_width, so that the message fits behind the prompt too.
void keep_message(triple head_color, const char* head, const char* rest) {
    std::snprintf(row_message.head, sizeof row_message.head, "%s", head);
    size_t room = message_width - std::strlen(row_message.head);
    std::snprintf(row_message.rest, room + 1, "%s", rest);
    row_message.head_color = head_color;
    row_message.pending = true;
}

// Writes the last command's message again behind the prompt, once. The width
// written, 0 when none is left.
int repeat_message() {
    if (!row_message.pending) return 0;
    row_message.pending = false;
    put_message(24, message_col);
    return static_cast<int>(std::strlen(row_message.head) + std::strlen(row_message.rest));
}

// A message that reaches into the footer's "Sysop's Editor" hides all of it
// rather than leave a piece standing behind its end. Returns the width the
// message now covers from message_col.
int cover_footer_text(int width) {
    int end = message_col - 1 + width;
    if (end < footer_text_col || end >= footer_text_end) return width;
    put_string(blanks_of(footer_text_end - end));
    return footer_text_end - (message_col - 1);
}

// Back to where the prompt's own output would have left the cursor, in its colours.
void back_to_prompt(int col) {
    put_string(ansi_color(colors::command_prompt));
    put_string(ansi_goto(24, col));
}

}  // namespace

void show_footer() { put_at_color(24, 1, colors::plain, footer.data()); }

int read_command() {
    put_at_color(24, 1, colors::command_prompt, prompt_text);
    // The last command's message stays readable behind the prompt; the key
    // takes it away before its own command runs.
    int message = repeat_message();
    int prompt_end = static_cast<int>(std::strlen(prompt_text)) + 1;
    if (message > 0) {
        message = cover_footer_text(message);
        back_to_prompt(prompt_end);
    }
    char typed[2];
    read_line(typed, 1);
    if (message > 0) {
        // Blanks over the message, in the footer's colours.
        put_at_color(24, message_col, colors::plain, blanks_of(message));
        back_to_prompt(message_col);
    }
    return static_cast<unsigned char>(typed[0]);
}

void show_prompt(const char* text) { show_line(colors::prompt, text); }

void show_question(const char* text) { show_line(colors::message, text); }

void show_line(triple color, const char* text) {
    row_message.pending = false;
    put_at_color(24, 1, color, text);
}

void show_count(const char* text) {
    row_message.pending = false;
    put_at(24, 1, text);
}

void show_count(triple color, const char* text) {
    put_string(ansi_color(color));
    show_count(text);
}

void show_message(const char* text) { show_message(colors::message, text, ""); }

void show_message(triple head_color, const char* head, const char* rest) {
    keep_message(head_color, head, rest);
    put_message(24, 1);
}

void show_file_error(const char* head, int error) {
    char reason[message_width + 2];
    std::snprintf(reason, sizeof reason, " %s", file_error_text(error));
    show_message(colors::message, head, reason);
}

bool log_note(const char* text) {
    if (!stderr_is_a_log(fileno(state.console_out))) return false;
    std::fprintf(stderr, "%s\n", text);
    return true;
}

void show_note(const char* text) {
    if (!log_note(text)) show_message(text);
}

void show_lock_refusal(const char* head, int error) {
    if (held_by_another(error)) show_message(colors::message, head, " Locked by another program");
    else show_file_error(head, error);
}

void echo_green() { put_string(ansi_color(colors::menu)); }
