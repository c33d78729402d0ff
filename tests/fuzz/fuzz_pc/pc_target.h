// The PC as a fuzz target sees it: ordinary memory, a port that remembers its
// value, and passes that advance a virtual clock on which ticks fall.
#pragma once

#include <stdint.h>

namespace pc {

using far_ptr = uint8_t*;
constexpr far_ptr far_null = nullptr;
constexpr char alt_separator = '/';

inline uint8_t peekb(far_ptr p, uint32_t pos) { return p[pos]; }
inline void pokeb(far_ptr p, uint32_t pos, uint8_t b) { p[pos] = b; }

uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);

// Pass lengths in units of the virtual clock.
void pass(uint32_t length);
inline void loop_pass() { pass(2); }
inline void probe_pass() { pass(4); }
inline void wait_pass() { pass(2); }
inline void empty_loop(int16_t count) {
    for (int16_t k = 0; k < count; k = static_cast<int16_t>(k + 1)) loop_pass();
}

}  // namespace pc
