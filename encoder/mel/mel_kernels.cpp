#include "mel_kernels.h"

#include <stdint.h>

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define REZU_X86 1
#endif

namespace tool::mel {

namespace {

static_assert(padded_cepstra == 16);

// Four floats at once, each worked exactly as one alone would be.
using v4 = float __attribute__((vector_size(16)));
using v4u = uint32_t __attribute__((vector_size(16)));
using v4i = int32_t __attribute__((vector_size(16)));
// Lanes of two vectors picked by index, in GCC's spelling or clang's (the
// fuzz targets and the page are built with clang).
#if defined(__clang__)
#define REZU_SHUFFLE(a, b, i, j, k, l) __builtin_shufflevector(a, b, i, j, k, l)
#else
#define REZU_SHUFFLE(a, b, i, j, k, l) __builtin_shuffle(a, b, v4i{i, j, k, l})
#endif

inline v4 load4(const float* p) {
    v4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// ln x for x > 0, to about 1e-5: exponent, then the series of atanh on the
// mantissa in [1, 2). The search takes a few thousand logs a bit. The wide
// build below repeats these operations in this order.
inline v4 fast_log(v4 x) {
    const v4u u = std::bit_cast<v4u>(x);
    const v4 e = __builtin_convertvector(std::bit_cast<v4i>(u >> 23) - 127, v4);
    const v4 m = std::bit_cast<v4>((u & 0x7fffffu) | 0x3f800000u);
    const v4 t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
    return e * 0.69314718f + 2.0f * t * (1.0f + t2 * (1.0f / 3 + t2 * (1.0f / 5 + t2 * (1.0f / 7))));
}

// Squares of the sixteen cepstra added in lane order.
inline float squares(const float c[padded_cepstra]) {
    float sum = 0;
    for (int k = 0; k < padded_cepstra; ++k) sum += c[k] * c[k];
    return sum;
}

void trial_power(size_t nb, const float* re, const float* im, float d0, const float* r0, const float* i0, float d1,
                 const float* r1, const float* i1, float* power) {
    if (d1 == 0)
        for (size_t k = 0; k < nb; ++k) {
            const float x = re[k] + d0 * r0[k], y = im[k] + d0 * i0[k];
            power[k] = x * x + y * y;
        }
    else if (d0 == 0)
        for (size_t k = 0; k < nb; ++k) {
            const float x = re[k] + d1 * r1[k], y = im[k] + d1 * i1[k];
            power[k] = x * x + y * y;
        }
    else
        for (size_t k = 0; k < nb; ++k) {
            const float x = re[k] + d0 * r0[k] + d1 * r1[k], y = im[k] + d0 * i0[k] + d1 * i1[k];
            power[k] = x * x + y * y;
        }
}

void add_row(size_t nb, float d, const float* tr, const float* ti, float* re, float* im) {
    for (size_t k = 0; k < nb; ++k) re[k] += d * tr[k], im[k] += d * ti[k];
}

void distances(const band_layout& l, int count, const float* const want[], float floor, const float* const power[],
               float* dd, float out[]) {
    const size_t groups = l.group_count;
    v4* d = reinterpret_cast<v4*>(dd);
    // Each frame's band energies, four bands at a time.
    for (int f = 0; f < count; ++f) {
        for (size_t gi = 0; gi < groups; ++gi) {
            const band_group& g = l.groups[gi];
            // Four sums a band, so that the adds do not wait on each other.
            v4 e0 = {floor, 0, 0, 0}, e1 = e0, e2 = e0, e3 = e0;
            const float* w = &l.weights[size_t(g.at)];
            const float *p0 = power[f] + g.bin[0], *p1 = power[f] + g.bin[1];
            const float *p2 = power[f] + g.bin[2], *p3 = power[f] + g.bin[3];
            for (int j = 0; j < 4 * g.fours; j += 4, w += 16) {
                e0 += load4(w) * load4(p0 + j);
                e1 += load4(w + 4) * load4(p1 + j);
                e2 += load4(w + 8) * load4(p2 + j);
                e3 += load4(w + 12) * load4(p3 + j);
            }
            // Each band's (s0 + s1) + (s2 + s3), the four bands side by side.
            const v4 lo01 = REZU_SHUFFLE(e0, e1, 0, 4, 1, 5), hi01 = REZU_SHUFFLE(e0, e1, 2, 6, 3, 7);
            const v4 lo23 = REZU_SHUFFLE(e2, e3, 0, 4, 1, 5), hi23 = REZU_SHUFFLE(e2, e3, 2, 6, 3, 7);
            const v4 s0 = REZU_SHUFFLE(lo01, lo23, 0, 1, 4, 5), s1 = REZU_SHUFFLE(lo01, lo23, 2, 3, 6, 7);
            const v4 s2 = REZU_SHUFFLE(hi01, hi23, 0, 1, 4, 5), s3 = REZU_SHUFFLE(hi01, hi23, 2, 3, 6, 7);
            d[size_t(f) * groups + gi] = (s0 + s1) + (s2 + s3);
        }
    }
    // Then the logs, apart: a loop of logs that do not wait on each other.
    for (int f = 0; f < count; ++f) {
        v4* df = d + size_t(f) * groups;
        for (size_t gi = 0; gi < groups; ++gi) df[gi] = fast_log(df[gi]) - load4(want[f] + 4 * gi);
    }
    // The cepstra, band after band as always, two frames at a time: each
    // frame's sums wait on themselves, and the two fill each other's waits.
    int f = 0;
    for (; f + 1 < count; f += 2) {
        v4 a0 = {}, a1 = {}, a2 = {}, a3 = {}, b0 = {}, b1 = {}, b2 = {}, b3 = {};
        const v4* da = d + size_t(f) * groups;
        const v4* db = da + groups;
        const float* row = l.dct;
        for (size_t gi = 0; gi < groups; ++gi)
            for (int q = 0; q < l.groups[gi].real; ++q, row += padded_cepstra) {
                const float x = da[gi][q], y = db[gi][q];
                const v4 r0 = load4(row), r1 = load4(row + 4), r2 = load4(row + 8), r3 = load4(row + 12);
                a0 += r0 * x;
                b0 += r0 * y;
                a1 += r1 * x;
                b1 += r1 * y;
                a2 += r2 * x;
                b2 += r2 * y;
                a3 += r3 * x;
                b3 += r3 * y;
            }
        float ca[padded_cepstra], cb[padded_cepstra];
        std::memcpy(ca, &a0, 16), std::memcpy(ca + 4, &a1, 16), std::memcpy(ca + 8, &a2, 16);
        std::memcpy(ca + 12, &a3, 16);
        std::memcpy(cb, &b0, 16), std::memcpy(cb + 4, &b1, 16), std::memcpy(cb + 8, &b2, 16);
        std::memcpy(cb + 12, &b3, 16);
        out[f] = squares(ca);
        out[f + 1] = squares(cb);
    }
    if (f < count) {
        v4 a0 = {}, a1 = {}, a2 = {}, a3 = {};
        const v4* da = d + size_t(f) * groups;
        const float* row = l.dct;
        for (size_t gi = 0; gi < groups; ++gi)
            for (int q = 0; q < l.groups[gi].real; ++q, row += padded_cepstra) {
                const float x = da[gi][q];
                a0 += load4(row) * x;
                a1 += load4(row + 4) * x;
                a2 += load4(row + 8) * x;
                a3 += load4(row + 12) * x;
            }
        float ca[padded_cepstra];
        std::memcpy(ca, &a0, 16), std::memcpy(ca + 4, &a1, 16), std::memcpy(ca + 8, &a2, 16);
        std::memcpy(ca + 12, &a3, 16);
        out[f] = squares(ca);
    }
}

constexpr kernels portable{trial_power, add_row, distances};

#if REZU_X86
// The same operations eight floats at a time. No fused multiply-adds: each
// product is rounded before its sum, as above.
#define REZU_WIDE __attribute__((target("avx2")))

REZU_WIDE inline __m128 log4(__m128 x) {
    const __m128i u = _mm_castps_si128(x);
    const __m128 e = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(u, 23), _mm_set1_epi32(127)));
    const __m128 m =
        _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(u, _mm_set1_epi32(0x7fffff)), _mm_set1_epi32(0x3f800000)));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 t = _mm_div_ps(_mm_sub_ps(m, one), _mm_add_ps(m, one)), t2 = _mm_mul_ps(t, t);
    __m128 s = _mm_add_ps(_mm_set1_ps(1.0f / 5), _mm_mul_ps(t2, _mm_set1_ps(1.0f / 7)));
    s = _mm_add_ps(_mm_set1_ps(1.0f / 3), _mm_mul_ps(t2, s));
    s = _mm_add_ps(one, _mm_mul_ps(t2, s));
    return _mm_add_ps(_mm_mul_ps(e, _mm_set1_ps(0.69314718f)), _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.0f), t), s));
}

REZU_WIDE void trial_power_wide(size_t nb, const float* re, const float* im, float d0, const float* r0, const float* i0,
                                float d1, const float* r1, const float* i1, float* power) {
    const __m256 a = _mm256_set1_ps(d0), b = _mm256_set1_ps(d1);
    size_t k = 0;
    if (d1 == 0)
        for (; k + 8 <= nb; k += 8) {
            const __m256 x = _mm256_add_ps(_mm256_loadu_ps(re + k), _mm256_mul_ps(a, _mm256_loadu_ps(r0 + k)));
            const __m256 y = _mm256_add_ps(_mm256_loadu_ps(im + k), _mm256_mul_ps(a, _mm256_loadu_ps(i0 + k)));
            _mm256_storeu_ps(power + k, _mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)));
        }
    else if (d0 == 0)
        for (; k + 8 <= nb; k += 8) {
            const __m256 x = _mm256_add_ps(_mm256_loadu_ps(re + k), _mm256_mul_ps(b, _mm256_loadu_ps(r1 + k)));
            const __m256 y = _mm256_add_ps(_mm256_loadu_ps(im + k), _mm256_mul_ps(b, _mm256_loadu_ps(i1 + k)));
            _mm256_storeu_ps(power + k, _mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)));
        }
    else
        for (; k + 8 <= nb; k += 8) {
            const __m256 x =
                _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(re + k), _mm256_mul_ps(a, _mm256_loadu_ps(r0 + k))),
                              _mm256_mul_ps(b, _mm256_loadu_ps(r1 + k)));
            const __m256 y =
                _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(im + k), _mm256_mul_ps(a, _mm256_loadu_ps(i0 + k))),
                              _mm256_mul_ps(b, _mm256_loadu_ps(i1 + k)));
            _mm256_storeu_ps(power + k, _mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)));
        }
    if (k < nb) trial_power(nb - k, re + k, im + k, d0, r0 + k, i0 + k, d1, r1 + k, i1 + k, power + k);
}

REZU_WIDE void add_row_wide(size_t nb, float d, const float* tr, const float* ti, float* re, float* im) {
    const __m256 v = _mm256_set1_ps(d);
    size_t k = 0;
    for (; k + 8 <= nb; k += 8) {
        _mm256_storeu_ps(re + k, _mm256_add_ps(_mm256_loadu_ps(re + k), _mm256_mul_ps(v, _mm256_loadu_ps(tr + k))));
        _mm256_storeu_ps(im + k, _mm256_add_ps(_mm256_loadu_ps(im + k), _mm256_mul_ps(v, _mm256_loadu_ps(ti + k))));
    }
    for (; k < nb; ++k) re[k] += d * tr[k], im[k] += d * ti[k];
}

REZU_WIDE inline __m256 pair(const float* lo, const float* hi) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
}

// The cepstra of one frame from its log band differences, then their squares.
REZU_WIDE inline void cepstra2(const band_layout& l, const float* da, const float* db, float& oa, float& ob) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, b0 = a0, b1 = a0;
    const float* row = l.dct;
    // Every group but the last has four bands: band b is at [b].
    const size_t bands = (l.group_count - 1) * 4 + size_t(l.groups[l.group_count - 1].real);
    for (size_t b = 0; b < bands; ++b, row += padded_cepstra) {
        const __m256 x = _mm256_set1_ps(da[b]), y = _mm256_set1_ps(db[b]);
        const __m256 r0 = _mm256_loadu_ps(row), r1 = _mm256_loadu_ps(row + 8);
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(r0, x));
        b0 = _mm256_add_ps(b0, _mm256_mul_ps(r0, y));
        a1 = _mm256_add_ps(a1, _mm256_mul_ps(r1, x));
        b1 = _mm256_add_ps(b1, _mm256_mul_ps(r1, y));
    }
    alignas(32) float ca[padded_cepstra], cb[padded_cepstra];
    _mm256_store_ps(ca, _mm256_mul_ps(a0, a0));
    _mm256_store_ps(ca + 8, _mm256_mul_ps(a1, a1));
    _mm256_store_ps(cb, _mm256_mul_ps(b0, b0));
    _mm256_store_ps(cb + 8, _mm256_mul_ps(b1, b1));
    float sa = 0, sb = 0;
    for (int k = 0; k < padded_cepstra; ++k) sa += ca[k], sb += cb[k];
    oa = sa, ob = sb;
}

REZU_WIDE void distances_wide(const band_layout& l, int count, const float* const want[], float floor,
                              const float* const power[], float* d, float out[]) {
    const size_t groups = l.group_count;
    const __m256 start = _mm256_setr_ps(floor, 0, 0, 0, floor, 0, 0, 0);
    // (s0 + s1) + (s2 + s3) of each band, in the order 0 1 2 3, and its log
    // less the sound's, while still in a register (a wide load of two
    // narrow stores would wait for them to reach the cache).
    auto bands4 = [](__m256 e01, __m256 e23, const float* goal, float* to) REZU_WIDE {
        const __m256 h = _mm256_hadd_ps(e01, e23), h2 = _mm256_hadd_ps(h, h);
        const __m128 e = _mm_unpacklo_ps(_mm256_castps256_ps128(h2), _mm256_extractf128_ps(h2, 1));
        _mm_storeu_ps(to, _mm_sub_ps(log4(e), _mm_loadu_ps(goal)));
    };
    // Band energies two frames at a time (the second the first again if
    // there is no second), so that their sums fill each other's waits; the
    // frames of a group one after another, so that its loop runs as many
    // times as it did just before.
    for (size_t gi = 0; gi < groups; ++gi) {
        const band_group& g = l.groups[gi];
        const float* const w0 = &l.weights[size_t(g.at)];
        const int bins = 4 * g.fours;
        for (int f = 0; f < count; f += 2) {
            const int g2 = f + 1 < count ? f + 1 : f;
            // Bands 0 and 1 of the four in one vector, 2 and 3 in the other.
            __m256 a01 = start, a23 = start, b01 = start, b23 = start;
            const float* w = w0;
            const float *p0 = power[f] + g.bin[0], *p1 = power[f] + g.bin[1];
            const float *p2 = power[f] + g.bin[2], *p3 = power[f] + g.bin[3];
            const float *q0 = power[g2] + g.bin[0], *q1 = power[g2] + g.bin[1];
            const float *q2 = power[g2] + g.bin[2], *q3 = power[g2] + g.bin[3];
            for (int j = 0; j < bins; j += 4, w += 16) {
                const __m256 w01 = _mm256_loadu_ps(w), w23 = _mm256_loadu_ps(w + 8);
                a01 = _mm256_add_ps(a01, _mm256_mul_ps(w01, pair(p0 + j, p1 + j)));
                a23 = _mm256_add_ps(a23, _mm256_mul_ps(w23, pair(p2 + j, p3 + j)));
                b01 = _mm256_add_ps(b01, _mm256_mul_ps(w01, pair(q0 + j, q1 + j)));
                b23 = _mm256_add_ps(b23, _mm256_mul_ps(w23, pair(q2 + j, q3 + j)));
            }
            bands4(a01, a23, want[f] + 4 * gi, d + (size_t(f) * groups + gi) * 4);
            bands4(b01, b23, want[g2] + 4 * gi, d + (size_t(g2) * groups + gi) * 4);
        }
    }
    int f = 0;
    for (; f + 1 < count; f += 2)
        cepstra2(l, d + size_t(f) * groups * 4, d + size_t(f + 1) * groups * 4, out[f], out[f + 1]);
    if (f < count) {
        float unused;
        cepstra2(l, d + size_t(f) * groups * 4, d + size_t(f) * groups * 4, out[f], unused);
    }
}

constexpr kernels wide{trial_power_wide, add_row_wide, distances_wide};
#endif

}  // namespace

const kernels& portable_kernels() { return portable; }

const kernels& best_kernels() {
#if REZU_X86
    static const bool has_wide = __builtin_cpu_supports("avx2");
    if (has_wide) return wide;
#endif
    return portable;
}

}  // namespace tool::mel
