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

struct state {
    file source;
    uint32_t free_memory = 0;
    // The opened path, the text the program printed, the block it was given.
    std::string opened;
    std::string output;
    uint8_t* block = nullptr;
    uint32_t block_size = 0;
    int open_handles = 0;
    int reads = 0;
    bool exited = false;
};

extern state now;
extern jmp_buf* way_out;

// Starts a run: a fresh state; the module-wide variables of the core back to zero.
void reset(const file& source, uint32_t free_memory);
// Frees what the run took.
void finish();

}  // namespace fuzz_pc
