// The fake PC's inline half. Nothing here is inline: every pass, port access
// and buffer access goes to the fake, which counts it, checks it and may
// deliver a scripted tick there.
#pragma once

#include <stdint.h>

namespace pc {

using far_ptr = uint8_t*;
constexpr far_ptr far_null = nullptr;
constexpr char alt_separator = '/';

uint8_t peekb(far_ptr p, uint32_t pos);
void pokeb(far_ptr p, uint32_t pos, uint8_t b);

uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);

void loop_pass();
void probe_pass();
void wait_pass();
inline void empty_loop(int16_t count) {
    for (int16_t k = 0; k < count; k = static_cast<int16_t>(k + 1)) loop_pass();
}

}  // namespace pc
