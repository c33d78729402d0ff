// The ideal playback of a record: bit k of a repetition at k bit lengths (of
// the header's rate, or of the run module's slowest for a rate it cannot
// play), the level held through each pause, the speaker switched off at the
// end; rendered by the speaker's own renderer.
#pragma once

#include <stdint.h>

#include <functional>
#include <span>

#include "record.h"
#include "speaker_render.h"

namespace tool {

struct render_settings {
    bool once = false;  // one repetition, without its pause
    render::options speaker;
};

struct render_plan {
    bit_speed speed;           // what the run module plays the header's rate at
    uint64_t bits = 0;         // per repetition
    uint64_t repetitions = 0;  // 0 when nothing plays
    uint64_t pause_ns = 0;
    uint64_t end_ns = 0;  // when the speaker is switched off
};

render_plan plan_render(const header_fields& h, size_t loaded_length, const render_settings& s);

// Hands the samples (render::sample_rate a second) to sink, in pieces.
void render_record(std::span<const uint8_t> record, const render_settings& s,
                   const std::function<void(std::span<const float>)>& sink);

}  // namespace tool
