/*
 * Turns a sound into one bit a sample by whichever method is asked for, along one of three routes.
 * A method the tool still has is handed to tool::one_bit, a searched mel variant to
 * tool::searched_bits with its own goal, and the rest are decided here by plain. The routes are
 * tried in that order, so plain meets just what the first two left. Nothing is kept between calls.
 */
#include "superseded.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "pause_gate.h"

namespace bench {

namespace {

using tool::emphasis;
using tool::sign;

constexpr method_info table[] = {
    {method::mel, "mel",
     "shaped's bits, then each flipped, or each level change moved by a sample, where that brings the "
     "short-time mel spectrum of what the speaker plays, its images above the half rate included, "
     "nearer the sound's (above 48000/s the same as shaped)"},
    {method::mel_lifted, "mellift",
     "melmean over 25 mel bands, about one a critical band, with the higher cepstra, the finer shape of "
     "the spectrum, weighted up as a recogniser's lift weighs them (the tool's default)"},
    {method::mel_means, "melmean",
     "mel, with each of the sound's mel bands first raised or lowered by how far shaped's bits are from "
     "it on average over the loud frames, and loudness weighted a quarter (above 48000/s the same as shaped)"},
    {method::shaped, "shaped", "the tool's shaped"},
    {method::emph2f, "emph2f", "the tool's emph2f"},
    {method::emph2, "emph2", "pre-emphasis 1 - 0.8/z twice at any rate, then the sign"},
    {method::diff2, "diff2", "second difference, then the sign"},
    {method::diff1, "diff1", "first difference, then the sign"},
    {method::clip, "clip", "the sign of the sound (infinite clipping)"},
    {method::sigma_delta1, "sd1", "first-order sigma-delta"},
    {method::sigma_delta2, "sd2", "second-order sigma-delta"},
};

// An empty result sends the method to this file's own routes. The default case makes a newly added
// enumerator count as not offered until it gets a case here.
std::optional<tool::method> tool_method(method m) {
    switch (m) {
        case method::mel_lifted: return tool::method::mel_lifted;
        case method::shaped: return tool::method::shaped;
        case method::emph2f: return tool::method::emph2f;
        default: return std::nullopt;
    }
}

// mel_lifted is searched too but left out, since one_bit passes it to the tool.
bool searched(method m) { return m == method::mel || m == method::mel_means; }

// Input scaled to a peak of one half, so that the loop stays stable.
std::vector<uint8_t> sigma_delta(std::span<const float> in, int order) {
    float peak = 0;
    for (float s : in) peak = std::max(peak, std::fabs(s));
    std::vector<float> x(in.begin(), in.end());
    // A silent or empty sound has a peak of 0 and skips the division.
    if (peak > 0)
        for (float& s : x) s *= 0.5f / peak;
    std::vector<uint8_t> bits(x.size());
    // y is the level last put out, -1 for bit 0. Silence does not hold the level as sign does: at
    // order 1, i1 runs 1, 0, -1, 0, -1, giving bits 1, 1, 0, 1, 0.
    double i1 = 0, i2 = 0, y = -1;
    for (size_t k = 0; k < x.size(); ++k) {
        // The sum of input less output steers the share of ones: a steady 0.5 settles at three
        // ones in four, a mean level of 0.5.
        i1 += x[k] - y;
        double v = i1;
        if (order == 2) {
            // Takes i1 as just updated but y from the sample before, so y may change only after
            // both sums.
            i2 += i1 - y;
            v = i2;
        }
        y = v >= 0 ? 1.0 : -1.0;
        bits[k] = y > 0 ? 1 : 0;
    }
    return bits;
}

// The methods that decide each bit at once, on the sound as prepared.
std::vector<uint8_t> plain(std::span<const float> x, method m) {
    // Lifting the formants above the clipping noise is what keeps speech
    // intelligible; a leak of 0.8 keeps a little of the low band as well,
    // which the plain second difference removes (measured: more words kept).
    constexpr float leak = 0.8f;
    switch (m) {
        case method::emph2: return sign(emphasis(emphasis(x, leak), leak));
        // Samples 0, 1, 3 become 0, 1, 2 and then 0, 1, 1. A steady sound comes to exact zeros, on
        // which sign holds its level.
        case method::diff2: return sign(emphasis(emphasis(x, 1), 1));
        case method::diff1: return sign(emphasis(x, 1));
        case method::clip: return sign(x);
        case method::sigma_delta1: return sigma_delta(x, 1);
        case method::sigma_delta2: return sigma_delta(x, 2);
        default: throw std::logic_error("not a plain method");
    }
}
}  // namespace

std::span<const method_info> methods() { return table; }

std::optional<method> method_by_name(const std::string& name) {
    for (const auto& m : table)
        if (name == m.name) return m.m;
    return std::nullopt;
}

bool offered(method m) { return tool_method(m).has_value(); }

tool::mel_goal goal_of(method m) {
    if (m == method::mel_means) return tool::mel_goal{.band_means = true, .loudness_weight = 0.25};
    if (m == method::mel_lifted) return tool::goal_of(tool::method::mel_lifted);
    return tool::mel_goal{};
}

std::vector<uint8_t> one_bit(std::span<const float> x, method m, double rate, const tool::sound_source& wide,
                             const tool::work& w, tool::preparation p, int effort) {
    if (const auto kept = tool_method(m)) return tool::one_bit(x, *kept, rate, wide, w, p, effort);
    if (searched(m)) return tool::searched_bits(x, rate, wide, w, p, effort, goal_of(m));
    // Only this route prepares the sound itself; the other two pass p on, and preparing earlier
    // would do it twice. The temporary lives until plain returns, so the span into it stays valid.
    if (p == tool::preparation::recording) return plain(tool::prepare_recording(x, rate).x, m);
    return plain(x, m);
}

std::vector<uint8_t> one_bit(std::span<const float> x, method m, double rate, std::span<const float> wide,
                             const tool::work& w, tool::preparation p, int effort) {
    // Above mel_top_rate the search falls back to shaped and never reads wide, so an empty one is
    // accepted there. For mel_lifted the tool's one_bit makes the same check.
    if (searched(m) && rate <= tool::mel_top_rate && wide.empty())
        throw std::invalid_argument("mel needs the sound at twice the rate");
    if (const auto kept = tool_method(m)) return tool::one_bit(x, *kept, rate, wide, w, p, effort);
    if (searched(m)) return tool::searched_bits(x, rate, wide, w, p, effort, goal_of(m));
    // Only plain methods get here; the wrapped source picks the other overload, so this does not
    // call itself.
    return one_bit(x, m, rate, tool::memory_source(wide), w, p, effort);
}

}  // namespace bench
