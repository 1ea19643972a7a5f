// The editor's colours by what they show. Each names entries of the colour
// table, whose values are read when the colour is sent (talvorin-colors may
// have changed them in the program file).
#pragma once

#include "state/state.h"

namespace colors {

constexpr triple label = {tc::normal, tc::cyan, tc::bg_black};      // field labels, "Online: "
constexpr triple menu = {tc::normal, tc::green, tc::bg_black};       // the menu; typed text
constexpr triple plain = {tc::normal, tc::white, tc::bg_black};      // version block, footer
constexpr triple value = {tc::bold, tc::magenta, tc::bg_black};      // values as shown, the caller
constexpr triple changed = {tc::normal, tc::magenta, tc::bg_black};  // a value a command changed
constexpr triple deleted = {tc::bold, tc::yellow, tc::bg_black};     // "DELETED ENTRY"
constexpr triple unseen = {tc::normal, tc::black, tc::bg_black};     // the blanks over it
constexpr triple prompt = {tc::normal, tc::yellow, tc::bg_black};    // a command's prompt
constexpr triple message = {tc::normal, tc::red, tc::bg_black};      // messages and questions
constexpr triple alarm = {tc::blink, tc::red, tc::bg_black};         // a record not created
constexpr triple purge_question = {tc::bold, tc::yellow, tc::bg_black};  // "Purge the Deleted users"
constexpr triple purge_wait = {tc::blink, tc::yellow, tc::bg_black};     // the purge's "Please Wait", its count
constexpr triple greeting_frame = {tc::bold, tc::white, tc::bg_blue};    // K's box of stars
constexpr triple greeting_text = {tc::bold, tc::magenta, tc::bg_blue};   // the lines inside it
constexpr triple sysop_notes = {tc::normal, tc::white, tc::bg_blue};  // the console's Alt-key lines
// The three entries are sent in order, whatever their slots are called:
// normal, yellow and bold make the prompt bold yellow.
constexpr triple command_prompt = {.attr = tc::normal, .fg = tc::yellow, .bg = tc::bold};
// Blinking bold yellow (5, 1 and 33): O's "Please wait...".
constexpr triple scan_wait = {.attr = tc::blink, .fg = tc::bold, .bg = tc::yellow};

}  // namespace colors
