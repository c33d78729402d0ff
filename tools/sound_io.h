// Sound files through libsndfile: any readable file in, WAV out.
#pragma once

#include <sndfile.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files.h"

namespace tool {

struct sound {
    std::vector<float> samples;  // one channel: the mean of the file's channels
    double rate = 0;
};

// "-" reads standard input; so does a pipe or a device, since a sound file
// reader may seek: such a stream is read whole first, up to largest_input.
sound read_sound(const std::string& path);

// The name of the sound file format that bytes are in (e.g. "WAV
// (Microsoft)"), if libsndfile reads them as one.
std::optional<std::string> sound_format(std::span<const uint8_t> bytes);

struct fd_file;

// 16-bit PCM WAV, mono; appears under its name, or goes to its stream, when
// commit() succeeds.
class wav_writer {
public:
    wav_writer(const std::string& path, int rate);
    ~wav_writer();
    wav_writer(const wav_writer&) = delete;
    wav_writer& operator=(const wav_writer&) = delete;

    void write(std::span<const float> samples);
    void commit();

private:
    [[noreturn]] void fail(const char* library_text);

    std::string name_;
    output out_;
    std::unique_ptr<fd_file> file_;  // what libsndfile writes through
    SNDFILE* sf_ = nullptr;
};

}  // namespace tool
