// The sound the tool's encoder works on: a sound file resampled by the tool
// to a rate's whole part and to twice it, as raw 32-bit floats. The page's
// encoder is given the same sound, so the two must make the same bits.
#include <stdio.h>
#include <stdlib.h>

#include "encode.h"
#include "resample.h"
#include "sound_io.h"

static bool write_floats(const char* path, const std::vector<float>& x) {
    FILE* f = fopen(path, "wb");
    if (!f) return false;
    const bool ok = fwrite(x.data(), sizeof(float), x.size(), f) == x.size();
    return fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: rezu_resampled_pcm SOUND RATE X.f32 WIDE.f32\n");
        return 2;
    }
    const tool::sound s = tool::read_sound(argv[1]);
    const double rate = static_cast<double>(atol(argv[2]));
    if (!write_floats(argv[3], tool::resample(s.samples, s.rate, rate)) ||
        !write_floats(argv[4], tool::resample(s.samples, s.rate, 2 * rate))) {
        fprintf(stderr, "rezu_resampled_pcm: cannot write\n");
        return 1;
    }
    return 0;
}
