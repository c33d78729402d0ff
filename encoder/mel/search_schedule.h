// The schedule of mel's search: its passes over the bits side by side on
// threads, and the frames made just ahead of the first. It knows the search
// only by the shape below and the two steps it orders; see mel_objective.h
// for how the parts fit.
//
// A pass tries bit i only when the pass before has finished with every bit
// that shares a frame with the bits the try reaches, and touches
// nothing that the pass before has still to try. So every try sees what it
// would see if the passes ran one after the other, and the bits are the
// same for any number of threads. A thread with more than one pass steps
// them together, each a fixed lag behind. The first pass may run up to a
// ring of frames ahead of the last, so a pass held up for a moment (by
// harder bits, or by the machine) holds up no other.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>

namespace tool {

class progress;

namespace mel {

// Counted on a meter: a bit through one pass (about forty of shaped's
// samples).
constexpr uint64_t units_per_bit_pass = 40;

// Where the search's steps reach.
struct search_shape {
    long n;       // bits in all, as `made` counts them
    long bits;    // bits each pass tries, from the first: those in some frame
    long frames;  // frames, frame f holding bits f hop .. f hop + win - 1
    long win, hop;
    // Frames held at once: frame f takes the room of f - ring. The first
    // pass's thread makes up to 64 frames ahead of it, and a pass wakes the
    // next only every 256 bits, so the ring holds those as well as the
    // frames from the first pass to the last: 80 + passes (256 + 2 win) /
    // hop frames are enough.
    long ring;
    int passes;
    // A try at bit i reads and writes bits i .. i + reach - 1 and their frames.
    long reach = 2;
};

// One thread's hold on the search: what the schedule calls, in its order.
class search_steps {
public:
    virtual ~search_steps() = default;
    // Frame f from the bits as they stand (the first guess's).
    virtual void make_frame(long f) = 0;
    // One pass's try at bit i.
    virtual void try_bit(long i) = 0;
};

// Every pass's try at every bit, and every frame made, on up to `jobs`
// threads; each thread calls steps() for its own. made, if given, counts
// the bits of the first guess that another thread has written so far: none
// is read before it is counted. Counts units_per_bit_pass on meter for each
// bit a pass has done. The first exception is thrown once every thread has
// stopped.
void run_search(const search_shape& shape, unsigned jobs, const std::atomic<size_t>* made, progress* meter,
                const std::function<std::unique_ptr<search_steps>()>& steps);

// Waits until `made` (if given) counts n bits; what it counts then.
size_t wait_for_bits(const std::atomic<size_t>* made, size_t n);

}  // namespace mel
}  // namespace tool
