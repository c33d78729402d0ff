/*
 * Packs one-bit samples eight to a byte and joins header, samples and unplayed tail into a record.
 */
#include "packing.h"

#include "record_format.h"

namespace tool {

std::vector<uint8_t> pack_bits(std::span<const uint8_t> bits) {
    // Rounded up: 9 samples take 2 bytes.
    std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
    // A nonzero value counts as 1; sample 10 sets bit 2 of byte 1.
    for (size_t k = 0; k < bits.size(); ++k)
        if (bits[k]) bytes[k / 8] = static_cast<uint8_t>(bytes[k / 8] | (1u << (k % 8)));
    return bytes;
}

std::vector<uint8_t> make_record(std::span<const uint8_t> header, std::span<const uint8_t> bits) {
    std::vector<uint8_t> rec(header.begin(), header.end());
    const std::vector<uint8_t> packed = pack_bits(bits);
    rec.insert(rec.end(), packed.begin(), packed.end());
    // These zeros fill the tail that played_bytes leaves out, so no real sample is lost there.
    rec.insert(rec.end(), never_played, 0);
    return rec;
}

}  // namespace tool
