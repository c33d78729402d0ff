// What the Linux platform's files share among themselves.
#pragma once

#include <stdint.h>

namespace host {

void keyboard_start();
void keyboard_restore();

// Free memory of the emulated PC: REZU_MEMORY, else the default.
uint32_t memory_setting();

// Port 61h as it stands; the speaker follows it.
uint8_t port61_value();

}  // namespace host
