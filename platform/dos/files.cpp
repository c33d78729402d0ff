// MS-DOS: the voice file, read-only through DOS's handles.
#include "pc.h"
#include "real_mode.h"

using namespace dos;

namespace {

// AL of open: read-only access; AL of seek: from the start of the file.
constexpr uint8_t read_only = 0;
constexpr uint8_t from_start = 0;

}  // namespace

namespace pc {

int16_t open(const char* path) {
    uint16_t ax = ax_of(open_file, read_only);
    uint8_t failed;
    asm volatile("int $0x21\n\tsetc %1" : "+a"(ax), "=q"(failed) : "d"(near_offset(path)) : "cc", "memory");
    return failed ? static_cast<int16_t>(-1) : static_cast<int16_t>(ax & 0x7fff);
}

void lseek(int16_t handle, uint32_t offset) {
    uint16_t ax = ax_of(seek_file, from_start);
    asm volatile("int $0x21"
                 : "+a"(ax)
                 : "b"(static_cast<uint16_t>(handle)), "c"(static_cast<uint16_t>(offset >> 16)),
                   "d"(static_cast<uint16_t>(offset & 0xffff))
                 : "cc", "memory");
}

// The destination is given to DOS as a segment and an offset below 16, so a
// read of up to 64 KB - 16 never wraps within its segment.
int16_t read(int16_t handle, far_ptr buf, uint32_t pos, uint16_t count) {
    const uint32_t at = buf + pos;
    uint16_t ax = ax_of(read_file);
    uint8_t failed;
    asm volatile("pushw %%ds\n\tmovw %w[segment], %%ds\n\tint $0x21\n\tpopw %%ds\n\tsetc %[failed]"
                 : "+a"(ax), [failed] "=q"(failed)
                 : "b"(static_cast<uint16_t>(handle)), "c"(count), "d"(static_cast<uint16_t>(at & 15u)),
                   [segment] "S"(static_cast<uint16_t>(at >> 4))
                 : "cc", "memory");
    return failed ? static_cast<int16_t>(-1) : static_cast<int16_t>(ax);
}

void close(int16_t handle) {
    uint16_t ax = ax_of(close_file);
    asm volatile("int $0x21" : "+a"(ax) : "b"(static_cast<uint16_t>(handle)) : "cc", "memory");
}

}  // namespace pc
