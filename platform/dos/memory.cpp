// MS-DOS: the voice buffer's memory, in paragraphs from DOS beyond the program's segment.
#include "pc.h"
#include "real_mode.h"

using namespace dos;

namespace {

// A request names paragraphs of 16 bytes, at most FFFFh of them.
constexpr uint16_t paragraphs_most = 0xffff;

}  // namespace

namespace pc {

// The largest free block: a request for all of memory fails and reports it.
uint32_t coreleft() {
    uint16_t ax = ax_of(allocate);
    uint16_t bx = paragraphs_most;
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx) : : "cc", "memory");
    return static_cast<uint32_t>(bx) << 4;
}

far_ptr farmalloc(uint32_t size) {
    const uint32_t paragraphs = (size + 15u) >> 4;
    if (size == 0 || paragraphs > paragraphs_most) return far_null;
    uint16_t ax = ax_of(allocate);
    uint8_t failed;
    asm volatile("int $0x21\n\tsetc %1" : "+a"(ax), "=q"(failed) : "b"(static_cast<uint16_t>(paragraphs))
                 : "cc", "memory");
    return failed ? far_null : static_cast<far_ptr>(ax) << 4;
}

}  // namespace pc
