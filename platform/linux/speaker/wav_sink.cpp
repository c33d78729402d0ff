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

#include "private/output.h"
#include "quote_name.h"

namespace speaker {
namespace {

constexpr size_t block_samples = render::sample_rate / 10;
constexpr size_t path_room = 4096;  // REZU_SPEAKER's longest entry
using shown_name = char[quoted_room(path_room)];

class wav final : public output {
public:
    wav(SNDFILE* file, const shown_name& shown, pcm_feed& feed) : file_(file), feed_(feed) {
        memcpy(shown_, shown, sizeof shown_);
    }
    ~wav() override { sf_close(file_); }

    void access(uint64_t t_ns, char kind, uint8_t value) override { feed_.access(t_ns, kind, value); }
    void advance(uint64_t t_ns) override { write_out(feed_.advance(t_ns)); }
    void close(uint64_t t_ns, bool) override {
        write_out(feed_.finish(t_ns));
        write_block();
    }

private:
    void write_block();
    void write_out(const std::vector<float>& pcm);

    SNDFILE* file_;
    bool failed_ = false;
    shown_name shown_;  // the path, quoted for messages
    pcm_feed& feed_;
    size_t held_ = 0;
    short block_[block_samples];
};

void wav::write_block() {
    const sf_count_t n = static_cast<sf_count_t>(held_);
    held_ = 0;
    if (n == 0 || failed_) return;
    if (sf_write_short(file_, block_, n) != n) {
        fprintf(stderr, "rezu: wav: writing %s failed (%s); the recording stops here\n", shown_, sf_strerror(file_));
        failed_ = true;
    }
}

void wav::write_out(const std::vector<float>& pcm) {
    for (float x : pcm) {
        float y = x * 32767.0f;
        y = y > 32767.0f ? 32767.0f : y < -32767.0f ? -32767.0f : y;
        block_[held_++] = static_cast<short>(lrintf(y));
        if (held_ == block_samples) write_block();
    }
}

}  // namespace

std::unique_ptr<output> open_wav(const char* path, shared_feed& feed) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(render::sample_rate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // Opened without waiting, so that a FIFO without a reader cannot hold up
    // the start; a WAV file needs a file it can go back into for its header.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
    const int err = errno;
    shown_name shown;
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
    pcm_feed* const shared = feed.get();
    std::unique_ptr<output> w(shared ? new (std::nothrow) wav(f, shown, *shared) : nullptr);
    if (!w) sf_close(f);
    return w;
}

}  // namespace speaker
