// Turns the level changes of the PC speaker, stamped on a timeline in
// nanoseconds, into band-limited 48 kHz PCM. The emulated speaker and the
// tools render through this one class.
#pragma once

#include <stdint.h>

#include <vector>

namespace render {

constexpr uint32_t sample_rate = 48000;
// The DC blocker, y[n] = x[n] - x[n-1] + dc_pole * y[n-1]: about 10 Hz, so a
// held level settles back to rest within a few tens of milliseconds.
constexpr double dc_pole = 0.99869;

struct options {
    float level = 0.25f;         // peak of a full swing, as a fraction of full scale
    bool small_speaker = false;  // the band of a small cone and cabinet
};

// Output sample k stands for the instant k / sample_rate on the input's
// timeline, so a change at t_ns is centred on sample position t_ns * 48 / 1e6.
// A run that ends at t_ns gives samples_for(t_ns) samples.
uint64_t samples_for(uint64_t t_ns);

// A live output (the audio device, the page) starts its sound this long
// before playback begins, so that the fade-in of a change at once is kept.
constexpr uint64_t lead_in_ns = 5000000;
inline uint64_t first_heard_sample(uint64_t begin_ns) {
    return samples_for(begin_ns > lead_in_ns ? begin_ns - lead_in_ns : 0);
}

class speaker_renderer {
public:
    explicit speaker_renderer(const options& opt = {});
    ~speaker_renderer();
    speaker_renderer(const speaker_renderer&) = delete;
    speaker_renderer& operator=(const speaker_renderer&) = delete;

    // The speaker's input becomes `high` at t_ns; calls come in time order.
    void change(uint64_t t_ns, bool high);
    // Appends every sample that is final once the input is known up to t_ns.
    // The last few milliseconds are held back, so that the end can fade.
    void render_until(uint64_t t_ns, std::vector<float>& out);
    // The input ends at t_ns: appends the rest, ending at rest without a click.
    void finish(uint64_t t_ns, std::vector<float>& out);

    // Samples appended so far.
    uint64_t samples_out() const;

private:
    struct state;
    state* s_;
};

}  // namespace render
