// Signals caught by the platform layer: the handlers only record them.
#pragma once

// True once sig has been caught.
bool signal_caught(int sig);
// SIGTERM, SIGINT, SIGHUP and SIGQUIT recorded, SIGPIPE ignored, and the fatal
// signals restore the terminal first. kbd_open installs them.
void install_signal_handlers();
