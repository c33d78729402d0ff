// The part the rendered outputs share: the speaker follows bit 1 of the
// written port value, and one renderer turns its changes into PCM for every
// rendered output, so that two of them cost no more rendering than one.
#pragma once

#include <stdint.h>

#include <vector>

namespace speaker {

class pcm_feed {
public:
    // The one feed, made by the first output that asks and freed by the last.
    static pcm_feed* acquire();
    void release();

    void access(uint64_t t_ns, char kind, uint8_t value);
    // The samples that became final up to t_ns. Outputs advanced to the same
    // t_ns one after the other all get the same samples.
    const std::vector<float>& advance(uint64_t t_ns);
    // The rest, ending at rest, for an output completed at t_ns.
    const std::vector<float>& finish(uint64_t t_ns);

private:
    pcm_feed();
    ~pcm_feed();
    struct state;
    state* s_;
};

}  // namespace speaker
