/*
 * Holds the search's kernels to exact results at two levels. The first test gives the best and the
 * portable build the same random inputs and asks for identical floats, with layout_fixture making
 * the band tables that distances works from. The second runs the whole encoder on a synthetic
 * sound and compares digests of its bits with recorded ones, so it also notices a change that both
 * builds share.
 */
#include "mel_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encode.h"
#include "methods/superseded.h"

namespace {

using tool::mel::band_group;
using tool::mel::kernels;

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    // Compares representations, not values: 0.0 and -0.0 differ, while NaNs of one pattern match.
    // The sizes are compared first so that memcmp never reads past the shorter vector.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Groups of four bands over nb bins with runs of the given lengths (in
// fours), weights and DCT rows of the sizes the search uses.
struct layout_fixture {
    std::vector<band_group> groups;
    std::vector<float> weights, dct;
    int power_len = 0, bands = 0;

    layout_fixture(const std::vector<int>& fours, int last_real, int nb, std::mt19937& rng) {
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (size_t g = 0; g < fours.size(); ++g) {
            band_group bg{};
            bg.fours = fours[g];
            bg.real = g + 1 == fours.size() ? last_real : 4;
            // The offset is taken before this group's weights are appended: runs of 1, 2 and 5
            // fours start at 0, 16 and 48.
            bg.at = int(weights.size());
            for (int q = 0; q < 4; ++q) {
                bg.bin[q] = std::max(0, std::min(nb - 1, int(g) * 8 + q * 3));
                // A power row must reach the end of the furthest run: a single group of one four
                // starts its last band at bin 9, so it needs 13 powers.
                power_len = std::max(power_len, bg.bin[q] + 4 * bg.fours);
            }
            for (int k = 0; k < 16 * bg.fours; ++k) weights.push_back(u(rng));
            bands += bg.real;
            groups.push_back(bg);
        }
        // Only real bands get a row: three groups with 2 real bands in the last make 10 rows, not
        // 12. Columns past the first 13 stay zero.
        dct.assign(size_t(bands) * tool::mel::padded_cepstra, 0.0f);
        for (int b = 0; b < bands; ++b)
            for (int c = 0; c < 13; ++c) dct[size_t(b) * tool::mel::padded_cepstra + size_t(c)] = u(rng) - 0.5f;
    }
    // The pointers lead into the fixture's own vectors, so it must outlive the layout and stay
    // unchanged meanwhile.
    tool::mel::band_layout layout() const { return {groups.data(), groups.size(), weights.data(), dct.data()}; }
};

TEST(MelKernels, TheWideBuildWorksEveryValueAsThePortableOne) {
    const kernels &wide = tool::mel::best_kernels(), &portable = tool::mel::portable_kernels();
    if (&wide == &portable) GTEST_SKIP() << "this processor has no wider vectors";
    std::mt19937 rng(7);
    std::normal_distribution<float> n(0.0f, 20.0f);
    auto noise = [&](size_t len) {
        std::vector<float> v(len);
        for (float& x : v) x = n(rng);
        return v;
    };
    // Bins not a multiple of eight, one frame to six (odd and even),
    // odd numbers of groups, a last group of fewer than four bands.
    for (size_t nb : {size_t(1), size_t(7), size_t(13), size_t(142), size_t(176)})
        for (float d0 : {0.0f, 2.0f, -2.0f})
            for (float d1 : {0.0f, -2.0f}) {
                SCOPED_TRACE("nb " + std::to_string(nb) + " d " + std::to_string(d0) + " " + std::to_string(d1));
                const auto re = noise(nb), im = noise(nb), r0 = noise(nb), i0 = noise(nb), r1 = noise(nb),
                           i1 = noise(nb);
                std::vector<float> a(nb), b(nb);
                wide.trial_power(nb, re.data(), im.data(), d0, r0.data(), i0.data(), d1, r1.data(), i1.data(),
                                 a.data());
                portable.trial_power(nb, re.data(), im.data(), d0, r0.data(), i0.data(), d1, r1.data(), i1.data(),
                                     b.data());
                EXPECT_TRUE(same_bits(a, b));
                // add_row updates its last two arrays in place, so each build gets its own copies.
                // The added half gives factors of 0.5, 2.5 and -1.5, so the row counts even where
                // d0 is zero.
                auto re1 = re, im1 = im, re2 = re, im2 = im;
                wide.add_row(nb, d0 + 0.5f, r0.data(), i0.data(), re1.data(), im1.data());
                portable.add_row(nb, d0 + 0.5f, r0.data(), i0.data(), re2.data(), im2.data());
                EXPECT_TRUE(same_bits(re1, re2) && same_bits(im1, im2));
            }
    struct shape {
        std::vector<int> fours;
        int last_real;
    };
    for (const shape& sh : {shape{{1}, 4}, shape{{1, 2, 5}, 2}, shape{{1, 1, 2, 2, 2, 2, 3, 3, 4, 5}, 4},
                            shape{{1, 1, 1, 2, 2, 2, 3, 4, 4, 5, 6}, 1}})
        for (int count = 1; count <= 6; ++count) {
            SCOPED_TRACE(std::to_string(sh.fours.size()) + " groups, " + std::to_string(count) + " frames");
            layout_fixture fx(sh.fours, sh.last_real, 176, rng);
            std::vector<std::vector<float>> power, want;
            std::vector<const float*> pp, wp;
            for (int f = 0; f < count; ++f) {
                auto p = noise(size_t(fx.power_len));
                for (float& x : p) x = x * x;  // powers are never negative
                power.push_back(p);
                auto w = noise(sh.fours.size() * 4);
                for (float& x : w) x *= 0.1f;
                want.push_back(w);
            }
            for (int f = 0; f < count; ++f) pp.push_back(power[size_t(f)].data()), wp.push_back(want[size_t(f)].data());
            std::vector<float> da(size_t(count) * sh.fours.size() * 4 + 8), db = da;
            std::vector<float> oa(static_cast<size_t>(count)), ob = oa;
            wide.distances(fx.layout(), count, wp.data(), 1e-3f, pp.data(), da.data(), oa.data());
            portable.distances(fx.layout(), count, wp.data(), 1e-3f, pp.data(), db.data(), ob.data());
            EXPECT_TRUE(same_bits(oa, ob));
            // Equal bits alone would also pass if both builds gave zero or the same NaN.
            EXPECT_TRUE(std::isfinite(oa[0]) && oa[0] > 0);
        }
}

// FNV-1a of the bits.
uint64_t digest(const std::vector<uint8_t>& bits) {
    uint64_t h = 1469598103934665603ull;
    // The multiplier is odd, so each step is reversible modulo 2^64: two sequences of one length
    // that differ in a single element always get different digests.
    for (uint8_t b : bits) h = (h ^ b) * 1099511628211ull;
    return h;
}

TEST(MelKernels, TheBitsAreThoseOfTheEncoderBeforeItsKernelsWereRebuilt) {
    // Recorded from the encoder whose search ran each pass after the other
    // with its four-float loops, and whose shaped tried each of its runs
    // whole: records made then (single moves, the default then) must come
    // out the same.
    struct row {
        double rate;
        // These digests hold only for the exact sound, length and arguments used below.
        uint64_t mel, shaped;
    };
    // The highest partial, 2450 Hz, lies under half of the lowest rate, 4000 Hz, so it fits at
    // each rate. The swell fades to nothing near 0.24 s and 0.56 s, so faint stretches are covered
    // too.
    auto sound = [](double t) {
        return (0.5 + 0.5 * std::sin(2 * M_PI * 3.1 * t)) *
               (std::sin(2 * M_PI * (210 + 60 * std::sin(5 * t)) * t) + 0.5 * std::sin(2 * M_PI * 730 * t) +
                0.3 * std::sin(2 * M_PI * 2450 * t));
    };
    for (const row& r : {row{8000, 0x52d1bd0de3765b78ull, 0xbf8bc497897ec018ull},
                         row{22050, 0x5fb2fd84a9d164ffull, 0xcb18fa62114fcb62ull},
                         row{48000, 0x4975eb3fe00dc31cull, 0xf7e6b9a292289944ull}}) {
        SCOPED_TRACE(r.rate);
        const size_t n = size_t(0.6 * r.rate);
        std::vector<float> x(n), wide(2 * n);
        for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(sound(double(i) / r.rate));
        for (size_t i = 0; i < 2 * n; ++i) wide[i] = static_cast<float>(sound(double(i) / (2 * r.rate)));
        EXPECT_EQ(digest(bench::one_bit(x, bench::method::shaped, r.rate)), r.shaped);
        // One digest serves both thread counts, so a result that depended on how the passes are
        // shared out would fail here.
        for (unsigned jobs : {1u, 4u}) {
            const auto bits = bench::one_bit(x, bench::method::mel, r.rate, wide, tool::work{jobs, nullptr},
                                            tool::preparation::none, 2);
            EXPECT_EQ(digest(bits), r.mel) << std::hex << digest(bits) << " with " << jobs << " threads";
        }
    }
}

}  // namespace
