// The platform interface over one in-memory file and a counted memory block.
// pc::exit goes back to the target with longjmp instead of ending the process.
#include "fuzz_pc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pc.h"

namespace fuzz_pc {

state now;
jmp_buf* way_out = nullptr;

namespace {
constexpr int16_t the_handle = 5;
uint64_t position = 0;
void bios_routine() {}
pc::routine hook = bios_routine;
uint64_t next_tick = 0;
uint64_t next_key = 0;

void tick() {
    ++now.ticks;
    if (now.time.tick_limit && now.ticks > now.time.tick_limit) {
        fprintf(stderr, "fuzz_pc: the run goes on past %llu ticks\n", static_cast<unsigned long long>(now.time.tick_limit));
        abort();
    }
    if (now.ticks >= next_key) {
        ++now.keys_waiting;
        next_key += now.time.key_every;
    }
    if (!now.interrupts_on) {
        now.tick_held = true;
        return;
    }
    hook();
}

}  // namespace

void advance(uint64_t length) {
    const uint64_t end = now.now + length;
    while (next_tick <= end) {
        now.now = next_tick;
        next_tick += now.time.tick_length;
        tick();
    }
    now.now = end;
}

void reset(const file& source, uint32_t free_memory, const clock& time) {
    finish();
    now = state{};
    now.source = source;
    now.free_memory = free_memory;
    now.time = time;
    now.original_hook = bios_routine;
    fuzz_pc::position = 0;
    hook = bios_routine;
    // As on a PC that has run a while: the first tick comes half a period in.
    next_tick = time.tick_length / 2;
    next_key = time.key_at;
}

void (*hook_now())() { return hook; }

void finish() {
    free(now.block);
    now.block = nullptr;
    now.block_size = 0;
}

}  // namespace fuzz_pc

using fuzz_pc::now;

namespace pc {

void startup(int, char*[]) {}
void signal(int, sig_action) {}

void exit(int status) {
    now.exited = true;
    if (status != 0) abort();  // the program ends with status 0 on every path
    longjmp(*fuzz_pc::way_out, 1);
}

void printf(const char* text) { now.output += text; }

uint32_t coreleft() { return now.free_memory; }

far_ptr farmalloc(uint32_t size) {
    // One block per run; a second request would be a fault of the program.
    if (now.block) abort();
    if (size == 0 || size > now.free_memory) return far_null;
    // Not zeroed: the program must not rely on the block's first content.
    auto* p = static_cast<uint8_t*>(malloc(size));
    if (!p) return far_null;
    memset(p, 0xa5, size);
    now.block = p;
    now.block_size = size;
    return p;
}

int16_t open(const char* path) {
    now.opened = path;
    if (!now.source.exists) return -1;
    if (now.open_handles != 0) abort();
    ++now.open_handles;
    fuzz_pc::position = 0;
    return fuzz_pc::the_handle;
}

void lseek(int16_t handle, uint32_t offset) {
    if (handle != fuzz_pc::the_handle || now.open_handles != 1) abort();
    fuzz_pc::position = offset;
}

int16_t read(int16_t handle, far_ptr buf, uint32_t pos, uint16_t count) {
    if (handle != fuzz_pc::the_handle || now.open_handles != 1) abort();
    if (buf != now.block) abort();
    ++now.reads;
    if (now.reads == now.source.fail_read) return -1;
    const uint64_t size = now.source.prefix + now.source.size;
    uint64_t n = fuzz_pc::position < size ? size - fuzz_pc::position : 0;
    if (n > count) n = count;
    if (n > now.source.max_read) n = now.source.max_read;
    if (n > 0x7fff) n = 0x7fff;
    // A write past the block is what the sanitizer is here to see: the copy
    // goes to the real block, with no bounds check of our own.
    for (uint64_t done = 0; done < n;) {
        const uint64_t at = fuzz_pc::position + done;
        uint64_t part;
        if (at < now.source.prefix) {
            part = now.source.prefix - at < n - done ? now.source.prefix - at : n - done;
            memset(buf + pos + done, 0, part);
        } else {
            part = n - done;
            memcpy(buf + pos + done, now.source.data + (at - now.source.prefix), part);
        }
        done += part;
    }
    fuzz_pc::position += n;
    return static_cast<int16_t>(n);
}

void close(int16_t handle) {
    if (handle != fuzz_pc::the_handle || now.open_handles != 1) abort();
    --now.open_handles;
}

void pass(uint32_t length) { fuzz_pc::advance(length); }

routine getvect(uint8_t number) { return number == 0x1c ? fuzz_pc::hook : nullptr; }
void setvect(uint8_t number, routine r) {
    // Only the user timer hook is ever changed, and only with interrupts off.
    if (number != 0x1c || now.interrupts_on || !r) abort();
    fuzz_pc::hook = r;
}
void disable() { now.interrupts_on = false; }
void enable() {
    now.interrupts_on = true;
    if (now.tick_held) {
        now.tick_held = false;
        fuzz_pc::hook();
    }
}

int16_t kbhit() { return now.keys_waiting > 0 ? 1 : 0; }
int16_t getch() {
    if (now.keys_waiting == 0) abort();  // the program reads only a key that waits
    --now.keys_waiting;
    return 'k';
}

uint8_t inportb(uint16_t port) { return port == 0x61 ? now.port61 : 0xff; }
void outportb(uint16_t port, uint8_t value) {
    if (port != 0x61) return;
    now.port61 = value;
    if (value & 0x02) ++now.speaker_on_writes;
}
void nosound() { outportb(0x61, static_cast<uint8_t>(inportb(0x61) & 0xfc)); }
void delay(uint16_t ms) { fuzz_pc::advance(static_cast<uint64_t>(ms) * now.time.ms_length + 2); }

}  // namespace pc
