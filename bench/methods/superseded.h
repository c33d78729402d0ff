// The encoder's methods that mellift superseded, beside the ones the tool
// offers, for the benches and their tests that compare them all.
#pragma once

#include <stdint.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "encode.h"

namespace bench {

enum class method {
    mel,           // shaped, then refined until the output's mel spectrum follows the sound's
    mel_lifted,    // the tool's default
    mel_means,     // mel, with each band's mean over the sound left free, as a recogniser hears it
    shaped,        // the tool's
    emph2f,        // the tool's
    emph2,         // pre-emphasis twice, then the sign
    diff2,         // second difference, then the sign
    diff1,         // first difference, then the sign
    clip,          // the sign of the sound itself
    sigma_delta1,  // first-order sigma-delta modulator
    sigma_delta2,  // second-order sigma-delta modulator
};

struct method_info {
    method m;
    const char* name;
    const char* about;
};
// Every method, the tool's among them, in the order the tool once listed them.
std::span<const method_info> methods();
std::optional<method> method_by_name(const std::string& name);
// Whether the tool offers m itself.
bool offered(method m);

// What a mel method's search holds the bits to (the plain goal for others).
tool::mel_goal goal_of(method m);

// As tool::one_bit, for any of them.
std::vector<uint8_t> one_bit(std::span<const float> x, method m, double rate, std::span<const float> wide = {},
                             const tool::work& w = {}, tool::preparation p = tool::preparation::none,
                             int effort = tool::default_effort);
std::vector<uint8_t> one_bit(std::span<const float> x, method m, double rate, const tool::sound_source& wide,
                             const tool::work& w, tool::preparation p = tool::preparation::none,
                             int effort = tool::default_effort);

}  // namespace bench
