/*
 * Refines one-bit samples in place so that their mel spectrum comes nearer a sound's. The sound's
 * band energies become a target, which a search shared by the threads then follows while it
 * changes the bits. The cost function builds its target by the same steps but only measures, so
 * its sums compare between bit strings given the same start and goal. Progress is planned up
 * front, and every way out after that brings the meter up to the plan.
 */
#include "mel_match.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "mel_search.h"
#include "progress_count.h"
#include "search_schedule.h"

namespace tool {

namespace {

// A thread's steps: the search, and its own room.
class steps_on : public mel::search_steps {
public:
    explicit steps_on(mel::ring_search& s) : s_(s), room_(s) {}
    void make_frame(long f) override { s_.make_frame(room_, f); }
    void try_bit(long i) override { s_.try_bit(room_, i); }

private:
    // Shared by reference: the search must outlive each of these objects, while room_ belongs to
    // one alone.
    mel::ring_search& s_;
    mel::ring_search::room room_;
};

}  // namespace

int effort_at(int effort, double rate) {
    if (effort != default_effort) return effort;
    return rate >= runs_from_rate && rate < runs_below_rate ? 3 : 2;
}

uint64_t mel_units(size_t n, double rate, const mel_goal& goal, int effort) {
    // Written as a negated comparison so that a NaN rate is turned away too.
    if (!(rate <= mel_top_rate)) return 0;
    const uint64_t count = uint64_t(mel::frame_count(mel::make_layout(rate, goal), n));
    if (count == 0) return 0;
    // With band means, 100 frames take 100 * 400 * 2 = 80000 units before the search's own share,
    // which counts all n bits, even those past the last whole frame.
    return count * mel::band_units_per_frame * (goal.band_means ? 2 : 1) +
           uint64_t(n) * uint64_t(mel::moves_at(effort_at(effort, rate)).passes) * mel::units_per_bit_pass;
}

sound_source memory_source(std::span<const float> samples) {
    // The position lives in the closure, so a source reads through once. Ten samples asked for
    // four at a time give 4, 4, 2, then 0, which marks the end.
    return [samples, at = size_t{0}](std::span<float> out) mutable {
        const size_t k = std::min(out.size(), samples.size() - at);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), k, out.begin());
        at += k;
        return k;
    };
}

std::vector<uint8_t> mel_match(std::span<const float> wide, double rate, std::vector<uint8_t> bits, int effort,
                               const mel_goal& goal) {
    mel_match(memory_source(wide), rate, bits, work{}, nullptr, goal, {}, effort);
    return bits;
}

double mel_cost(std::span<const float> wide, double rate, std::span<const uint8_t> start,
                std::span<const uint8_t> bits, const mel_goal& goal) {
    if (!(rate <= mel_top_rate) || start.size() != bits.size()) return NAN;
    const mel::frame_layout a = mel::make_layout(rate, goal);
    const long count = mel::frame_count(a, bits.size());
    if (count == 0) return NAN;
    mel::target t;
    // All of start is already here, so there is nothing to wait for.
    if (!mel::make_target(a, mel::sound_bands(a, memory_source(wide), count, work{}), goal, start, [] {}, 1, t))
        return NAN;
    mel::cost_room room(a, 1);
    std::vector<float> re(size_t(a.nbins)), im(size_t(a.nbins));
    double sum = 0;
    for (long f = 0; f < count; ++f) {
        mel::bits_spectrum(a, bits, f, re.data(), im.data());
        float* power = room.power(0);
        // Only the first nbins are written; the padding after them must stay zero, since the
        // kernels read whole fours.
        for (int k = 0; k < a.nbins; ++k) power[k] = re[size_t(k)] * re[size_t(k)] + im[size_t(k)] * im[size_t(k)];
        float c = 0;
        mel::frame_costs(a, t, room, f, 1, &c);
        sum += c;
    }
    return sum;
}

void mel_match(const sound_source& wide, double rate, std::span<uint8_t> bits, const work& w,
               const std::atomic<size_t>* made, const mel_goal& goal, std::span<const uint8_t> held, int effort) {
    if (!(rate <= mel_top_rate)) return;
    const mel::frame_layout a = mel::make_layout(rate, goal);
    const long n = static_cast<long>(bits.size());
    const long count = mel::frame_count(a, bits.size());
    if (count == 0) return;
    const unsigned jobs = std::max(1u, w.jobs);
    progress* const meter = w.meter;
    // Whatever is left uncounted when this returns early is counted then.
    uint64_t counted = 0;
    const uint64_t planned = mel_units(bits.size(), rate, goal, effort);
    const mel::search_moves moves = mel::moves_at(effort_at(effort, rate));
    struct count_rest {
        progress* meter;
        const uint64_t &planned, &counted;
        ~count_rest() {
            if (meter && counted < planned) meter->advance(planned - counted);
        }
    } rest{meter, planned, counted};

    std::vector<float> energies = mel::sound_bands(a, wide, count, w);
    // sound_bands has already advanced the meter for these, so only the tally moves; the band
    // means below must do both.
    counted += uint64_t(count) * mel::band_units_per_frame;
    mel::target t;
    // The means are of all the starting bits: shaped's last ones first.
    if (!mel::make_target(a, std::move(energies), goal, bits, [&] { mel::wait_for_bits(made, size_t(n)); }, jobs, t))
        return;
    if (goal.band_means) {
        counted += uint64_t(count) * mel::band_units_per_frame;
        if (meter) meter->advance(uint64_t(count) * mel::band_units_per_frame);
    }

    const long hold = goal.hold_stretches ? std::lround(rate * moves.hold_seconds) : 0;
    mel::ring_search search(a, t, bits, held, count, moves.widest, hold);
    // bits stops where the last whole frame ends. At 8000/s win is 205 and hop 51, so 1000 bits
    // hold 16 frames, which cover 15 * 51 + 205 = 970.
    const mel::search_shape shape{.n = n,
                                  .bits = std::min(n, (count - 1) * a.hop + a.win),
                                  .frames = count,
                                  .win = a.win,
                                  .hop = a.hop,
                                  .ring = mel::ring_frames,
                                  .passes = moves.passes,
                                  .reach = std::max({2L, long(moves.widest), hold})};
    mel::run_search(shape, jobs, made, meter, [&] { return std::make_unique<steps_on>(search); });
    counted += uint64_t(shape.bits) * uint64_t(moves.passes) * mel::units_per_bit_pass;
}

}  // namespace tool
