// Sound files through libsndfile: any readable file in, WAV out.
#pragma once

#include <sndfile.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "files.h"

namespace tool {

struct sound {
    std::vector<float> samples;  // one channel: the mean of the file's channels
    double rate = 0;
};

sound read_sound(const std::string& path);

// 16-bit PCM WAV, mono; appears under its name when commit() succeeds.
class wav_writer {
public:
    wav_writer(const std::string& path, int rate);
    ~wav_writer();
    wav_writer(const wav_writer&) = delete;
    wav_writer& operator=(const wav_writer&) = delete;

    void write(std::span<const float> samples);
    void commit();

private:
    std::string path_;
    atomic_output out_;
    SNDFILE* sf_ = nullptr;
};

}  // namespace tool
