// The program shell: start-up, switches, the main loop and the introduction.
#pragma once

void show_minutes_left();
void show_usage();
void show_title();
void show_intro();

// Applies one argument word (lower-casing it in place); its messages go to stdout.
void apply_switch(char* word);
