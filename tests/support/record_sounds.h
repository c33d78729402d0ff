// Sounds for the record tests and the encoder's: a record of a tone, its
// rendering whole, and the frequency a rendering plays.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "packing.h"
#include "record.h"
#include "render_record.h"

// Rising zero crossings with hysteresis, interpolated between samples.
inline double tone_frequency(const std::vector<float>& s, double rate, size_t skip) {
    double first = -1, last = -1;
    int count = 0;
    bool low = true;
    const float h = 0.02f;
    for (size_t i = skip + 1; i + skip < s.size(); ++i) {
        if (low && s[i] > h) {
            low = false;
            // Where the signal passed 0 before it rose above the band.
            size_t j = i;
            while (j > 0 && s[j - 1] > 0) --j;
            const double t = static_cast<float>(j - 1) + s[j - 1] / (s[j - 1] - s[j]);
            if (first < 0) first = t;
            last = t;
            ++count;
        } else if (!low && s[i] < -h) {
            low = true;
        }
    }
    return (count - 1) / ((last - first) / rate);
}

inline std::vector<uint8_t> tone_record(const std::string& rate, size_t bytes, int reps, int pause) {
    std::vector<uint8_t> bits;
    for (size_t k = 0; k < bytes * 8; ++k) bits.push_back((k % 8) < 4);  // 0x0F
    return tool::make_record(tool::make_header(rate, reps, pause, "NM"), bits);
}

inline std::vector<float> render_all(const std::vector<uint8_t>& rec, bool once) {
    tool::render_settings s;
    s.once = once;
    std::vector<float> out;
    tool::render_record(rec, s, [&](std::span<const float> x) { out.insert(out.end(), x.begin(), x.end()); });
    return out;
}
