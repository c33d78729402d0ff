// What the Linux platform's files share among themselves: the terminal that
// is the keyboard, and the settings from the environment.
#pragma once

#include <stdint.h>

namespace linux_host {

void keyboard_start();
void keyboard_restore();
// Gives the terminal back as it was (the run is stopped), and takes it again
// when the run has the foreground.
void keyboard_suspend();
void keyboard_resume();
// After a SIGCONT: the terminal's settings are whatever it was left with.
void keyboard_continued();

// Free memory of the emulated PC: REZU_MEMORY, else the default.
uint32_t memory_setting();

}  // namespace linux_host
