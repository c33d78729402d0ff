// What the web platform's files share: the key log's clock, the port's
// stamps and the speaker, whose output goes out to the Worker's script.
#pragma once

#include <stdint.h>

namespace web_host {

void keyboard_start();
// The stamps so far go out to the page, if it asked for them; the playhead's
// marks wait for flush_marks.
void flush_stamps();
void flush_marks();
// The Worker is about to sleep: what waits goes out.
void before_sleep();
// The speaker follows bit 1 of every value written to the port.
void speaker_write(uint64_t t_ns, uint8_t value);
void speaker_begin(uint64_t t_ns);
// The timeline's pace follows the page's queue on the audio clock.
void speaker_start();
// The sound so far is rendered, and goes out to the page when the
// Worker sleeps (speaker_flush) or a block is full; at the end, all of it.
void speaker_advance(uint64_t now_ns);
void speaker_flush();
void speaker_finish(uint64_t now_ns);

}  // namespace web_host
