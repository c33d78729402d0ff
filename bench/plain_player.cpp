// A plain real-time player, for comparison: a WAV file read whole and queued
// to SDL's default device in 20 ms pieces as the device takes them.
#include <SDL2/SDL.h>
#include <sndfile.h>
#include <stdio.h>

#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: plain_player FILE.wav\n");
        return 2;
    }
    SF_INFO info{};
    SNDFILE* f = sf_open(argv[1], SFM_READ, &info);
    if (!f) {
        fprintf(stderr, "plain_player: %s\n", sf_strerror(nullptr));
        return 1;
    }
    std::vector<float> pcm(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_readf_float(f, pcm.data(), info.frames);
    sf_close(f);
    if (SDL_Init(SDL_INIT_AUDIO) != 0) return 1;
    SDL_AudioSpec want{}, got{};
    want.freq = info.samplerate;
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(info.channels);
    want.samples = 2048;
    // With no changes allowed, SDL itself converts to what the device takes, so the floats are
    // queued as they are.
    const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
    if (!dev) return 1;
    // Dividing before multiplying by the channels keeps a piece to whole frames: 44100 Hz stereo
    // gives 882 frames, 1764 floats.
    const size_t piece = static_cast<size_t>(info.samplerate / 50 * info.channels);
    // SDL reports its queue in bytes, so this 100 ms limit is in bytes too: 4410 * 2 * 4 = 35280
    // at 44100 Hz stereo.
    const Uint32 ahead = static_cast<Uint32>(info.samplerate / 10 * info.channels * sizeof(float));
    // The device opens paused; unless started, it never drains the queue and the waits below never
    // end.
    SDL_PauseAudioDevice(dev, 0);
    for (size_t at = 0; at < pcm.size(); at += piece) {
        while (SDL_GetQueuedAudioSize(dev) > ahead) SDL_Delay(10);
        const size_t n = at + piece < pcm.size() ? piece : pcm.size() - at;
        SDL_QueueAudio(dev, pcm.data() + at, static_cast<Uint32>(n * sizeof(float)));
    }
    while (SDL_GetQueuedAudioSize(dev) > 0) SDL_Delay(10);
    // Closing drops whatever is still queued, hence the wait first.
    SDL_CloseAudioDevice(dev);
    SDL_Quit();
    return 0;
}
