// What mel's search holds the bits to: how far the short-time mel spectrum
// of what the speaker plays is from the sound's, frame by frame.
//
// The encoder in four parts. encode.cpp prepares the sound and makes the
// first guess (shaped), then hands the bits to mel_match (mel_match.h),
// which puts the other three together:
//   mel_objective  the frames and bands at a rate, the sound's log band
//                  energies (the target), and a frame's cost against them,
//                  whose inner loops are mel_kernels;
//   mel_search     each frame's spectrum, kept in a ring, and the try at a
//                  bit: a flip, or a level change moved by a sample, kept
//                  when it lowers the cost;
//   search_schedule  the passes of tries over the bits, side by side on
//                  threads, ordered so that the bits do not depend on how
//                  many there are.
#pragma once

#include <stdint.h>

#include <functional>
#include <span>
#include <vector>

#include "mel_kernels.h"
#include "parallel.h"

namespace tool {

// A sound piece by piece, in order: fills the front of its argument and
// says how much it filled; 0 at the end.
using sound_source = std::function<size_t(std::span<float>)>;

// Mel bands: `count` of them, their edges evenly spaced in mel from `low`
// to `high` Hz.
struct mel_bands {
    int count;
    double low, high;
};
// Forty over 133-6855 Hz, the layout of a recogniser at 16000/s.
constexpr mel_bands fine_bands{40, 133.33, 6855.5};
// Twenty-five over the same, about one a critical band of hearing.
constexpr mel_bands coarse_bands{25, fine_bands.low, fine_bands.high};

// A recording's noise under its speech, as its cleaning measured it: the
// power of a sample at each frequency, `hz` apart from 0 Hz, at the level
// the search is given the sound (a white noise of variance v holds v in
// each). None: the sound's faint parts are the sound's.
struct noise_spectrum {
    double hz = 0;
    std::vector<double> power;
};

// What the refinement holds the output's spectrum to.
struct mel_goal {
    mel_bands bands = fine_bands;
    // Each of the sound's bands raised or lowered, before the search, by the
    // mean over the sound's loud frames of how far the starting bits' band is
    // from it. A recogniser takes each band's mean away, so this matches how
    // the spectrum moves from frame to frame rather than a tilt that one bit
    // cannot make (its noise lifts the high bands 20 to 35 dB above speech's).
    bool band_means = false;
    // The first cepstrum's weight, the frame's loudness, against the others'
    // 1. mel's half: measured with mel's goal, 0 and 1 both keep fewer words.
    double loudness_weight = 0.5;
    // The cepstra from the second on weighted by a recogniser's lift of
    // length `lifter`, 1 + lifter/2 sin(pi c / lifter), over the second's,
    // raised to lift_power: the finer shape of the spectrum, whose cepstra
    // spread less from speech to speech and so tell sounds apart at smaller
    // differences, counts for more. 0: all alike.
    double lifter = 0, lift_power = 1;
    // The bits where the sound is silent are left as they are (the encoder
    // gives mel_match shaped's silent samples as `held`): with the finer
    // shape weighted up, flips just before a sound begins can lower the
    // cost of the frames that reach into it.
    bool hold_silence = false;
    // The search may hold stretches still (mel_search.h): for a recording,
    // whose faint parts are noise to one bit; a sound taken as it is keeps
    // the moves of before.
    bool hold_stretches = false;
    // The bands are compared above a floor under the noise's mean energy a
    // band, where that stands above the usual floor: under it, what the
    // cleaning left of the noise is as likely as the speech, and the pulses
    // spent on it are lost to the words.
    noise_spectrum noise = {};
};

}  // namespace tool

namespace tool::mel {

// Counted on a meter for the sound's bands of a frame, and again for the
// bands' means (about as long as shaped takes for one sample, one unit).
constexpr uint64_t band_units_per_frame = 400;

struct tap {
    int bin, band;
    float weight;
};

// The frames and bands at one rate: what a frame of bits and a frame of the
// sound are read through.
struct frame_layout {
    double rate = 0;
    int win = 0, hop = 0, nfft = 0, nbins = 0, bands = 0;
    std::vector<float> window;
    // [m * nbins + k]: window[m] e^(-2 pi i k m / nfft), parts apart so that
    // the per-bin loops run on plain float arrays.
    std::vector<float> twiddle_re, twiddle_im;
    std::vector<tap> output_taps;    // the output's bins into bands, images included
    std::vector<band_group> groups;  // the same, four bands at a time
    std::vector<float> weights;
    int power_len = 0;             // bins of power the groups read: those past nbins are zero
    std::vector<tap> sound_taps;   // the sound's bins (at twice the rate) into bands
    int ceps = 0;
    std::vector<float> dct;  // [b * padded_cepstra + c], the loudness row weighted, zero past ceps
    int stride = 0;          // bands, rounded up to fours: a frame's row of band values
    const kernels* k = &best_kernels();
    band_layout kernel_layout() const { return {groups.data(), groups.size(), weights.data(), dct.data()}; }
};

frame_layout make_layout(double rate, const mel_goal& goal);

// Whole frames in n bits; 0 where the search has nothing to hold them to
// (a sound shorter than a frame, or fewer than four bands below the rate).
long frame_count(const frame_layout& a, size_t n);

// The sound's band energies, frame by frame in rows of a.stride, from its
// copy at twice the rate, read a stretch at a time.
std::vector<float> sound_bands(const frame_layout& a, const sound_source& wide, long count, const work& w);

// The energy a frame of the wide sound holds in each band from the noise
// alone (the expected value, as sound_bands measures it).
std::vector<double> noise_bands(const frame_layout& a, const noise_spectrum& noise);

// The sound's log band energies as the bits' are compared with them.
struct target {
    std::vector<float> want;  // [f * stride + b]
    float floor = 0;          // added to every band energy before its log
    const float* of(const frame_layout& a, long f) const { return &want[size_t(f) * size_t(a.stride)]; }
};

// The target from the sound's band energies: scaled so that its loud frames
// meet a frame of busy bits, and with the goal's band means, of `bits`
// (starting_bits() is called first, to wait until they are all there).
// False for a sound with NaN or infinite samples: it has no spectrum to
// follow.
bool make_target(const frame_layout& a, std::vector<float> energies, const mel_goal& goal,
                 std::span<const uint8_t> bits, const std::function<void()>& starting_bits, unsigned jobs,
                 target& out);

// The spectrum of the bits' frame f, as the output plays it (+-1).
void bits_spectrum(const frame_layout& a, std::span<const uint8_t> bits, long f, float* re, float* im);

// One thread's room for the costs of up to `most` frames at once.
class cost_room {
public:
    cost_room(const frame_layout& a, long most);
    // Where the j-th frame's bin powers go: a.nbins of them (the rest stay 0).
    float* power(long j) { return &power_[size_t(j) * size_t(power_len_)]; }

private:
    friend void frame_costs(const frame_layout&, const target&, cost_room&, long, int, float[]);
    int power_len_;
    std::vector<float> power_;
    struct alignas(16) four {
        float v[4];
    };
    std::vector<four> d_;  // a group's four bands
    std::vector<const float*> powers_, wants_;
};

// out[j], for j < count: the cost of frame first + j, whose bin powers are
// in room.power(j): the weighted squares of how far the cepstra of its log
// band energies are from the target's.
void frame_costs(const frame_layout& a, const target& t, cost_room& room, long first, int count, float out[]);

}  // namespace tool::mel
