// audio — the rendered sound on the default output device. Samples are
// queued as the timeline makes them final; the timeline runs a lead ahead of
// the real clock, so the queue holds about that lead and host gaps shorter
// than it are not heard. The silent calibration before playback is not queued.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <new>

#include "private/output.h"
#include "private/sdl_library.h"
#include "queue_pace.h"
#include "speaker.h"
#include "speaker_render.h"

namespace speaker {
namespace {

const sdl::calls* S = nullptr;

// The device starts, and starts again after running dry, once this much is queued.
constexpr uint32_t start_ms = 40;
constexpr uint32_t bytes_per_ms = render::sample_rate / 1000 * sizeof(float);

// SDL's threads must not take the termination signals: the main flow waits
// for them in its sleeps and reads.
struct signals_blocked {
    sigset_t old;
    signals_blocked() {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGTERM);
        sigaddset(&s, SIGHUP);
        sigaddset(&s, SIGINT);
        pthread_sigmask(SIG_BLOCK, &s, &old);
    }
    ~signals_blocked() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

// The sound libraries under SDL report their own failures on standard error;
// a missing device is told in one line of ours instead.
struct stderr_quiet {
    int saved;
    stderr_quiet() {
        fflush(stderr);
        saved = dup(2);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, 2);
            ::close(null);
        }
    }
    ~stderr_quiet() {
        if (saved < 0) return;
        dup2(saved, 2);
        ::close(saved);
    }
};

// Told once all outputs are open, since the line says where the sound goes.
char no_device_why[256];

void no_device(const char* why) {
    snprintf(no_device_why, sizeof no_device_why, "%s", why && *why ? why : "unknown reason");
}

class audio final : public output {
public:
    audio(SDL_AudioDeviceID device, uint32_t device_buffer_ms, pcm_feed& feed)
        : device_(device), device_buffer_ms_(device_buffer_ms), feed_(feed) {}
    ~audio() override {
        if (!left_open_) {
            S->SDL_CloseAudioDevice(device_);
            S->SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }

    // A feed that never says where playback begins (the outputs' benchmark)
    // begins at its first sound.
    void access(uint64_t t_ns, char kind, uint8_t value) override {
        feed_.access(t_ns, kind, value);
        if (kind == 'W' && (value & 0x02)) begin(t_ns);
    }
    void advance(uint64_t t_ns) override { queue(feed_.advance(t_ns)); }
    void begin(uint64_t t_ns) override {
        if (skip_ == UINT64_MAX) skip_ = render::first_heard_sample(t_ns);
    }
    void close(uint64_t t_ns, bool drain) override;
    int64_t pace_error() override;

private:
    void queue(const std::vector<float>& pcm);

    SDL_AudioDeviceID device_;
    uint32_t device_buffer_ms_;
    pcm_feed& feed_;
    bool playing_ = false;
    bool left_open_ = false;      // for the process's end to close
    uint64_t skip_ = UINT64_MAX;  // samples before this one are not queued
    uint64_t received_ = 0;       // samples the feed has given
    emulated_pc::queue_pace pace_;
};

void audio::queue(const std::vector<float>& pcm) {
    const uint64_t from = received_;
    received_ += pcm.size();
    if (received_ <= skip_) return;
    const size_t first = from >= skip_ ? 0 : static_cast<size_t>(skip_ - from);
    // A queue that ran dry (a gap longer than the lead) fills up again first.
    if (playing_ && S->SDL_GetQueuedAudioSize(device_) == 0) {
        S->SDL_PauseAudioDevice(device_, 1);
        playing_ = false;
    }
    S->SDL_QueueAudio(device_, pcm.data() + first, static_cast<Uint32>((pcm.size() - first) * sizeof(float)));
    if (!playing_ && S->SDL_GetQueuedAudioSize(device_) >= start_ms * bytes_per_ms) {
        S->SDL_PauseAudioDevice(device_, 0);
        playing_ = true;
        pace_.restart();
    }
}

// The device's clock is not ours: a queue that slowly empties means the
// device plays faster than the real clock runs, and the timeline follows.
int64_t audio::pace_error() {
    if (!playing_) return 0;
    return pace_.error(static_cast<double>(S->SDL_GetQueuedAudioSize(device_)) / bytes_per_ms * 1e6);
}

// The last sound is heard: the queue drains, then the device's own buffer.
// A run ended by a signal does not wait for it.
void audio::close(uint64_t t_ns, bool drain) {
    queue(feed_.finish(t_ns));
    const uint32_t queued_ms = S->SDL_GetQueuedAudioSize(device_) / bytes_per_ms;
    if (drain && (queued_ms > 0 || playing_)) {
        S->SDL_PauseAudioDevice(device_, 0);
        const uint32_t start = S->SDL_GetTicks();
        while (!stop_draining && S->SDL_GetQueuedAudioSize(device_) > 0 && S->SDL_GetTicks() - start < queued_ms + 1000)
            S->SDL_Delay(5);
        if (!stop_draining) S->SDL_Delay(2 * device_buffer_ms_ + 20);
    }
    if (!drain) {
        // The run is ending by a signal: closing would wait for the device's
        // thread to finish a buffer; the process's end closes it at once.
        S->SDL_PauseAudioDevice(device_, 1);
        left_open_ = true;
    }
}

}  // namespace

const char* audio_failure() { return no_device_why[0] ? no_device_why : nullptr; }

std::unique_ptr<output> open_audio(const char*, shared_feed& feed) {
    signals_blocked guard;
    const char* why = nullptr;
    if (!S) S = sdl::load(&why);
    if (!S) {
        no_device(why);
        return nullptr;
    }
    SDL_AudioDeviceID dev = 0;
    SDL_AudioSpec got{};
    bool initialised;
    {
        stderr_quiet quiet;
        S->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        initialised = S->SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        if (initialised) {
            SDL_AudioSpec want{};
            want.freq = static_cast<int>(render::sample_rate);
            want.format = AUDIO_F32SYS;
            want.channels = 1;
            want.samples = 2048;
            dev = S->SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
        }
    }
    if (dev == 0) {
        no_device(S->SDL_GetError());
        if (initialised) S->SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    pcm_feed* const shared = feed.get();
    std::unique_ptr<output> a(
        shared ? new (std::nothrow) audio(dev, got.samples * 1000u / render::sample_rate + 1, *shared) : nullptr);
    if (!a) {
        S->SDL_CloseAudioDevice(dev);
        S->SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    return a;
}

}  // namespace speaker
