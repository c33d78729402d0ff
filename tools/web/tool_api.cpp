// The tool's record code for the page: the header as `rezu-tool info` shows
// it, the ideal rendering and its pictures, and the encoder's default method over sound that
// the browser has already resampled.
#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "encode.h"
#include "mel_match.h"
#include "parallel.h"
#include "pictures.h"
#include "progress_count.h"
#include "info_text.h"
#include "linux/memory_text.h"
#include "record.h"
#include "render_record.h"
#include "voice.h"

namespace {

std::string text;
std::vector<float> samples;
std::vector<uint8_t> bytes;
std::vector<uint8_t> spectrogram;
std::vector<float> envelope;
bool capped = false;

// The page's run module has the Linux build's default memory.
constexpr uint64_t page_memory = linux_host::default_memory;

// The record as the page's run module loads it: cut where its memory ends.
std::span<const uint8_t> record_of(const uint8_t* file, size_t n) {
    const std::span<const uint8_t> f(file, n);
    const auto rec = f.subspan(tool::default_offset(f));
    return rec.first(std::min(rec.size(), tool::load_limit(page_memory)));
}

}  // namespace

// The encoder's own count of its work, to the encode Worker's script from
// inside the one call: a few times a second, and once at the end.
EM_JS(void, web_encode_progress, (double fraction), {
    if (Module.rezuProgress) Module.rezuProgress(fraction);
});

namespace {

double progress_shown_ms = 0;
void encode_progress(const tool::progress& p) {
    const double now = emscripten_get_now();
    if (now - progress_shown_ms < 100) return;
    progress_shown_ms = now;
    web_encode_progress(p.fraction());
}

}  // namespace

extern "C" {

// The lines of `rezu-tool info NAME`, word for word.
EMSCRIPTEN_KEEPALIVE const char* rezu_info(const uint8_t* file, size_t n, const char* name) {
    const std::span<const uint8_t> f(file, n);
    text = tool::info_text(name, f, tool::default_offset(f), page_memory);
    return text.c_str();
}

// Why `rezu-tool render` and `play` would refuse the file as no voice
// record, completing "... is not a voice record: "; "" for a record.
EMSCRIPTEN_KEEPALIVE const char* rezu_record_problem(const uint8_t* file, size_t n) {
    const std::span<const uint8_t> f(file, n);
    text = tool::no_record_reason(f, tool::default_offset(f)).value_or("");
    return text.c_str();
}

// The header's numbers for the page: rate, repetitions, pause, record offset,
// record length, and 1 when the run module plays the rate as written.
EMSCRIPTEN_KEEPALIVE const int32_t* rezu_header(const uint8_t* file, size_t n) {
    static int32_t out[6];
    const std::span<const uint8_t> f(file, n);
    const size_t offset = tool::default_offset(f);
    const tool::header_fields h = tool::read_header(f.subspan(offset));
    out[0] = h.rate;
    out[1] = h.reps;
    out[2] = h.pause_ms;
    out[3] = static_cast<int32_t>(offset);
    out[4] = static_cast<int32_t>(n - offset);
    out[5] = !tool::playing_speed(h.rate).slowest;
    return out;
}

// The record's layout for the page: header length, bytes that never play,
// then first byte and width of the rate, menu, repetition and pause columns.
EMSCRIPTEN_KEEPALIVE const int32_t* rezu_format() {
    static const int32_t out[] = {header_length, never_played, rate_column,  rate_width,  menu_column,
                                  menu_width,    reps_column,  reps_width,   pause_column, pause_width};
    return out;
}

// The rate a bit is held at when the header's rate is too slow (1220.7 a
// second), and that hold in loop passes.
EMSCRIPTEN_KEEPALIVE double rezu_slowest_rate() { return tool::slowest_rate; }
EMSCRIPTEN_KEEPALIVE int32_t rezu_longest_hold() { return static_cast<int32_t>(tool::longest_hold_passes); }

// Why `rezu-tool encode` would refuse a rate, repetitions and pause given as
// texts, in the page's words; "" when it takes them.
EMSCRIPTEN_KEEPALIVE const char* rezu_settings_problem(const char* rate, const char* reps, const char* pause) {
    text.clear();
    auto range = [](long long lo, long long hi) { return std::to_string(lo) + " to " + std::to_string(hi); };
    if (tool::written_rate(rate) < lowest_rate)
        text = "The sample rate must be a number of at most " + std::to_string(rate_width) +
               " characters, like 9973 or 9973.6, not '" + rate + "'.";
    else if (!tool::whole_number(reps, lowest_reps, highest_reps))
        text = "Repetitions must be a whole number from " + range(lowest_reps, highest_reps) + ", not '" + reps + "'.";
    else if (!tool::whole_number(pause, lowest_pause, highest_pause))
        text = "The pause must be a whole number of ms from " + range(lowest_pause, highest_pause) + ", not '" +
               pause + "'.";
    return text.c_str();
}

// The ideal playback at 48 kHz (one repetition when it repeats until a key),
// as `rezu-tool render` makes it; 0 samples when the rate gives no speed. A
// record that would play longer than max_seconds is rendered once and cut to
// about that (rezu_render_capped() says so): the page holds every sample.
EMSCRIPTEN_KEEPALIVE const float* rezu_render(const uint8_t* file, size_t n, int once, double max_seconds) {
    samples.clear();
    samples.shrink_to_fit();
    capped = false;
    auto rec = record_of(file, n);
    const tool::header_fields h = tool::read_header(rec);
    if (!static_cast<bool>(tool::repetition_seconds(h, rec.size()))) return samples.data();
    tool::render_settings s;
    s.once = once != 0 || h.reps == 0;
    std::vector<uint8_t> cut;
    if (const tool::render_plan p = tool::plan_render(h, rec.size(), s); static_cast<double>(p.end_ns) > max_seconds * 1e9) {
        capped = true;
        s.once = true;
        const double bit_s = static_cast<double>(p.speed.ns_num) / static_cast<double>(p.speed.ns_den) / 1e9;
        const size_t bytes_kept = static_cast<size_t>(max_seconds / bit_s / 8) + 1;
        if (bytes_kept < tool::played_bytes(rec.size())) {
            cut.assign(rec.begin(), rec.begin() + static_cast<std::ptrdiff_t>(header_length + bytes_kept));
            cut.insert(cut.end(), never_played, 0);
            rec = cut;
        }
    }
    tool::render_record(rec, s, [](std::span<const float> x) { samples.insert(samples.end(), x.begin(), x.end()); });
    return samples.data();
}
EMSCRIPTEN_KEEPALIVE size_t rezu_render_length() { return samples.size(); }
EMSCRIPTEN_KEEPALIVE int rezu_render_capped() { return capped ? 1 : 0; }
// Seconds the record plays for (each repetition and pause, as far as the run
// module loads it), or -1 until a key.
EMSCRIPTEN_KEEPALIVE double rezu_play_seconds(const uint8_t* file, size_t n) {
    const auto rec = record_of(file, n);
    const tool::header_fields h = tool::read_header(rec);
    if (h.reps == 0) return -1;
    return static_cast<double>(tool::plan_render(h, rec.size(), {}).end_ns) / 1e9;
}

// The pictures of n samples at 48 kHz: the spectrogram up to top_hz as RGBA
// rows from the top, and rezu_pictures_envelope() the width levels of
// speech's band, each 0 to 1.
EMSCRIPTEN_KEEPALIVE const uint8_t* rezu_pictures(const float* x, size_t n, int width, int height, double top_hz) {
    const size_t w = static_cast<size_t>(std::max(0, width)), h = static_cast<size_t>(std::max(0, height));
    tool::picture_levels l = tool::picture_levels_of(std::span<const float>(x, n), 48000, w, h, top_hz);
    spectrogram = tool::coloured(l.cells);
    envelope = std::move(l.envelope);
    return spectrogram.data();
}
EMSCRIPTEN_KEEPALIVE const float* rezu_pictures_envelope() { return envelope.data(); }

// A record from sound at the rate's whole part (x) and at twice it (wide),
// by the default method; null when the settings do not fit a header.
EMSCRIPTEN_KEEPALIVE const uint8_t* rezu_encode(const float* x, size_t nx, const float* wide, size_t nw,
                                                const char* rate_text, int reps, int pause_ms) {
    bytes.clear();
    const std::string rate(rate_text);
    const double r = static_cast<double>(tool::written_rate(rate));
    if (r < lowest_rate || reps < lowest_reps || reps > highest_reps || pause_ms < lowest_pause ||
        pause_ms > highest_pause)
        return nullptr;
    const std::span<const float> w = r <= tool::mel_top_rate ? std::span<const float>(wide, nw) : std::span<const float>();
    tool::progress meter;
    meter.on_advance = encode_progress;
    progress_shown_ms = emscripten_get_now();
    tool::encode_settings settings{.rate_text = rate, .reps = reps, .pause_ms = pause_ms};
    settings.w.meter = &meter;
    bytes = tool::encode_record(std::span<const float>(x, nx), w, settings);
    web_encode_progress(meter.fraction());
    return bytes.data();
}
EMSCRIPTEN_KEEPALIVE size_t rezu_encode_length() { return bytes.size(); }

EMSCRIPTEN_KEEPALIVE void* rezu_alloc(size_t n) { return malloc(n); }
EMSCRIPTEN_KEEPALIVE void rezu_free(void* p) { free(p); }

}  // extern "C"
