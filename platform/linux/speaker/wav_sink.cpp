// wav:PATH — the rendered sound as a 48 kHz 16-bit mono WAV file. Samples go
// out in blocks of 0.1 s and the header is rewritten with every block, so the
// file is valid at every moment, even if the process is killed outright.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <sndfile.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "pcm_feed.h"
#include "quote_name.h"
#include "speaker_render.h"
#include "speaker.h"

namespace speaker {
namespace {

constexpr size_t block_samples = render::sample_rate / 10;
constexpr size_t path_room = 4096;  // REZU_SPEAKER's longest entry

struct wav {
    SNDFILE* file;
    bool failed;
    char shown[quoted_room(path_room)];  // the path, quoted for messages
    pcm_feed* feed;
    size_t held;
    short block[block_samples];
};

void write_block(wav* w) {
    const sf_count_t n = static_cast<sf_count_t>(w->held);
    w->held = 0;
    if (n == 0 || w->failed) return;
    if (sf_write_short(w->file, w->block, n) != n) {
        fprintf(stderr, "rezu: wav: writing %s failed (%s); the recording stops here\n", w->shown,
                sf_strerror(w->file));
        w->failed = true;
    }
}

void write_out(wav* w, const std::vector<float>& pcm) {
    for (float x : pcm) {
        float y = x * 32767.0f;
        y = y > 32767.0f ? 32767.0f : y < -32767.0f ? -32767.0f : y;
        w->block[w->held++] = static_cast<short>(lrintf(y));
        if (w->held == block_samples) write_block(w);
    }
}

void* open_wav(const char* path) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(render::sample_rate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // Opened without waiting, so that a FIFO without a reader cannot hold up
    // the start; a WAV file needs a file it can go back into for its header.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
    const int err = errno;
    char shown[sizeof wav::shown];
    quote_name(path, strlen(path), shown, sizeof shown);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        fprintf(stderr, "rezu: wav: cannot write %s (%s); no recording is made\n", shown,
                fd < 0 ? (err == ENXIO ? "a FIFO that nobody reads" : strerror(err)) : "not a file");
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    SNDFILE* f = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!f) {
        fprintf(stderr, "rezu: wav: cannot write %s (%s); no recording is made\n", shown, sf_strerror(nullptr));
        ::close(fd);
        return nullptr;
    }
    sf_command(f, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    auto* w = new (std::nothrow) wav;
    pcm_feed* feed = w ? pcm_feed::acquire() : nullptr;
    if (!feed) {
        delete w;
        sf_close(f);
        return nullptr;
    }
    w->feed = feed;
    w->file = f;
    w->failed = false;
    w->held = 0;
    memcpy(w->shown, shown, sizeof shown);
    return w;
}

void access_wav(void* self, uint64_t t_ns, char kind, uint8_t value) {
    static_cast<wav*>(self)->feed->access(t_ns, kind, value);
}

void advance_wav(void* self, uint64_t t_ns) {
    auto* w = static_cast<wav*>(self);
    write_out(w, w->feed->advance(t_ns));
}

void close_wav(void* self, uint64_t t_ns, bool) {
    auto* w = static_cast<wav*>(self);
    write_out(w, w->feed->finish(t_ns));
    write_block(w);
    w->feed->release();
    sf_close(w->file);
    delete w;
}

}  // namespace

extern const sink_kind wav_kind = {"wav", true, open_wav, access_wav, advance_wav, close_wav, nullptr, nullptr};

}  // namespace speaker
