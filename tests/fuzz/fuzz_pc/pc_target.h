// The PC as a fuzz target sees it: ordinary memory, a port that remembers its
// value, and passes that cost nothing. No tick ever comes.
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

inline void loop_pass() {}
inline void probe_pass() {}
inline void wait_pass() {}

}  // namespace pc
