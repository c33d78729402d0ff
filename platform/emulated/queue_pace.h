// How the timeline's pace follows an audio queue that plays on a clock of its
// own (a sound card, a browser's audio clock): the queue's level just after
// it starts is its aim, and a queue that slowly empties means the device
// plays faster than the real clock runs. Shared by every host with a device.
#pragma once

#include <stdint.h>

namespace emulated_pc {

class queue_pace {
public:
    // The queue started (again, after running dry): its aim is learnt anew.
    void restart() { aim_count_ = 0; }

    // The pace error for the timeline, from the queue's level now: 0 while the
    // aim is learnt over the first rests, then the recent level less the aim.
    int64_t error(double level_ns) {
        if (aim_count_ < aim_rests) {
            aim_ns_ = aim_count_ == 0 ? level_ns : aim_ns_ + (level_ns - aim_ns_) / (aim_count_ + 1);
            level_ns_ = aim_ns_;
            ++aim_count_;
            return 0;
        }
        level_ns_ += (level_ns - level_ns_) / follow_rests;
        return static_cast<int64_t>(level_ns_ - aim_ns_);
    }

    double aim_ns() const { return aim_ns_; }
    double level_ns() const { return level_ns_; }

private:
    // The aim is learnt over this many rests (2 s of timeline), and the level
    // followed with an average over about this many.
    static constexpr int aim_rests = 100;
    static constexpr int follow_rests = 16;
    int aim_count_ = 0;
    double aim_ns_ = 0;
    double level_ns_ = 0;
};

}  // namespace emulated_pc
