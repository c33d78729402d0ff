// One-bit samples chosen by how a listener, or a recogniser, hears them.
#pragma once

#include <stdint.h>

#include <span>
#include <vector>

namespace tool {

// Above this rate the images lie beyond a recogniser's bands and the first
// guess already keeps the words: the bits are left as they are.
constexpr double mel_top_rate = 48000;

// The bits, refined: each is flipped, or a level change moved by one sample,
// when that brings the short-time mel spectrum of what the speaker plays
// nearer the sound's. wide is the sound at
// twice `rate`, whose band above the half rate is what the output's images
// are held to.
std::vector<uint8_t> mel_match(std::span<const float> wide, double rate, std::vector<uint8_t> bits);

}  // namespace tool
