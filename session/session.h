// The remote session: minute clock, inactivity watch, sysop keys and chat,
// port bring-up and the one way out.
#pragma once
#include <cstdint>

#include "state/exit_code.h"

// ---- Minute clock and inactivity watch ----------------------------------------
int tick_clock();          // 1 when a new minute of the hour has begun
void count_idle_minute();
void warn_idle();
[[noreturn]] void idle_logoff();

// ---- Sysop keys and chat ---------------------------------------------------------
// Reads one local key and acts on it: the key's character for the input, 0, or
// refused_key for a key that gives the input nothing.
int sysop_key();
constexpr int refused_key = -1;
bool sysop_command(uint16_t key);  // one of the Alt keys that sysop_key acts on
void chat();
// A call of the house that runs upward: when a chat ends, the screen it
// broke into is drawn again by the room above (the shell installs the editor's
// redraw_editor at start-up). Until it is set a chat leaves the screen cleared.
extern void (*redraw_after_chat)();
[[noreturn]] void lost_carrier();

// ---- What a send leaves to the wait after it -----------------------------------
// No chat and no way out runs while an update goes out to the caller: the chat
// asked for then (Alt-C) starts, and the way out (a hang-up, Alt-X, a signal)
// is taken, by the wait that follows the update. A way out also stops the
// send, as the caller is gone. Both return false when no update is going out:
// then the key or the check that asked acts at once itself.
enum class way_out : uint8_t { carrier_lost, signalled };
bool ask_for_chat();
bool ask_for_way_out(way_out how);
// The waits call do_what_was_asked once the update has gone: the way out asked
// for, then the chat. The session's end calls end_if_asked: no chat starts there.
void do_what_was_asked();
void end_if_asked();

// ---- Port and session end --------------------------------------------------------
// The trap slots of the caller's Ctrl-S (pause output) and Ctrl-C (swallowed).
constexpr int ctrl_s_trap = 1;
constexpr int ctrl_c_trap = 2;
void open_port();
// True when open_port found no line to open (a line on standard error said why).
bool line_refused();
[[noreturn]] void hang_up_exit(exit_code code);
[[noreturn]] void end_session(exit_code code);
// Work of a room above that the way out does for it (the one that opens the
// user file registers its closing), in the order registered, after the port is
// closed. It returns nullptr, or the closing line that tells what failed.
using session_end_work = const char* (*)();
void at_session_end(session_end_work work);
