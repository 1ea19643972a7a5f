// The program shell: start-up, switches, the main loop and the introduction.
#pragma once

void show_minutes_left();
void show_usage();
void show_title();
void show_intro();

// Applies one argument word (lower-casing it in place); its messages go to stdout.
void apply_switch(char* word);

// --help, -h and --version, asked for by any argument word (after the lower-casing
// every word gets): the first of them answers, and nothing else of start-up runs.
enum class answer_asked { none, help, version };
answer_asked find_answer_asked(int argc, char** argv);
// Writes the usage or the version to standard output; the exit code to end with.
int answer(answer_asked what);
