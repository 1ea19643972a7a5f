// Signals caught by the platform layer: the handlers only record them.
#pragma once
#include <csignal>

bool signal_caught(int sig);
void install_signal_handlers();
