// A scripted PC for exact tests of the core: it records every platform call
// and lets a test deliver timer ticks at chosen points of the program's flow.
#pragma once

#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pc.h"

namespace fake {

// Places where a script may act (deliver a tick, press a key). A write, read,
// nosound or setvect point comes right after the call has done its work; a
// peek point just before the byte is read; a delay point while the delay runs.
enum class point { loop, probe, wait, peek, write, read, delay, nosound, setvect };

enum class ev {
    startup, signal, printf, exit, coreleft, farmalloc, open, lseek, read, close,
    getvect, setvect, disable, enable, tick, kbhit, getch, port_read, port_write, nosound, delay
};

struct event {
    ev kind;
    int64_t value = 0;      // port byte, ms, status, size, offset or result
    uint32_t pos = 0;       // read: buffer position
    uint32_t count = 0;     // read: bytes asked
    pc::routine routine = nullptr;  // getvect, setvect, tick
    bool irq_off = false;   // maskable interrupts were disabled
    bool in_tick = false;   // called from a tick routine
    uint64_t loops = 0;     // loop passes made before it
    uint64_t points = 0;    // script points passed before it
};

// A file: `prefix` bytes of 0xEE (a program file's run module), then `data`.
// `plan` gives the results of the first reads: n > 0 returns at most n bytes,
// a negative value is returned as is; later reads return what is there.
struct file {
    uint32_t prefix = 0;
    std::vector<uint8_t> data;
    std::vector<int> plan;
};

struct machine {
    // Set up by a test.
    uint32_t core_left = 200000;
    bool alloc_null = false;
    uint8_t fill = 0xAA;  // what a fresh block holds
    uint8_t port61 = 0x30;
    std::map<std::string, file> files;
    std::deque<int16_t> keys;
    std::function<void(point)> script;
    bool record_peeks = false;
    uint64_t point_limit = 200000000;  // a run that goes on past this is stuck

    // Observed.
    std::vector<event> events;
    std::vector<uint32_t> peeks;
    std::vector<std::string> faults;  // misuse of the platform: every test expects none
    std::string out;
    std::vector<uint8_t> block;
    bool block_given = false;
    pc::routine vector1c = nullptr;
    bool irq_off = false;
    bool tick_held = false;
    bool in_tick = false;
    uint64_t loops = 0, probes = 0, waits = 0, writes = 0, points = 0, ticks = 0;
    uint64_t bios_ticks = 0;
    // Counted since the last setvect and since the last tick.
    uint64_t writes_since_setvect = 0, loops_since_setvect = 0, points_since_setvect = 0;
    uint64_t probes_since_tick = 0;
    int setvects = 0;

    struct handle {
        std::string path;
        uint64_t at = 0;
        size_t plan_next = 0;
        bool open = true;
    };
    std::vector<handle> handles;
};

extern machine m;

// A fresh machine and every variable of the core back to zero, as at start.
void reset();
// The routine on the user timer hook when the program starts.
void bios_routine();
// n timer ticks now; while interrupts are disabled one is held until enable.
void tick(int n = 1);

struct outcome {
    bool exited;
    int status;
};
// Runs fn; a call of pc::exit inside it comes back here. fn must hold no
// object with a destructor across its calls into the core.
outcome run_raw(void (*fn)(void*), void* ctx);
template <typename F>
outcome run(F fn) {
    return run_raw([](void* c) { (*static_cast<F*>(c))(); }, &fn);
}
// Ends the run in progress as a fault (a stuck loop, a blocking read).
[[noreturn]] void give_up(const std::string& why);

// Helpers over the record.
std::vector<event> of_kind(ev kind);
std::vector<uint8_t> port_writes();
size_t count(ev kind);

}  // namespace fake
