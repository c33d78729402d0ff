#include "sound_io.h"

#include <cmath>
#include <stdexcept>

namespace tool {

sound read_sound(const std::string& path) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (!sf) throw std::runtime_error("cannot read sound file '" + path + "': " + sf_strerror(nullptr));
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> closer(sf, sf_close);
    if (info.channels < 1 || info.samplerate < 1)
        throw std::runtime_error("'" + path + "' has no channels or no sample rate");

    sound s;
    s.rate = info.samplerate;
    const size_t ch = static_cast<size_t>(info.channels);
    // Grown by doubling, a long sound's vector would touch half as much again.
    if (info.frames > 0 && info.frames < (sf_count_t(1) << 32)) s.samples.reserve(static_cast<size_t>(info.frames));
    std::vector<float> frames(4096 * ch);
    for (;;) {
        const sf_count_t got = sf_readf_float(sf, frames.data(), 4096);
        if (got <= 0) break;
        for (sf_count_t f = 0; f < got; ++f) {
            double sum = 0;
            for (size_t c = 0; c < ch; ++c) sum += frames[static_cast<size_t>(f) * ch + c];
            // A float file can hold NaN or infinity, which no encoder can follow.
            if (!std::isfinite(sum))
                throw std::runtime_error("'" + path + "' has samples that are not finite numbers");
            s.samples.push_back(static_cast<float>(sum / static_cast<double>(ch)));
        }
    }
    if (sf_error(sf) != SF_ERR_NO_ERROR)
        throw std::runtime_error("cannot read sound file '" + path + "': " + sf_strerror(sf));
    return s;
}

wav_writer::wav_writer(const std::string& path, int rate) : path_(path), out_(path, 0666) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    sf_ = sf_open_fd(out_.fd(), SFM_WRITE, &info, SF_FALSE);
    if (!sf_) throw std::runtime_error("cannot write '" + path + "': " + sf_strerror(nullptr));
    sf_command(sf_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

wav_writer::~wav_writer() {
    if (sf_) sf_close(sf_);
}

void wav_writer::write(std::span<const float> samples) {
    if (samples.empty()) return;
    const sf_count_t n = static_cast<sf_count_t>(samples.size());
    if (sf_write_float(sf_, samples.data(), n) != n)
        throw std::runtime_error("cannot write '" + path_ + "': " + sf_strerror(sf_));
}

void wav_writer::commit() {
    const int rc = sf_close(sf_);
    sf_ = nullptr;
    if (rc != 0) throw std::runtime_error("cannot write '" + path_ + "': " + sf_error_number(rc));
    out_.commit();
}

}  // namespace tool
