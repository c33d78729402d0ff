// The page's pictures, built for the host: where a tone shows in the
// spectrogram, how the envelope follows the sound, and the colours.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pictures.h"

namespace {

constexpr double rate = 48000;

std::vector<float> tone(double hz, size_t n, size_t silent = 0) {
    std::vector<float> x(n, 0.0f);
    for (size_t i = silent; i < n; ++i) x[i] = float(0.5 * std::sin(2 * M_PI * hz * double(i) / rate));
    return x;
}

// The row whose cells are loudest on average, rows counted from the top.
size_t loudest_row(const tool::picture_levels& l, size_t width, size_t height) {
    size_t best = 0;
    double best_sum = -1;
    for (size_t row = 0; row < height; ++row) {
        double sum = 0;
        for (size_t col = 0; col < width; ++col) sum += l.cells[row * width + col];
        if (sum > best_sum) best_sum = sum, best = row;
    }
    return best;
}

TEST(Pictures, ToneShowsInItsRow) {
    // Frequencies well inside a row, so that the row is the tone's own.
    struct { double hz, top_hz; size_t height; } cases[] = {
        {1000, 8000, 85}, {1875, 8000, 85}, {440, 8000, 100}, {6100, 8000, 40}, {9000, 12000, 128},
    };
    const size_t width = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        const tool::picture_levels l = tool::picture_levels_of(tone(c.hz, 48000), rate, width, c.height, c.top_hz);
        ASSERT_EQ(l.cells.size(), width * c.height);
        const size_t want = c.height - 1 - size_t(c.hz / c.top_hz * double(c.height));
        EXPECT_EQ(loudest_row(l, width, c.height), want);
        // Far from the tone the picture is dark.
        const size_t far = want > c.height / 2 ? 0 : c.height - 1;
        for (size_t col = 0; col < width; ++col) EXPECT_LT(l.cells[far * width + col], 0.2f);
    }
}

TEST(Pictures, EnvelopeRisesFromSilenceToTone) {
    const size_t width = 40;
    const tool::picture_levels l = tool::picture_levels_of(tone(1000, 96000, 48000), rate, width, 64, 8000);
    ASSERT_EQ(l.envelope.size(), width);
    for (size_t col = 0; col < width / 2 - 1; ++col) EXPECT_EQ(l.envelope[col], 0.0f) << col;
    for (size_t col = width / 2 + 1; col < width; ++col) EXPECT_GT(l.envelope[col], 0.95f) << col;
    for (size_t col = 1; col < width; ++col) EXPECT_GE(l.envelope[col], l.envelope[col - 1]) << col;
}

TEST(Pictures, EnvelopeIsOfSpeechBand) {
    // A tone above 3400 Hz then one within: only the second counts as loud.
    std::vector<float> x = tone(6000, 96000);
    const std::vector<float> in_band = tone(1000, 48000);
    std::copy(in_band.begin(), in_band.end(), x.begin() + 48000);
    const size_t width = 40;
    const tool::picture_levels l = tool::picture_levels_of(x, rate, width, 64, 8000);
    EXPECT_LT(l.envelope[2], 0.3f);
    EXPECT_GT(l.envelope[width - 3], 0.95f);
}

TEST(Pictures, TooShortOrEmptyIsAllQuiet) {
    for (size_t n : {size_t(0), size_t(1023)}) {
        const tool::picture_levels l = tool::picture_levels_of(tone(1000, n), rate, 8, 4, 8000);
        EXPECT_EQ(l.cells, std::vector<float>(32, 0.0f));
        EXPECT_EQ(l.envelope, std::vector<float>(8, 0.0f));
    }
    // One column: its window at the start, nothing divided by zero.
    const tool::picture_levels one = tool::picture_levels_of(tone(1000, 4096), rate, 1, 16, 8000);
    EXPECT_EQ(one.envelope, std::vector<float>{1.0f});
    EXPECT_TRUE(tool::picture_levels_of(tone(1000, 4096), rate, 0, 16, 8000).cells.empty());
}

TEST(Pictures, ColoursRunQuietToLoud) {
    const std::vector<float> levels = {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f, NAN};
    const std::vector<uint8_t> px = tool::coloured(levels);
    const std::vector<uint8_t> want = {8,   8,   32,  255, 8,   8,   32,  255, 170, 40, 110, 255,
                                       255, 230, 150, 255, 255, 230, 150, 255, 8,   8,  32,  255};
    EXPECT_EQ(px, want);
}

}  // namespace
