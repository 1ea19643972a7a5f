// Row 24: the footer and the command prompt between commands, the prompts of
// the commands, and the messages they leave there.
#pragma once

#include "state/state.h"

// Between commands: "Sysop's Editor" at the row's right.
void show_footer();
// "Command > ", with the last command's message kept readable behind it until
// the key; returns the key typed.
int read_command();

// Prompts in yellow, messages and questions in red. A message stays readable
// until the next key (read_command shows it again behind its prompt); a
// prompt or a question takes its place.
void show_prompt(const char* text);
void show_question(const char* text);
// A prompt, a question or a "Please wait" in colours of its own.
void show_line(triple color, const char* text);
// The count that a long work ends with on row 24: in the colours already sent
// (those of its "Please wait"), or in color, sent first.
void show_count(const char* text);
void show_count(triple color, const char* text);
void show_message(const char* text);
// A head in its own colours, then the rest in the message colours.
void show_message(triple head_color, const char* head, const char* rest);
// The head, then the system's reason for error (an errno value).
void show_file_error(const char* head, int error);
// The head, then why a lock on USER.BBS was not given (error: its errno):
// "Locked by another program" when another program holds one.
void show_lock_refusal(const char* head, int error);
// A note for the sysop's log, one line without its end: written to standard
// error unless that is the console, where it would scroll the screen. True
// when it was written.
bool log_note(const char* text);
// The same, but on the console it is shown on row 24 as a message.
void show_note(const char* text);
// Echo of typed text in green (sent after a prompt).
void echo_green();

// Messages on row 24 are cut to this width, so that they fit behind the prompt.
constexpr int message_width = 69;
