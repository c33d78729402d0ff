// The tool's record code for the page: the header as `rezu-tool info` shows
// it, the ideal rendering, and the encoder's default method over sound that
// the browser has already resampled.
#include <emscripten.h>

#include <cmath>
#include <string>
#include <vector>

#include "encode.h"
#include "mel_match.h"
#include "info_text.h"
#include "record.h"
#include "render_record.h"
#include "voice.h"

namespace {

std::string text;
std::vector<float> samples;
std::vector<uint8_t> bytes;

std::span<const uint8_t> record_of(const uint8_t* file, size_t n) {
    const std::span<const uint8_t> f(file, n);
    return f.subspan(tool::default_offset(f));
}

}  // namespace

extern "C" {

// The lines of `rezu-tool info NAME`, word for word.
EMSCRIPTEN_KEEPALIVE const char* rezu_info(const uint8_t* file, size_t n, const char* name) {
    const std::span<const uint8_t> f(file, n);
    text = tool::info_text(name, f, tool::default_offset(f));
    return text.c_str();
}

// The header's numbers for the page: rate, repetitions, pause, record offset, record length.
EMSCRIPTEN_KEEPALIVE const int32_t* rezu_header(const uint8_t* file, size_t n) {
    static int32_t out[5];
    const std::span<const uint8_t> f(file, n);
    const size_t offset = tool::default_offset(f);
    const tool::header_fields h = tool::read_header(f.subspan(offset));
    out[0] = h.rate;
    out[1] = h.reps;
    out[2] = h.pause_ms;
    out[3] = static_cast<int32_t>(offset);
    out[4] = static_cast<int32_t>(n - offset);
    return out;
}

// The ideal playback at 48 kHz (one repetition when it repeats until a key),
// as `rezu-tool render` makes it; 0 samples when the rate gives no speed.
EMSCRIPTEN_KEEPALIVE const float* rezu_render(const uint8_t* file, size_t n, int once) {
    samples.clear();
    const auto rec = record_of(file, n);
    const tool::header_fields h = tool::read_header(rec);
    if (!tool::repetition_seconds(h, rec.size())) return samples.data();
    tool::render_settings s;
    s.once = once != 0 || h.reps == 0;
    tool::render_record(rec, s, [](std::span<const float> x) { samples.insert(samples.end(), x.begin(), x.end()); });
    return samples.data();
}
EMSCRIPTEN_KEEPALIVE size_t rezu_render_length() { return samples.size(); }

// A record from sound at the rate's whole part (x) and at twice it (wide),
// by the default method; null when the settings do not fit a header.
EMSCRIPTEN_KEEPALIVE const uint8_t* rezu_encode(const float* x, size_t nx, const float* wide, size_t nw,
                                                const char* rate_text, int reps, int pause_ms) {
    bytes.clear();
    const std::string rate(rate_text);
    const double r = std::floor(std::atof(rate_text));
    if (!(r >= 1) || rate.size() > 6 || reps < -999 || reps > 9999 || pause_ms < -9999 || pause_ms > 99999) return nullptr;
    const std::vector<uint8_t> header = tool::make_header(rate, reps, pause_ms, "NM");
    const std::span<const float> w = r <= tool::mel_top_rate ? std::span<const float>(wide, nw) : std::span<const float>();
    bytes = tool::make_record(header, tool::one_bit(std::span<const float>(x, nx), tool::method::mel_lifted, r, w, {},
                                                    tool::preparation::recording));
    return bytes.data();
}
EMSCRIPTEN_KEEPALIVE size_t rezu_encode_length() { return bytes.size(); }

EMSCRIPTEN_KEEPALIVE void* rezu_alloc(size_t n) { return malloc(n); }
EMSCRIPTEN_KEEPALIVE void rezu_free(void* p) { free(p); }

}  // extern "C"
