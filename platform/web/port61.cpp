// System control port 61h. Every access is stamped on the timeline; the
// stamps go to the page (the test compares them with the Linux trace) and
// bit 1, the speaker, goes through the shared renderer to the AudioWorklet,
// whose queue the timeline's pace follows.
#include <emscripten.h>

#include <vector>

#include "host.h"
#include "pc.h"
#include "speaker_render.h"
#include "timeline.h"

EM_JS(void, web_stamps, (const double* t_ns, const uint8_t* kind_value, int n), {
    Module.rezuStamps(HEAPF64.slice(t_ns >> 3, (t_ns >> 3) + n), HEAPU8.slice(kind_value, kind_value + 2 * n));
});
// Samples waiting in the AudioWorklet as it last said, -1 while it does not
// play; and how many times it has started (again, after running dry).
EM_JS(double, web_queued_samples, (), { return Module.rezuQueued; });
EM_JS(int, web_queue_starts, (), { return Module.rezuQueueStarts; });
EM_JS(void, web_pace, (double aim_ns, double level_ns), { Module.rezuPace(aim_ns, level_ns); });
EM_JS(void, web_sound, (double first_sample, const float* pcm, int n), {
    Module.rezuSound(first_sample, HEAPF32.slice(pcm >> 2, (pcm >> 2) + n));
});

namespace {

// What a PC's port 61h reads after start-up.
uint8_t port61 = 0x30;
bool sounded = false;
bool speaker_high = false;

// The sound starts this long before the first change, so its fade-in is
// kept; the silent calibration before it is not sent.
constexpr uint64_t lead_in_ns = 5000000;
uint64_t skip_samples = UINT64_MAX;

constexpr int stamp_capacity = 8192;
double stamp_t[stamp_capacity];
uint8_t stamp_kv[2 * stamp_capacity];
int stamps = 0;

render::speaker_renderer* renderer = nullptr;
std::vector<float> pcm;
uint64_t samples_done = 0;

// The queue's level just after a start is its aim; it is learnt over this
// many rests (2 s), and followed with an average over about 16.
constexpr int aim_rests = 100;
int aim_count = 0;
int starts_seen = 0;
double aim_ns = 0;
double level_ns = 0;

// The AudioWorklet runs on the audio device's clock, not the Worker's: a
// queue that slowly empties means the device plays faster than the clock
// runs, and the timeline follows.
int64_t queue_error() {
    const double queued = web_queued_samples();
    if (queued < 0) return 0;
    if (const int starts = web_queue_starts(); starts != starts_seen) {
        starts_seen = starts;
        aim_count = 0;
    }
    const double level = queued * 1e9 / render::sample_rate;
    if (aim_count < aim_rests) {
        aim_ns = aim_count == 0 ? level : aim_ns + (level - aim_ns) / (aim_count + 1);
        level_ns = aim_ns;
        ++aim_count;
        return 0;
    }
    level_ns += (level - level_ns) / 16;
    web_pace(aim_ns, level_ns);
    return static_cast<int64_t>(level_ns - aim_ns);
}

void flush_stamps() {
    if (stamps > 0) web_stamps(stamp_t, stamp_kv, stamps);
    stamps = 0;
}

void stamp(char kind, uint8_t value) {
    if (stamps == stamp_capacity) flush_stamps();
    // Below 2^53 ns (104 days) a double holds the stamp exactly.
    stamp_t[stamps] = static_cast<double>(timeline::now_ns());
    stamp_kv[2 * stamps] = static_cast<uint8_t>(kind);
    stamp_kv[2 * stamps + 1] = value;
    ++stamps;
}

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

namespace host {

uint8_t port61_value() { return port61; }

void speaker_start() { timeline::set_pace_error(queue_error); }

void speaker_advance(uint64_t now_ns) {
    flush_stamps();
    if (!renderer) return;
    renderer->render_until(now_ns, pcm);
    send_sound();
}

void speaker_finish(uint64_t now_ns) {
    flush_stamps();
    if (!renderer) return;
    renderer->finish(now_ns, pcm);
    send_sound();
}

}  // namespace host

namespace pc {

uint8_t inportb(uint16_t port) {
    if (port != 0x61) return 0xff;
    stamp('R', port61);
    return port61;
}

void outportb(uint16_t port, uint8_t value) {
    if (port != 0x61) return;
    port61 = value;
    stamp('W', value);
    if (!renderer) renderer = new render::speaker_renderer();
    const bool high = (value & 0x02) != 0;
    if (high == speaker_high) return;
    speaker_high = high;
    if (high && !sounded) {
        sounded = true;
        const uint64_t t = timeline::now_ns();
        skip_samples = render::samples_for(t > lead_in_ns ? t - lead_in_ns : 0);
        // Nothing before the first sound can be heard: from here on the
        // timeline keeps real time.
        timeline::anchor();
    }
    renderer->change(timeline::now_ns(), high);
}

void nosound() { outportb(0x61, static_cast<uint8_t>(inportb(0x61) & 0xfc)); }

void delay(uint16_t ms) {
    timeline::wait(static_cast<uint64_t>(ms) * 1000000000u + timeline::loop_pass_ps);
}

}  // namespace pc
