// A radix-2 discrete Fourier transform in place. Our own: Debian's FFT
// libraries are binaries for the host, and the page builds this same code
// for WebAssembly.
#pragma once

#include <stddef.h>

#include <vector>

namespace tool {

// run(re, im, false) turns n samples into X[k] = sum x[m] e^(-2 pi i k m / n);
// with true, the sign is turned and nothing is divided by n. n a power of two.
struct fourier {
    size_t n;
    // The twiddles e^(-2 pi i k / n) for k < n / 2.
    std::vector<double> cr, ci;
    explicit fourier(size_t size);
    void run(double* re, double* im, bool inverse) const;
};

}  // namespace tool
