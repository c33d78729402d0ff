// One-bit samples as a record holds them.
#pragma once

#include <stdint.h>

#include <span>
#include <vector>

namespace tool {

// Eight samples a byte, the earliest in bit 0; the last byte filled with 0.
std::vector<uint8_t> pack_bits(std::span<const uint8_t> bits);

// A whole record: header, the packed samples, and the never_played bytes
// that the run module does not play.
std::vector<uint8_t> make_record(std::span<const uint8_t> header, std::span<const uint8_t> bits);

}  // namespace tool
