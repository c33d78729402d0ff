// The emulated PC: the vectors and the interrupt flag live on the timeline,
// which enters the user timer hook at its ticks.
#include "pc.h"
#include "timeline.h"

namespace pc {

routine getvect(uint8_t number) { return timeline::get_vector(number); }
void setvect(uint8_t number, routine r) { timeline::set_vector(number, r); }
void disable() { timeline::disable(); }
void enable() { timeline::enable(); }

}  // namespace pc
