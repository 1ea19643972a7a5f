// The program shell: start-up, switches, the main loop and the introduction.
#pragma once

#include <cstdint>

extern int16_t skip_intro;  // "/si": no usage screen and no introduction

void show_footer();
void show_minutes_left();
void show_usage();
void show_title();
void show_intro();

// Applies one argument word (lower-casing it in place); its messages go to stdout.
void apply_switch(char* word);
