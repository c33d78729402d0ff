// The speaker in the browser: bit 1 of the port through the shared renderer,
// and the sound from playback's start on to the page, which queues it on the
// audio clock; the timeline's pace follows that queue.
#include <emscripten.h>

#include <vector>

#include "pc_hardware.h"
#include "queue_pace.h"
#include "speaker_render.h"
#include "timeline.h"
#include "web_host.h"

EM_JS(void, web_sound, (double first_sample, const float* pcm, int n), {
    Module.rezuSound(first_sample, HEAPF32.slice(pcm >> 2, (pcm >> 2) + n));
});
// Samples queued on the audio clock as the page last said (their mean since
// the report before), -1 while it does not play; and how many times it has
// started (again, after running dry).
EM_JS(double, web_queued_samples, (), { return Module.rezuQueued; });
EM_JS(int, web_queue_starts, (), { return Module.rezuQueueStarts; });
EM_JS(void, web_pace, (double aim_ns, double level_ns), { Module.rezuPace(aim_ns, level_ns); });

namespace {

render::speaker_renderer* renderer = nullptr;
bool speaker_high = false;
std::vector<float> pcm;
uint64_t samples_done = 0;
// Samples before this one are not sent: the silent calibration.
uint64_t skip_samples = UINT64_MAX;

emulated_pc::queue_pace pace;
int starts_seen = 0;

// The queue plays on the audio device's clock, not the Worker's.
int64_t queue_error() {
    const double queued = web_queued_samples();
    if (queued < 0) return 0;
    if (const int starts = web_queue_starts(); starts != starts_seen) {
        starts_seen = starts;
        pace.restart();
    }
    const int64_t error = pace.error(queued * 1e9 / render::sample_rate);
    web_pace(pace.aim_ns(), pace.level_ns());
    return error;
}

// The sound goes to the page when the Worker sleeps, in one message: a
// message costs more than the samples it carries. Longer runs (a catch-up)
// go in blocks of at most this many samples.
constexpr size_t most_samples = 9600;

void send_sound() {
    const uint64_t first = samples_done;
    samples_done += pcm.size();
    if (samples_done <= skip_samples) {
        pcm.clear();
        return;
    }
    const uint64_t from = first < skip_samples ? skip_samples - first : 0;
    web_sound(static_cast<double>(first + from), pcm.data() + from, static_cast<int>(pcm.size() - from));
    pcm.clear();
}

}  // namespace

namespace web_host {

void speaker_write(uint64_t t_ns, uint8_t value) {
    if (!renderer) renderer = new render::speaker_renderer();
    const bool high = (value & pc::speaker_data) != 0;
    if (high == speaker_high) return;
    speaker_high = high;
    renderer->change(t_ns, high);
}

void speaker_start() { timeline::set_pace_error(queue_error); }

void speaker_begin(uint64_t t_ns) { skip_samples = render::first_heard_sample(t_ns); }

void speaker_advance(uint64_t now_ns) {
    if (!renderer) return;
    renderer->render_until(now_ns, pcm);
    // Before playback begins nothing is heard: the calibration is let go here.
    if (skip_samples == UINT64_MAX || pcm.size() >= most_samples) send_sound();
}

void speaker_flush() {
    if (renderer && !pcm.empty()) send_sound();
}

void speaker_finish(uint64_t now_ns) {
    if (!renderer) return;
    renderer->finish(now_ns, pcm);
    send_sound();
}

}  // namespace web_host
