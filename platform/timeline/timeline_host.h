// What the timeline asks of its host: the real clock and a way to rest.
#pragma once

#include <stdint.h>

namespace timeline::host {

// A steady clock in nanoseconds.
int64_t clock_ns();
// Rests until the clock reaches due (now_ns: its reading a moment ago). A
// signal cuts the rest short; a host whose events come in only while it
// rests (a browser's Worker) yields even when due has passed.
void rest_until(int64_t due_ns, int64_t now_ns);

}  // namespace timeline::host
