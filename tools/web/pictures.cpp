#include "pictures.h"

#include <algorithm>
#include <cmath>

#include "fourier.h"

namespace tool {

namespace {
constexpr size_t window_size = 1024;
// Shown under the loudest: 45 dB of the cells, so that a few loud clicks do
// not leave the rest dark; 40 dB of the band, since a one-bit sound is
// always at full power and its plain level would show nothing.
constexpr float cells_shown_db = 45;
constexpr float band_shown_db = 40;
constexpr double band_low_hz = 300, band_high_hz = 3400;

float db(double power) { return static_cast<float>(10 * std::log10(power + 1e-20)); }
}  // namespace

picture_levels picture_levels_of(std::span<const float> x, double rate, size_t width, size_t height,
                                 double top_hz) {
    picture_levels out;
    out.cells.assign(width * height, 0.0f);
    out.envelope.assign(width, 0.0f);
    if (x.size() < window_size || width == 0 || height == 0 || !(rate > 0)) return out;
    const size_t n = window_size;
    const size_t bins = std::min(n / 2 - 1, static_cast<size_t>(std::floor(double(n) * top_hz / rate)));
    const size_t lo = static_cast<size_t>(std::lround(band_low_hz * double(n) / rate));
    const size_t hi = std::min(n / 2, static_cast<size_t>(std::lround(band_high_hz * double(n) / rate)));
    std::vector<double> window(n);
    for (size_t i = 0; i < n; ++i) window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
    // Each row the mean of its bins, so that narrow lines still show.
    std::vector<size_t> first(height), last(height);
    for (size_t row = 0; row < height; ++row) {
        first[row] = (height - 1 - row) * bins / height + 1;
        last[row] = std::max(first[row] + 1, (height - row) * bins / height + 1);
    }
    const fourier f(n);
    std::vector<double> re(n), im(n), power(n / 2 + 1);
    for (size_t col = 0; col < width; ++col) {
        // In 64 bits: the page's size_t is 32, and five minutes at 48 kHz
        // times a column overflows it.
        const size_t start = static_cast<size_t>(uint64_t(col) * uint64_t(x.size() - n) / uint64_t(std::max<size_t>(1, width - 1)));
        for (size_t i = 0; i < n; ++i) {
            re[i] = x[start + i] * window[i];
            im[i] = 0;
        }
        f.run(re.data(), im.data(), false);
        for (size_t k = 0; k <= n / 2; ++k) power[k] = re[k] * re[k] + im[k] * im[k];
        double band = 0;
        for (size_t k = lo; k <= hi; ++k) band += power[k];
        out.envelope[col] = db(band);
        for (size_t row = 0; row < height; ++row) {
            double p = 0;
            for (size_t k = first[row]; k < last[row]; ++k) p += power[k];
            out.cells[row * width + col] = db(p / double(last[row] - first[row]));
        }
    }
    std::vector<float> sorted = out.cells;
    const auto at = sorted.begin() + std::ptrdiff_t(0.99 * double(sorted.size() - 1));
    std::nth_element(sorted.begin(), at, sorted.end());
    const float top = *at;
    for (float& v : out.cells) v = std::clamp((v - top + cells_shown_db) / cells_shown_db, 0.0f, 1.0f);
    const float loudest = *std::max_element(out.envelope.begin(), out.envelope.end());
    for (float& v : out.envelope) v = std::clamp((v - loudest + band_shown_db) / band_shown_db, 0.0f, 1.0f);
    return out;
}

std::vector<uint8_t> coloured(std::span<const float> cells) {
    static constexpr float stops[][3] = {{8, 8, 32}, {60, 20, 110}, {170, 40, 110}, {240, 110, 40}, {255, 230, 150}};
    constexpr size_t last_stop = std::size(stops) - 1;
    std::vector<uint8_t> px(cells.size() * 4);
    for (size_t c = 0; c < cells.size(); ++c) {
        const float v = cells[c] > 0 ? std::min(cells[c], 1.0f) : 0.0f;
        const float f = v * float(last_stop);
        const size_t i = std::min(last_stop - 1, static_cast<size_t>(f));
        const float t = f - float(i);
        for (size_t k = 0; k < 3; ++k)
            px[4 * c + k] = static_cast<uint8_t>(std::lrint(stops[i][k] + (stops[i + 1][k] - stops[i][k]) * t));
        px[4 * c + 3] = 255;
    }
    return px;
}

}  // namespace tool
