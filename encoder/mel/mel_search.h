// The search's moves against the objective (mel_objective.h): every frame's
// spectrum kept as the bits change, and the try at one bit. The schedule
// (search_schedule.h) says when a frame is made and a bit is tried; see
// mel_objective.h for how the parts fit.
#pragma once

#include <stdint.h>

#include <span>
#include <vector>

#include "mel_objective.h"

namespace tool::mel {

// Single moves, a flip or a level change moved by a sample, have few left
// after six passes over the bits (under 1% of them). Run moves flip up to
// `widest` neighbours together where fewer do not lower the cost: a pulse
// made or taken away, a level change moved by several samples. Those reach
// bits that single moves cannot, each of whose steps costs.
//
// A hold sets a stretch of `hold_seconds` (from a whole multiple of it) to
// the level before it. Where the sound is faint, a flip makes a pulse as
// loud as the words and taking one away costs until all are gone: single
// moves and runs leave the faint parts playing noise at full level, which
// hides the words around them. Held, the speaker is still there. Only in
// frames at least 10 dB under the loudest: a word's loud parts keep their
// pulses.
struct search_moves {
    int passes;
    int widest;  // 1: single moves only
    double hold_seconds;
};
// The moves at an effort (mel_match.h).
search_moves moves_at(int effort);
// Frames whose spectra are held at once, about 26 s of sound at any rate
// (4 MB of spectra at 9973/s): the first pass may be that far ahead of the
// last.
constexpr long ring_frames = 4096;
static_assert((ring_frames & (ring_frames - 1)) == 0);

// Each frame's spectrum is kept, and a flip of bit i adds +-2 times its row
// of twiddles to every frame that holds it. The frames live in a ring,
// which keeps the memory small on long sounds: a frame's spectrum is made
// from the first guess's bits just before the first pass reaches it, and
// its room is taken again once the last pass has left it.
class ring_search {
public:
    // count frames over bits; where held (if given, as long as bits) is
    // set, the bit is left as it is; hold: the bits of a stretch held at
    // once (0: none). All must outlive the search.
    ring_search(const frame_layout& a, const target& t, std::span<uint8_t> bits, std::span<const uint8_t> held,
                long count, int widest = 1, long hold = 0);

    // Frames one bit can be in, and one more.
    long span() const { return span_; }

    // One thread's room for its tries.
    struct room {
        cost_room costs;
        std::vector<float> trial, re, im;  // re, im: copies of the frames a run is in
        cost_room hold_costs;  // and copies of the frames a stretch is in
        std::vector<float> hold_trial, hold_re, hold_im;
        explicit room(const ring_search& s);
    };

    // Frame f's spectrum and cost from the bits as they stand, into its
    // place in the ring.
    void make_frame(room& r, long f);
    // A pass's try at bit i: where a stretch starts, first the stretch
    // held; a flip, or else, at a level change, the change moved by one
    // sample; with run moves, bits i .. i + w - 1 flipped together, w from
    // 2 up to the widest.
    void try_bit(room& r, long i);

private:
    bool attempt(room& r, long i, int width);
    bool attempt_runs(room& r, long i);
    bool attempt_hold(room& r, long i);
    bool keep_if_lower(room& r, long i, int width, long first, long last);
    float* re_of(long f) { return &spec_re_[size_t(f & (ring_frames - 1)) * row_]; }
    float* im_of(long f) { return &spec_im_[size_t(f & (ring_frames - 1)) * row_]; }
    float& cost_of(long f) { return frame_cost_[size_t(f & (ring_frames - 1)) * cost_stride]; }

    // A frame's cost on a cache line of its own: passes on other threads
    // change frames a few ahead.
    static constexpr size_t cost_stride = 16;
    const frame_layout& a_;
    const target& t_;
    std::span<uint8_t> bits_;
    std::span<const uint8_t> held_;
    long count_, span_;
    int widest_;
    long hold_;
    // Each frame's loudest band, in the target's log, and how loud a frame
    // may be for a stretch in it to be held.
    std::vector<float> frame_peak_;
    float faint_ = 0;
    size_t row_;  // a frame's spectrum, on whole cache lines
    std::vector<float> spec_re_, spec_im_, frame_cost_, zero_;
};

}  // namespace tool::mel
