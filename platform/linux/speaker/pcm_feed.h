// The part the rendered outputs share: the speaker follows bit 1 of the
// written port value, and the renderer turns its changes into PCM.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "speaker_render.h"

namespace speaker {

// REZU_SPEAKER_TONE=small gives the band of a small cone and cabinet.
inline render::options tone_setting() {
    render::options opt;
    const char* tone = getenv("REZU_SPEAKER_TONE");
    opt.small_speaker = tone && strcmp(tone, "small") == 0;
    return opt;
}

struct pcm_feed {
    render::speaker_renderer renderer{tone_setting()};
    std::vector<float> pcm;
    bool high = false;

    void access(uint64_t t_ns, char kind, uint8_t value) {
        if (kind != 'W') return;
        const bool h = (value & 0x02) != 0;
        if (h == high) return;  // a repeated level changes nothing
        high = h;
        renderer.change(t_ns, h);
    }
    // What became final up to t_ns, in pcm (emptied first).
    void advance(uint64_t t_ns) {
        pcm.clear();
        renderer.render_until(t_ns, pcm);
    }
    void finish(uint64_t t_ns) {
        pcm.clear();
        renderer.finish(t_ns, pcm);
    }
};

}  // namespace speaker
