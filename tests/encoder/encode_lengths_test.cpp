// Sounds of every length come through the gate and the cleaning whole: the
// lengths around their frames, and around the blocks the cleaning reads and
// drops, at a few rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "noise_clean.h"
#include "pause_gate.h"

namespace {

// The sizes the cleaning and the gate work in (noise_clean.cpp,
// pause_gate.cpp): the cleaning's frames of at least 20 ms, a power of two
// samples, every quarter frame; its reads of 2^15 samples, and the samples
// it has done with dropped once 2^16 have gathered; the gate's hops of 10 ms.
size_t clean_frame(double rate) {
    size_t size = 16;
    while (double(size) < rate * 0.02) size <<= 1;
    return size;
}
constexpr size_t read_block = size_t(1) << 15, drop_block = size_t(1) << 16;
size_t gate_hop(double rate) { return size_t(std::lround(rate * 0.01)); }

// n samples at rate: a word of a buzz over noise 40 dB under it, in the
// middle 4%, and pauses holding the noise around it, so that the cleaning
// has a floor to take down (at 250000/s from a quarter of a second on).
std::vector<float> words(size_t n, double rate, unsigned seed = 7) {
    std::mt19937 g(seed);
    std::normal_distribution<double> noise(0, 0.003);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        const double at = double(i) / double(n), t = double(i) / rate;
        double v = noise(g);
        if (at >= 0.48 && at < 0.52) v += 0.4 * std::sin(2 * M_PI * 130 * t) * (1 + std::sin(2 * M_PI * 900 * t));
        x[i] = static_cast<float>(v);
    }
    return x;
}

bool all_finite(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float s) { return std::isfinite(s); });
}

// Where the drops fall: the frames start on whole hops, and the read samples
// are dropped at the first start past 2^16, and (with `both`) at the first
// 2^16 past that, at the sound's rate (hop) and at twice it (2 hop). The
// sound's end a sample either side of a frame's start there, and in the
// middle of its hop.
std::set<size_t> long_lengths(double rate, bool both) {
    const size_t hop = clean_frame(rate) / 4;
    std::set<size_t> n;
    for (size_t wide : {size_t(1), size_t(2)}) {  // the sound, or the sound at twice the rate
        const size_t h = hop * wide;
        for (size_t drop : {drop_block + h, 2 * (drop_block + h)}) {
            if (drop > drop_block + h && !both) break;
            for (size_t end : {drop - h, drop - h + 1, drop - h / 2, drop - 1, drop, drop + 1}) n.insert(end / wide);
        }
    }
    for (size_t end : {read_block - 1, read_block, read_block + 1, drop_block}) n.insert(end);
    return n;
}

// Shorter than a frame of either, and around the gate's hops and frames.
std::set<size_t> short_lengths(double rate) {
    const size_t size = clean_frame(rate), hop = size / 4, g = gate_hop(rate);
    return {1, 2, hop - 1, hop, size - 1, size, size + 1, 2 * g - 1, 2 * g, 2 * g + 1, 50 * g - 1, 50 * g + 1};
}

const double rates[] = {8000, 11025, 22050, 250000};

TEST(EncodeLengths, EveryLengthAroundTheFramesAndBlocksIsPreparedWhole) {
    for (double rate : rates) {
        std::set<size_t> lengths = long_lengths(rate, false);
        const std::set<size_t> shorter = short_lengths(rate);
        lengths.insert(shorter.begin(), shorter.end());
        for (size_t n : lengths) {
            SCOPED_TRACE(testing::Message() << n << " samples at " << rate << "/s");
            const std::vector<float> x = words(n, rate);
            const tool::prepared_sound p = tool::prepare_recording(x, rate);
            ASSERT_EQ(p.x.size(), n);
            EXPECT_TRUE(all_finite(p.x));
            for (const tool::sound_span& s : p.spans) EXPECT_TRUE(s.begin < s.end && s.end <= n);
            // From a quarter of a second on, the pauses hold a floor to clean:
            // the cleaning's drops are what the long ones are for.
            if (double(n) / rate >= 0.25) {
                EXPECT_TRUE(p.clean);
            }
            const std::vector<float> w = p.wide(words(2 * n, 2 * rate, 8));
            ASSERT_EQ(w.size(), 2 * n);
            EXPECT_TRUE(all_finite(w));
        }
    }
}

// A sample's frames reach a frame's length either side of it: the cleaned
// sound up to there is the same whatever follows, so samples dropped too
// early or too late, or read from the wrong place, show as a difference.
TEST(EncodeLengths, TheCleaningOfASampleDoesNotDependOnWhereTheSoundEnds) {
    for (double rate : {8000.0, 22050.0}) {
        const std::set<size_t> sweep = long_lengths(rate, true);
        const std::vector<size_t> lengths(sweep.begin(), sweep.end());
        const size_t longest = lengths.back();
        const std::vector<float> x = words(longest, rate);
        const std::vector<tool::sound_span> spans = tool::speech_spans(x, rate);
        const tool::noise_cleaner clean(x, rate, spans);
        ASSERT_TRUE(clean.on());
        for (size_t times : {size_t(1), size_t(2)}) {
            const size_t reach = clean_frame(rate) * times;
            std::vector<float> whole(times * longest);
            for (size_t i = 0; i < whole.size(); ++i) whole[i] = x[i / times];
            std::vector<float> all = whole;
            clean.apply(all, times);
            ASSERT_EQ(all.size(), whole.size());
            for (size_t n : lengths) {
                SCOPED_TRACE(testing::Message() << times * n << " samples at " << times << " x " << rate << "/s");
                std::vector<float> part(whole.begin(), whole.begin() + std::ptrdiff_t(times * n));
                clean.apply(part, times);
                ASSERT_EQ(part.size(), times * n);
                EXPECT_TRUE(std::equal(part.begin(), part.end() - std::ptrdiff_t(reach), all.begin()));
            }
        }
    }
}

}  // namespace
