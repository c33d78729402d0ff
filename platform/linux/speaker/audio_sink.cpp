// audio — the rendered sound on the default output device. Samples are
// queued as the timeline makes them final; the device starts once a latency
// buffer is queued, so host gaps shorter than the buffer are not heard.
#include <SDL2/SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <new>

#include "pcm_feed.h"
#include "speaker_render.h"
#include "speaker.h"

namespace speaker {
namespace {

constexpr uint32_t buffer_ms = 150;
constexpr uint32_t bytes_per_ms = render::sample_rate / 1000 * sizeof(float);

struct audio {
    SDL_AudioDeviceID device;
    uint32_t device_buffer_ms;
    bool playing;
    pcm_feed* feed;
};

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

void* open_audio(const char*) {
    signals_blocked guard;
    SDL_AudioDeviceID dev = 0;
    SDL_AudioSpec got{};
    bool initialised;
    {
        stderr_quiet quiet;
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        initialised = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        if (initialised) {
            SDL_AudioSpec want{};
            want.freq = static_cast<int>(render::sample_rate);
            want.format = AUDIO_F32SYS;
            want.channels = 1;
            want.samples = 2048;
            dev = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
        }
    }
    if (dev == 0) {
        no_device(SDL_GetError());
        if (initialised) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    auto* a = new (std::nothrow) audio;
    pcm_feed* feed = a ? pcm_feed::acquire() : nullptr;
    if (!feed) {
        delete a;
        SDL_CloseAudioDevice(dev);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    a->feed = feed;
    a->device = dev;
    a->device_buffer_ms = got.samples * 1000u / render::sample_rate + 1;
    a->playing = false;
    return a;
}

void queue(audio* a, const std::vector<float>& pcm) {
    if (pcm.empty()) return;
    // A queue that ran dry (a gap longer than the buffer) fills up again first.
    if (a->playing && SDL_GetQueuedAudioSize(a->device) == 0) {
        SDL_PauseAudioDevice(a->device, 1);
        a->playing = false;
    }
    SDL_QueueAudio(a->device, pcm.data(), static_cast<Uint32>(pcm.size() * sizeof(float)));
    if (!a->playing && SDL_GetQueuedAudioSize(a->device) >= buffer_ms * bytes_per_ms) {
        SDL_PauseAudioDevice(a->device, 0);
        a->playing = true;
    }
}

void access_audio(void* self, uint64_t t_ns, char kind, uint8_t value) {
    static_cast<audio*>(self)->feed->access(t_ns, kind, value);
}

void advance_audio(void* self, uint64_t t_ns) {
    auto* a = static_cast<audio*>(self);
    queue(a, a->feed->advance(t_ns));
}

// The last sound is heard: the queue drains, then the device's own buffer.
void close_audio(void* self, uint64_t t_ns) {
    auto* a = static_cast<audio*>(self);
    queue(a, a->feed->finish(t_ns));
    a->feed->release();
    const uint32_t queued_ms = SDL_GetQueuedAudioSize(a->device) / bytes_per_ms;
    if (queued_ms > 0 || a->playing) {
        SDL_PauseAudioDevice(a->device, 0);
        const uint32_t start = SDL_GetTicks();
        while (SDL_GetQueuedAudioSize(a->device) > 0 && SDL_GetTicks() - start < queued_ms + 1000) SDL_Delay(5);
        SDL_Delay(2 * a->device_buffer_ms + 20);
    }
    SDL_CloseAudioDevice(a->device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    delete a;
}

}  // namespace

const char* audio_failure() { return no_device_why[0] ? no_device_why : nullptr; }

extern const sink_kind audio_kind = {"audio", false, open_audio, access_audio, advance_audio, close_audio};

}  // namespace speaker
