// The part the rendered outputs share: the speaker follows bit 1 of the
// written port value, and one renderer turns its changes into PCM for every
// rendered output, so that two of them cost no more rendering than one.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "speaker_render.h"

namespace speaker {

class pcm_feed {
public:
    pcm_feed();
    pcm_feed(const pcm_feed&) = delete;
    pcm_feed& operator=(const pcm_feed&) = delete;

    void access(uint64_t t_ns, char kind, uint8_t value);
    // The samples that became final up to t_ns. Outputs advanced to the same
    // t_ns one after the other all get the same samples.
    const std::vector<float>& advance(uint64_t t_ns);
    // The rest, ending at rest, for an output completed at t_ns.
    const std::vector<float>& finish(uint64_t t_ns);

private:
    render::speaker_renderer renderer_;
    std::vector<float> pcm_;
    bool high_ = false;
    bool done_ = false;
    bool have_ = false;  // pcm_ holds what became final up to at_ns_
    uint64_t at_ns_ = 0;
};

// The one feed of a run: made for the first rendered output that asks, kept
// by the dispatcher until every output is closed.
class shared_feed {
public:
    // Null when there is no memory for it.
    pcm_feed* get();
    void reset() { feed_.reset(); }

private:
    std::unique_ptr<pcm_feed> feed_;
};

}  // namespace speaker
