// Sound to one-bit samples and to a whole record: the sound comes at the
// record's rate (and at twice it, for mel) from the front end, which
// resamples; then one of a few ways of deciding each bit.
#pragma once

#include <stdint.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mel_match.h"
#include "parallel.h"
#include "packing.h"
#include "pause_gate.h"

namespace tool {

enum class method {
    mel_lifted,  // shaped, then refined until the output's mel spectrum, as a recogniser hears it, follows the sound's
    shaped,      // the bits whose low band best follows soft-clipped emphasised speech
    emph2f,      // pre-emphasis twice, its corner fixed in Hz, then the sign
};

struct method_info {
    method m;
    const char* name;
    const char* about;
};
std::span<const method_info> methods();
std::optional<method> method_by_name(const std::string& name);

// What a mel method's search holds the bits to (the plain goal for others).
mel_goal goal_of(method m);

// The plain steps the plain methods are made of (the benches' too):
// y[n] = x[n] - a x[n-1], and the sign, an exact zero keeping the level.
std::vector<float> emphasis(std::vector<float> y, float a);
std::vector<float> emphasis(std::span<const float> x, float a);
std::vector<uint8_t> sign(std::span<const float> x);

// One value, 0 or 1, per sample; x is at `rate` samples a second.
// wide: the same sound at twice the rate, which mel needs up to
// mel_top_rate (std::invalid_argument without it). p: the sound as
// a recording (rezu-tool encode's default) or as it is; effort: how far
// mel's search looks (mel_match.h).
std::vector<uint8_t> one_bit(std::span<const float> x, method m, double rate, std::span<const float> wide = {},
                             const work& w = {}, preparation p = preparation::none, int effort = default_effort);
// The same, with the sound at twice the rate read a piece at a time, as
// long as mel needs it.
std::vector<uint8_t> one_bit(std::span<const float> x, method m, double rate, const sound_source& wide,
                             const work& w, preparation p = preparation::none, int effort = default_effort);
// shaped's bits, then mel's search held to any goal, as one_bit makes
// mellift's with its own: for methods measured beside it (bench/methods/).
std::vector<uint8_t> searched_bits(std::span<const float> x, double rate, const sound_source& wide, const work& w,
                                   preparation p, int effort, const mel_goal& goal);
std::vector<uint8_t> searched_bits(std::span<const float> x, double rate, std::span<const float> wide, const work& w,
                                   preparation p, int effort, const mel_goal& goal);

// What a record is made with, besides its sound.
struct encode_settings {
    std::string rate_text;  // the header's rate column; the sound is at its whole part
    int reps = 1;
    int pause_ms = 0;
    std::string menu = "NM";
    method m = method::mel_lifted;
    preparation p = preparation::recording;
    int effort = default_effort;
    work w;
};

// The one call of every front end: x at the whole part of s.rate_text a
// second, wide the same sound at twice that (read only by mel, as long as
// it needs), to the record's bits, or to the whole record with its fresh
// header. std::invalid_argument when the settings do not fit a header.
std::vector<uint8_t> encode_bits(std::span<const float> x, const sound_source& wide, const encode_settings& s);
std::vector<uint8_t> encode_record(std::span<const float> x, const sound_source& wide, const encode_settings& s);
// The same with wide held whole (the page's, made by the browser).
std::vector<uint8_t> encode_record(std::span<const float> x, std::span<const float> wide, const encode_settings& s);

// The leak of emph2f at a rate: 0.8 at 9973/s, nearer 1 at higher rates.
float fixed_corner_leak(double rate);

}  // namespace tool
