// MS-DOS: what the service files share of real mode: the program's segment,
// bytes below the megabyte, the BIOS data area and DOS's function numbers.
#pragma once

#include <stdint.h>

#include "pc_target.h"

namespace dos {

// DOS's services used here: int 21h with the function number in AH.
enum function : uint8_t {
    set_vector = 0x25,
    get_vector = 0x35,
    open_file = 0x3d,
    close_file = 0x3e,
    read_file = 0x3f,
    write_file = 0x40,
    seek_file = 0x42,
    allocate = 0x48,
    exit_process = 0x4c,
};

// AX for a call: the function in AH, its sub-function or argument in AL.
constexpr uint16_t ax_of(function f, uint8_t al = 0) { return static_cast<uint16_t>(f << 8 | al); }

// The BIOS data area, segment 0040h: the timer interrupt counts its ticks in
// the double word at 006Ch.
constexpr uint16_t bios_data_segment = 0x40;
constexpr uint16_t bios_tick_count = 0x6c;

// The helpers are static: a function local to its file takes its arguments
// in registers, where one shared between files takes them on the stack.

// The program's own segment: near pointers are offsets in it.
static inline uint16_t own_segment() {
    uint16_t s;
    asm volatile("movw %%ds, %0" : "=r"(s));
    return s;
}

static inline uint16_t near_offset(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

static inline uint8_t far_byte(uint16_t segment, uint16_t offset) {
    return pc::peekb(static_cast<uint32_t>(segment) << 4, offset);
}

static inline uint16_t far_word(uint16_t segment, uint16_t offset) {
    return static_cast<uint16_t>(far_byte(segment, offset) | far_byte(segment, static_cast<uint16_t>(offset + 1)) << 8);
}

// The BIOS tick count, in one read that a tick cannot split.
static inline uint32_t bios_ticks() {
    uint32_t ticks;
    asm volatile("movw %w1, %%fs\n\tmovl %%fs:%c2, %0"
                 : "=r"(ticks)
                 : "r"(bios_data_segment), "i"(bios_tick_count)
                 : "memory");
    return ticks;
}

}  // namespace dos
