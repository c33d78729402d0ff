// What the web platform's files share, and the calls out to the Worker's script.
#pragma once

#include <stdint.h>

namespace host {

void keyboard_start();
// The timeline's pace follows the AudioWorklet's queue.
void speaker_start();
// The stamps and the sound so far go out to the page.
void speaker_advance(uint64_t now_ns);
void speaker_finish(uint64_t now_ns);
uint8_t port61_value();

}  // namespace host
