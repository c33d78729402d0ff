// The platform interface over one in-memory file and a counted memory block.
// pc::exit goes back to the target with longjmp instead of ending the process.
#include "fuzz_pc.h"

#include <stdlib.h>
#include <string.h>

#include "pc.h"

namespace fuzz_pc {

state now;
jmp_buf* way_out = nullptr;

namespace {
constexpr int16_t the_handle = 5;
uint64_t position = 0;
uint8_t port61 = 0x30;
void no_routine() {}
pc::routine hook = no_routine;
}  // namespace

void reset(const file& source, uint32_t free_memory) {
    finish();
    now = state{};
    now.source = source;
    now.free_memory = free_memory;
    fuzz_pc::position = 0;
    port61 = 0x30;
    hook = no_routine;
}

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

routine getvect(uint8_t) { return fuzz_pc::hook; }
void setvect(uint8_t, routine r) { fuzz_pc::hook = r; }
void disable() {}
void enable() {}

int16_t kbhit() { return 0; }
int16_t getch() { return -1; }

uint8_t inportb(uint16_t port) { return port == 0x61 ? fuzz_pc::port61 : 0xff; }
void outportb(uint16_t port, uint8_t value) {
    if (port == 0x61) fuzz_pc::port61 = value;
}
void nosound() { outportb(0x61, static_cast<uint8_t>(inportb(0x61) & 0xfc)); }
void delay(uint16_t) {}

}  // namespace pc
