// MS-DOS: the keyboard through the BIOS, which unlike DOS may be called inside the tick routine.
#include "pc.h"

namespace {

// The BIOS keyboard services (int 16h, the function in AH).
constexpr uint8_t read_key = 0x00;
constexpr uint8_t key_status = 0x01;

// A key that int 16h reported as extended: 0 was returned, its scan code comes next.
int16_t pending_scan = -1;

}  // namespace

namespace pc {

int16_t kbhit() {
    if (pending_scan >= 0) return 1;
    uint8_t none;
    asm volatile("movb %[status], %%ah\n\tint $0x16\n\tsetz %0"
                 : "=q"(none)
                 : [status] "i"(key_status)
                 : "eax", "cc", "memory");
    return none ? 0 : 1;
}

int16_t getch() {
    if (pending_scan >= 0) {
        const int16_t scan = pending_scan;
        pending_scan = -1;
        return scan;
    }
    uint16_t ax = static_cast<uint16_t>(read_key << 8);
    asm volatile("int $0x16" : "+a"(ax) : : "cc", "memory");
    const uint8_t ascii = static_cast<uint8_t>(ax & 0xff);
    if (ascii == 0) pending_scan = static_cast<int16_t>(ax >> 8);
    return ascii;
}

}  // namespace pc
