// What the unit tests share: a fixture on a fresh fake PC, voice records, and
// scripts that place the calibration's ticks.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "fake_pc.h"
#include "playback.h"
#include "timing.h"
#include "voice.h"

using fake::ev;
using fake::m;
using fake::point;

class Core : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    void TearDown() override {
        for (const std::string& f : m.faults) ADD_FAILURE() << "platform misuse: " << f;
    }
};

// The header of the example record: rate "9973.6", menu "NM", 1 repetition, no pause.
inline std::vector<uint8_t> example_header() {
    std::string h = "9973.6";
    h += std::string(4, '\0');
    h += " 8000 32000 40000 ";
    h += "ABCDEFGHIJKL";
    h += "NM";
    h += " ";
    h += "   1";
    h += " ";
    h += "    0";
    h += std::string(47, '0');
    return std::vector<uint8_t>(h.begin(), h.end());
}

// A record of `length` bytes: the example header, varied sample bytes, the
// last three zero.
inline std::vector<uint8_t> example_record(size_t length = 5242) {
    std::vector<uint8_t> r = example_header();
    uint32_t x = 12345;
    while (r.size() < length) {
        x = x * 1103515245u + 12345u;
        r.push_back(static_cast<uint8_t>(x >> 16));
    }
    r.resize(length);
    for (size_t k = length >= 3 ? length - 3 : 0; k < length && k >= 100; ++k) r[k] = 0;
    return r;
}

inline void put_text(std::vector<uint8_t>& r, size_t at, const char* text) {
    for (size_t k = 0; text[k]; ++k) r[at + k] = static_cast<uint8_t>(text[k]);
}

// Gives the core a buffer of `size` bytes (the block's fill after `bytes`) as
// allocate and load_v would leave it.
inline void give_buffer(const std::vector<uint8_t>& bytes, size_t size) {
    m.block.assign(size, m.fill);
    for (size_t k = 0; k < bytes.size() && k < size; ++k) m.block[k] = bytes[k];
    m.block_given = true;
    v = m.block.data();
    mem_avail = static_cast<int32_t>(size);
}

// Places the calibration's ticks: the probe counts `probe` passes in its tick,
// and trial k counts trials[k] bytes (the last value repeats).
struct calibration {
    uint32_t probe = 10910;
    std::vector<uint32_t> trials;
    int trials_run = 0;
    std::function<void(point)> playback;  // what happens once our_handler is on the hook
    std::function<void(point)> in_trial;  // extra actions during a trial

    void operator()(point p) {
        const pc::routine r = m.vector1c;
        if (r == handler_2) {
            if (p == point::wait) fake::tick();
            if (p == point::probe && m.probes_since_tick == probe) fake::tick();
        } else if (r == our_handler_1k) {
            if (p == point::setvect) {
                if (++trials_run > 64) fake::give_up("the refinement does not stop");
                return;
            }
            if (in_trial) in_trial(p);
            const size_t k = static_cast<size_t>(trials_run - 1);
            const uint32_t bytes = trials.empty() ? 0 : trials[k < trials.size() ? k : trials.size() - 1];
            if (p != point::write) return;
            if (m.writes_since_setvect == 1) fake::tick(bytes == 0 ? 2 : 1);
            if (bytes > 0 && m.writes_since_setvect == 8ull * bytes + 1) fake::tick();
        } else if (r == our_handler) {
            if (playback) playback(p);
        }
    }
};

// Installs a script that lives as long as the test's object.
template <typename S>
void use(S& script) {
    m.script = [&script](point p) { script(p); };
}
