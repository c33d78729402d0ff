/*
 * Turns the bits of a record into level changes for the speaker renderer and passes the samples to
 * a sink. plan_render fixes the speed, the counts and the end time; render_record then walks the
 * bits of each repetition, adding bit_clock's time to the repetition's start. Times given to the
 * renderer never run backwards, and finish comes last.
 */
#include "render_record.h"

#include <vector>

namespace tool {

namespace {
// Bit k starts at k bit lengths, rounded to the nanosecond; no rounding error
// builds up along the record.
uint64_t bit_ns(uint64_t k, const bit_speed& v) {
    // Adding half the denominator rounds to nearest: with 10/3 ns a bit, bit 1 is at 11/3 = 3 and
    // bit 2 at 21/3 = 7. The product is 128 bits wide to leave room for a large k.
    return static_cast<uint64_t>((static_cast<unsigned __int128>(k) * v.ns_num + v.ns_den / 2) / v.ns_den);
}
// The same instants, stepped from one bit to the next without a division.
class bit_clock {
public:
    // rem_ starts at the same half denominator that bit_ns adds, so both agree. With 10/3, rem_
    // goes 1, 2, then 3, which wraps to 0 and carries: 0, 3, 7 ns.
    explicit bit_clock(const bit_speed& speed)
        : den_(speed.ns_den), step_(speed.ns_num / speed.ns_den), step_rem_(speed.ns_num % speed.ns_den),
          rem_(speed.ns_den / 2) {}
    uint64_t now() const { return ns_; }
    void next() {
        ns_ += step_;
        rem_ += step_rem_;
        // Both terms were below den_, so one subtraction is enough.
        if (rem_ >= den_) {
            rem_ -= den_;
            ++ns_;
        }
    }

private:
    uint64_t den_, step_, step_rem_, rem_;
    uint64_t ns_ = 0;
};
}  // namespace

render_plan plan_render(const header_fields& h, size_t loaded_length, const render_settings& s) {
    render_plan p;
    p.speed = playing_speed(h.rate);
    p.bits = 8ull * played_bytes(loaded_length);
    // Tested before once, so a negative count plays nothing even then.
    if (h.reps < 0)
        p.repetitions = 0;
    else if (h.reps == 0 || s.once)
        p.repetitions = 1;
    else
        p.repetitions = static_cast<uint64_t>(h.reps);
    p.pause_ns = s.once ? 0 : 1000000ull * pause_waited_ms(h.pause_ms);
    // Each repetition is rounded as a whole, as start is in render_record, so start ends up
    // exactly here.
    p.end_ns = p.repetitions * (bit_ns(p.bits, p.speed) + p.pause_ns);
    return p;
}

void render_record(std::span<const uint8_t> record, const render_settings& s,
                   const std::function<void(std::span<const float>)>& sink) {
    const header_fields h = read_header(record);
    const render_plan p = plan_render(h, record.size(), s);
    render::speaker_renderer r(s.speaker);
    std::vector<float> out;
    // Kept across repetitions: one that begins at the level the last ended on makes no change.
    bool level = false;
    uint64_t start = 0;
    for (uint64_t rep = 0; rep < p.repetitions; ++rep) {
        bit_clock clock(p.speed);
        for (uint64_t k = 0; k < p.bits; ++k, clock.next()) {
            // Lowest bit first: k = 10 reads bit 2 of the second byte after the header.
            const bool bit = (record[static_cast<size_t>(header_length + k / 8)] >> (k % 8)) & 1;
            if (bit != level) {
                level = bit;
                r.change(start + clock.now(), bit);
            }
            // Drains the samples every 65536 bits, so out does not grow with the length of a
            // repetition.
            if (k % 65536 == 65535) {
                r.render_until(start + clock.now(), out);
                sink(out);
                out.clear();
            }
        }
        start += bit_ns(p.bits, p.speed) + p.pause_ns;
        r.render_until(start, out);
        sink(out);
        out.clear();
    }
    // Must precede finish, which gives out the held tail. With no repetitions the sink still gets
    // one empty span.
    if (level) r.change(p.end_ns, false);
    r.finish(p.end_ns, out);
    sink(out);
}

}  // namespace tool
