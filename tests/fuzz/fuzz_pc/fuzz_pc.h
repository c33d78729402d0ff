// Controls of the fuzz platform: the one file it serves, the free memory it
// reports, and the way back into the target when the program ends.
#pragma once

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

namespace fuzz_pc {

struct file {
    bool exists = true;
    // The file is `prefix` bytes that are never looked at, then `data`.
    uint32_t prefix = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Largest count one read returns (a pipe or a device returns less than asked).
    uint16_t max_read = 0xffff;
    // The read with this number (from 1) fails with -1; 0 for never.
    int fail_read = 0;
};

// Virtual time: a tick every tick_length units; loop passes take 2 units,
// probe passes 4; a millisecond of delay is ms_length units. A key comes at
// tick key_at and again every key_every ticks after it.
struct clock {
    uint64_t tick_length = 40000;
    uint64_t ms_length = 80000;
    uint64_t key_at = 0;
    uint64_t key_every = 20;
    // The run has hung once this many ticks have passed.
    uint64_t tick_limit = 0;
};

struct state {
    file source;
    clock time;
    uint32_t free_memory = 0;
    // The opened path, the text the program printed, the block it was given.
    std::string opened;
    std::string output;
    uint8_t* block = nullptr;
    uint32_t block_size = 0;
    int open_handles = 0;
    int reads = 0;
    bool exited = false;
    // The virtual clock and what happened on it.
    uint64_t now = 0;
    uint64_t ticks = 0;
    bool interrupts_on = true;
    bool tick_held = false;
    int keys_waiting = 0;
    uint8_t port61 = 0x30;
    uint64_t speaker_on_writes = 0;
    void (*original_hook)() = nullptr;
};

extern state now;
extern jmp_buf* way_out;

// Starts a run: a fresh state; the module-wide variables of the core back to zero.
void reset(const file& source, uint32_t free_memory, const clock& time = clock{});
// Lets virtual time pass; the ticks that fall into it are delivered.
void advance(uint64_t length);
// The routine on the user timer hook now.
void (*hook_now())();
// Frees what the run took.
void finish();

}  // namespace fuzz_pc
