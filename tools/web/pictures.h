// The page's pictures of a rendering: its spectrogram and the loudness of
// speech's band, one column of each a window of the sound.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <span>
#include <vector>

namespace tool {

struct picture_levels {
    // Row by row from the top (top_hz) down, each 0 (45 dB under the 99th
    // percentile of the cells, or quieter) to 1.
    std::vector<float> cells;
    // Each column's level in 300-3400 Hz, 0 (40 dB under the loudest
    // column) to 1.
    std::vector<float> envelope;
};

// Levels of x (at `rate` per second) in width columns and height rows up to
// top_hz; all 0 for a sound shorter than one window.
picture_levels picture_levels_of(std::span<const float> x, double rate, size_t width, size_t height,
                                 double top_hz);

// The cells coloured, RGBA: dark blue through violet and orange to pale
// yellow, quiet to loud.
std::vector<uint8_t> coloured(std::span<const float> cells);

}  // namespace tool
