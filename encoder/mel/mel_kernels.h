// The inner loops of mel's objective and search (mel_objective.h), in two
// builds: portable four-float vectors, and eight-float ones where the
// processor has them. Both work every value with the same operations in the
// same order, so the bits they lead to are the same.
#pragma once

#include <stddef.h>

namespace tool::mel {

// A frame's cepstra, padded with zeros to whole vectors.
constexpr int padded_cepstra = 16;

// Four bands side by side, their runs of bins padded with zero weights to
// the longest of the four: a zero weight adds +0 to a sum of nonnegative
// terms, which leaves it as it was, and the four sums run without branches.
struct band_group {
    int bin[4];  // first bin of each band's run
    int fours;   // weights of each run, in fours
    int real;    // bands of the four that exist (the last group may have fewer)
    int at;      // first weight: [at + (j * 4 + band) * 4 + l] for bin bin[band] + 4 j + l
};

struct band_layout {
    const band_group* groups;
    size_t group_count;
    const float* weights;
    const float* dct;  // [b * padded_cepstra + c], zero past the cepstra
};

struct kernels {
    // power[k] = |(re[k] + d0 r0[k]) + d1 r1[k]|^2 with i the imaginary
    // parts, for k < nb; a term whose d is 0 is left out.
    void (*trial_power)(size_t nb, const float* re, const float* im, float d0, const float* r0, const float* i0,
                        float d1, const float* r1, const float* i1, float* power);
    // re[k] += d tr[k], im[k] += d ti[k], for k < nb.
    void (*add_row)(size_t nb, float d, const float* tr, const float* ti, float* re, float* im);
    // The distances of `count` frames from the sound's: power[f] holds frame
    // f's bin powers (zeros past the last bin), want[f] the sound's log band
    // energies for it; d is room for count x groups x 4 floats, 16-byte aligned.
    void (*distances)(const band_layout& l, int count, const float* const want[], float floor,
                      const float* const power[], float* d, float out[]);
};

const kernels& portable_kernels();
// The widest this processor runs.
const kernels& best_kernels();

}  // namespace tool::mel
