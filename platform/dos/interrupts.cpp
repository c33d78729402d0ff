// MS-DOS: the vectors through DOS, the start-up's tick_entry before the program's routine, and the interrupt flag.
#include "pc.h"
#include "real_mode.h"

using namespace dos;

extern "C" {
// The routine that tick_entry calls.
pc::routine tick_target;
void tick_entry();
}

namespace {

// The routine that was on a hook before the program's own, kept as DOS gave
// it; bios_routine stands for it in the program's variables.
uint16_t saved_vector_segment;
uint16_t saved_vector_offset;
void bios_routine() {}

}  // namespace

namespace pc {

routine getvect(uint8_t number) {
    uint16_t ax = ax_of(get_vector, number);
    uint16_t segment;
    uint16_t offset;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %1\n\tpopw %%es"
                 : "+a"(ax), "=r"(segment), "=b"(offset)
                 :
                 : "cc", "memory");
    if (segment == own_segment() && offset == near_offset(reinterpret_cast<const void*>(&tick_entry)))
        return tick_target;
    saved_vector_segment = segment;
    saved_vector_offset = offset;
    return bios_routine;
}

void setvect(uint8_t number, routine r) {
    uint16_t ax = ax_of(set_vector, number);
    if (r == bios_routine) {
        asm volatile("pushw %%ds\n\tmovw %w[segment], %%ds\n\tint $0x21\n\tpopw %%ds"
                     : "+a"(ax)
                     : "d"(saved_vector_offset), [segment] "S"(saved_vector_segment)
                     : "cc", "memory");
        return;
    }
    tick_target = r;
    asm volatile("int $0x21" : "+a"(ax) : "d"(near_offset(reinterpret_cast<const void*>(&tick_entry)))
                 : "cc", "memory");
}

void disable() { asm volatile("cli" : : : "memory"); }
void enable() { asm volatile("sti" : : : "memory"); }

}  // namespace pc
