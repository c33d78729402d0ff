// MS-DOS: the inline half of the PC. The program runs in real mode with one
// 64 KB segment for code, data and stack; the voice buffer lies in DOS memory
// beyond it and is reached by its linear address through FS.
#pragma once

#include <stdint.h>

namespace pc {

// A linear address (segment * 16 + offset) in the first megabyte.
using far_ptr = uint32_t;
constexpr far_ptr far_null = 0;
constexpr char alt_separator = '\\';

// The segment holds the upper bits and the offset the last four, so that any
// position of a block up to the megabyte is reached without a wrap.
inline uint8_t peekb(far_ptr p, uint32_t pos) {
    const uint32_t at = p + pos;
    uint8_t b;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(b)
                 : "r"(static_cast<uint16_t>(at >> 4)), "r"(at & 15u)
                 : "memory");
    return b;
}

inline void pokeb(far_ptr p, uint32_t pos, uint8_t b) {
    const uint32_t at = p + pos;
    asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)"
                 :
                 : "r"(static_cast<uint16_t>(at >> 4)), "r"(at & 15u), "q"(b)
                 : "memory");
}

inline uint8_t inportb(uint16_t port) {
    uint8_t value;
    asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

inline void outportb(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port));
}

// Raw processor loops: each pass costs the same few cycles all through a run.
inline void loop_pass() { asm volatile(""); }
inline void probe_pass() { asm volatile(""); }
inline void wait_pass() { asm volatile(""); }
[[gnu::always_inline]] inline void empty_loop(int16_t count) {
    for (int16_t k = 0; k < count; k = static_cast<int16_t>(k + 1)) loop_pass();
}

}  // namespace pc
