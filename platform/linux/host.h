// What the Linux platform's files share among themselves.
#pragma once

#include <stdint.h>

namespace host {

void keyboard_start();
void keyboard_restore();
// Gives the terminal back as it was (the run is stopped), and takes it again
// when the run has the foreground.
void keyboard_suspend();
void keyboard_resume();
// After a SIGCONT: the terminal's settings are whatever it was left with.
void keyboard_continued();

// Acts on the signals that came: an ending one leaves through the one orderly
// way out; a stop gives the terminal back first.
void check_signals();

// Free memory of the emulated PC: REZU_MEMORY, else the default.
uint32_t memory_setting();

// Port 61h as it stands; the speaker follows it.
uint8_t port61_value();

}  // namespace host
