// The inline half of an emulated PC (Linux, the page): passes have fixed
// lengths on the timeline (see timeline.h); the buffer is ordinary memory.
#pragma once

#include <stdint.h>

#include "timeline.h"

namespace pc {

using far_ptr = uint8_t*;
constexpr far_ptr far_null = nullptr;
constexpr char alt_separator = '/';

inline uint8_t peekb(far_ptr p, uint32_t pos) { return p[pos]; }
inline void pokeb(far_ptr p, uint32_t pos, uint8_t b) { p[pos] = b; }

uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);

inline void loop_pass() { timeline::pass(timeline::loop_pass_ps); }
inline void empty_loop(int16_t count) { timeline::hold(count); }
inline void probe_pass() { timeline::pass(timeline::probe_pass_ps); }
inline void wait_pass() { timeline::wait_pass(); }

}  // namespace pc
