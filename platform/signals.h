// Signals caught by the platform layer: the handlers only record them.
#pragma once

// True once sig has been caught.
bool signal_caught(int sig);
// SIGTERM, SIGINT, SIGHUP and SIGQUIT recorded, SIGPIPE ignored, and the fatal
// signals restore the terminal and leave the console plain first. kbd_open installs them.
void install_signal_handlers();

// SIGXFSZ ignored, so that a write past a file-size limit fails with EFBIG
// ("File too large") and is reported, instead of ending the program. Every
// program of the project calls it once as it starts.
void ignore_file_size_signal();
