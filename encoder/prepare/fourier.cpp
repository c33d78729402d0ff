/*
 * The transform first reorders the samples, then merges blocks of length 2, 4 and so on up to n,
 * using factors tabulated once by the constructor.
 */
#include "fourier.h"

#include <assert.h>

#include <cmath>
#include <utility>

namespace tool {

fourier::fourier(size_t size) : n(size), cr(size / 2), ci(size / 2) {
    assert(n > 0 && (n & (n - 1)) == 0);
    for (size_t k = 0; k < n / 2; ++k) {
        const double ph = -2 * M_PI * double(k) / double(n);
        cr[k] = std::cos(ph);
        ci[k] = std::sin(ph);
    }
}

void fourier::run(double* re, double* im, bool inverse) const {
    // j is i with its bits reversed, counted up from the top bit: for n = 8 it runs 0, 4, 2, 6, 1,
    // 5, 3, 7.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        // Swapping only when i < j keeps a pair from being swapped back.
        if (i < j) std::swap(re[i], re[j]), std::swap(im[i], im[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        // A block of len needs every step-th table entry.
        const size_t step = n / len, half = len / 2;
        for (size_t i = 0; i < n; i += len)
            for (size_t k = 0; k < half; ++k) {
                const double wr = cr[k * step], wi = inverse ? -ci[k * step] : ci[k * step];
                const size_t a = i + k, b = a + half;
                const double xr = re[b] * wr - im[b] * wi, xi = re[b] * wi + im[b] * wr;
                re[b] = re[a] - xr;
                im[b] = im[a] - xi;
                re[a] += xr;
                im[a] += xi;
            }
    }
}

}  // namespace tool
