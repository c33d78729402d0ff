/*
 * Plays the PC for the core under test: the pc functions act on one shared machine, m, and log
 * most calls as events that a test reads afterwards. Time does not pass by itself. Chosen calls
 * pass through reached, which runs the test's script, and the script may call tick to run the
 * routine installed in vector 1Ch. Misuse is noted in m.faults, mostly without stopping the run.
 * exit and give_up leave the core by a long jump back to run_raw, so they work only inside a run,
 * and reset must come before each fresh one.
 */
#include "fake_pc.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "command_line.h"
#include "core_state.h"
#include "playback.h"
#include "timing.h"
#include "voice.h"

namespace fake {

machine m;

namespace {

// Points into the stack frame of the innermost run_raw, and is null outside a run, where exit and
// give_up abort instead of jumping.
jmp_buf* exit_to = nullptr;
int exit_status = 0;

// Copies the machine's state at the moment of the call, so the order of recording and changing
// matters: disable records first, and its event still shows interrupts on.
event make(ev kind, int64_t value = 0) {
    event e;
    e.kind = kind;
    e.value = value;
    e.irq_off = m.irq_off;
    e.in_tick = m.in_tick;
    e.loops = m.loops;
    e.points = m.points;
    return e;
}

void record(ev kind, int64_t value = 0) { m.events.push_back(make(kind, value)); }

void fault(const std::string& what) { m.faults.push_back(what); }

void reached(point p) {
    // Calls made by a tick routine neither count nor run the script, so a script that ticks is not
    // entered again from within its own tick.
    if (m.in_tick) return;
    ++m.points;
    ++m.points_since_setvect;
    // Ends a core loop that would otherwise spin for ever. The counters are raised first, so the
    // script sees the current point included.
    if (m.points > m.point_limit) give_up("the run does not end");
    if (m.script) m.script(p);
}

void deliver() {
    ++m.ticks;
    m.probes_since_tick = 0;
    event e = make(ev::tick);
    e.routine = m.vector1c;
    // Logged before the routine runs, so the tick stands ahead of whatever the routine records.
    m.events.push_back(e);
    if (!m.vector1c) return;
    m.in_tick = true;
    m.vector1c();
    m.in_tick = false;
}

// The pointer must be the start of the block itself; the offset travels separately in pos.
bool in_block(pc::far_ptr p, uint32_t pos) {
    return m.block_given && p == m.block.data() && pos < m.block.size();
}

}  // namespace

// The vector starts at bios_routine, so a test can tell whether the core put the old routine back.
void reset() {
    m = machine();
    m.vector1c = bios_routine;
    zero_run_state();
}

void bios_routine() { ++m.bios_ticks; }

void tick(int n) {
    for (int i = 0; i < n; ++i) {
        // The mask is tested anew for each tick. tick(3) with interrupts off leaves one held tick,
        // delivered by the next enable.
        if (m.irq_off) {
            // The interrupt controller holds one request, not a count.
            m.tick_held = true;
            continue;
        }
        deliver();
    }
}

// The previous target is kept and restored on both ways out, so runs can nest. outer must not
// change after setjmp, or its value after the jump would be undefined.
outcome run_raw(void (*fn)(void*), void* ctx) {
    jmp_buf here;
    jmp_buf* outer = exit_to;
    exit_to = &here;
    if (setjmp(here) != 0) {
        exit_to = outer;
        // The jump may have left a tick routine, skipping the line in deliver that clears this.
        m.in_tick = false;
        return {true, exit_status};
    }
    fn(ctx);
    exit_to = outer;
    return {false, 0};
}

void give_up(const std::string& why) {
    fault(why);
    if (!exit_to) {
        fprintf(stderr, "fake PC: %s outside a run\n", why.c_str());
        abort();
    }
    // Sets a run that was given up apart from one the core ended with its own status.
    exit_status = -1000;
    longjmp(*exit_to, 1);
}

std::vector<event> of_kind(ev kind) {
    std::vector<event> r;
    for (const event& e : m.events)
        if (e.kind == kind) r.push_back(e);
    return r;
}

std::vector<uint8_t> port_writes() {
    std::vector<uint8_t> r;
    for (const event& e : m.events)
        if (e.kind == ev::port_write) r.push_back(static_cast<uint8_t>(e.value));
    return r;
}

size_t count(ev kind) {
    size_t n = 0;
    for (const event& e : m.events) n += e.kind == kind;
    return n;
}

}  // namespace fake

using fake::m;
using fake::point;
using fake::ev;
using fake::fault;

namespace pc {

uint8_t peekb(far_ptr p, uint32_t pos) {
    if (!fake::in_block(p, pos)) {
        fault("peekb outside the block at " + std::to_string(pos));
        return 0;
    }
    if (m.record_peeks && !m.in_tick) m.peeks.push_back(pos);
    // The script runs before the byte is fetched, so a change it makes to the block here is
    // already seen.
    fake::reached(point::peek);
    return m.block[pos];
}

void pokeb(far_ptr p, uint32_t pos, uint8_t b) {
    if (!fake::in_block(p, pos)) {
        fault("pokeb outside the block at " + std::to_string(pos));
        return;
    }
    m.block[pos] = b;
}

uint8_t inportb(uint16_t port) {
    if (port != 0x61) fault("inportb of another port");
    fake::record(ev::port_read, m.port61);
    // Taken before the script runs, unlike in peekb: a tick at this point cannot alter the value
    // returned.
    const uint8_t b = m.port61;
    fake::reached(point::read);
    return b;
}

void outportb(uint16_t port, uint8_t value) {
    if (port != 0x61) fault("outportb to another port");
    if (m.in_tick) fault("port write inside a tick routine");
    m.port61 = value;
    fake::record(ev::port_write, value);
    ++m.writes;
    ++m.writes_since_setvect;
    fake::reached(point::write);
}

void loop_pass() {
    ++m.loops;
    ++m.loops_since_setvect;
    fake::reached(point::loop);
}

void probe_pass() {
    ++m.probes;
    ++m.probes_since_tick;
    fake::reached(point::probe);
}

void wait_pass() {
    ++m.waits;
    fake::reached(point::wait);
}

void startup(int, char*[]) { fake::record(ev::startup); }

void signal(int sig, sig_action action) {
    // Packs both arguments into one number: signal 2 set to sig_ign gives 21, with another action
    // 20.
    fake::record(ev::signal, sig * 10 + (action == sig_ign ? 1 : 0));
}

void exit(int status) {
    fake::record(ev::exit, status);
    if (!fake::exit_to) {
        fprintf(stderr, "fake PC: exit(%d) outside a run\n", status);
        abort();
    }
    fake::exit_status = status;
    longjmp(*fake::exit_to, 1);
}

void printf(const char* text) {
    // The text is added as it is; a percent sign has no special meaning.
    fake::record(ev::printf);
    m.out += text;
}

uint32_t coreleft() {
    fake::record(ev::coreleft, m.core_left);
    return m.core_left;
}

far_ptr farmalloc(uint32_t size) {
    fake::record(ev::farmalloc, size);
    if (m.block_given) fault("a second farmalloc");
    // Only a block really given counts: after a null result another request is no fault.
    if (m.alloc_null || size == 0) return far_null;
    m.block.assign(size, m.fill);
    m.block_given = true;
    return m.block.data();
}

int16_t open(const char* path) {
    auto f = m.files.find(path);
    int16_t h = -1;
    if (f != m.files.end()) {
        m.handles.push_back({path});
        // The first handle is 5, as DOS keeps 0 to 4 for the standard ones. Closed entries stay in
        // the list, so no number is used twice.
        h = static_cast<int16_t>(m.handles.size() + 4);
    }
    fake::record(ev::open, h);
    return h;
}


void lseek(int16_t handle, uint32_t offset) {
    fake::record(ev::lseek, offset);
    const size_t i = static_cast<size_t>(handle - 5);
    if (handle < 5 || i >= m.handles.size() || !m.handles[i].open) {
        fault("lseek on a bad handle");
        return;
    }
    m.handles[i].at = offset;
}

int16_t read(int16_t handle, far_ptr buf, uint32_t pos, uint16_t count) {
    fake::event e = fake::make(ev::read);
    e.pos = pos;
    e.count = count;
    const size_t i = static_cast<size_t>(handle - 5);
    int16_t result = -1;
    if (handle < 5 || i >= m.handles.size() || !m.handles[i].open) {
        // The whole requested count must fit, even if the file would give less. The sum is made in
        // 64 bits so that it cannot wrap.
        fault("read on a bad handle");
    } else if (!m.block_given || buf != m.block.data() || uint64_t{pos} + count > m.block.size()) {
        fault("read that could pass the end of the block: pos " + std::to_string(pos) + " count " +
              std::to_string(count));
    } else {
        fake::machine::handle& h = m.handles[i];
        const fake::file& f = m.files[h.path];
        const uint64_t size = uint64_t{f.prefix} + f.data.size();
        uint64_t n = h.at < size ? size - h.at : 0;
        if (n > count) n = count;
        bool failed = false;
        // Each read uses up one plan entry: a negative one fails with that value and leaves the
        // offset alone, a smaller one shortens the read, and a larger one changes nothing.
        if (h.plan_next < f.plan.size()) {
            const int p = f.plan[h.plan_next++];
            if (p < 0) {
                failed = true;
                result = static_cast<int16_t>(p);
            } else if (static_cast<uint64_t>(p) < n) {
                n = static_cast<uint64_t>(p);
            }
        }
        if (!failed) {
            for (uint64_t k = 0; k < n; ++k) {
                const uint64_t at = h.at + k;
                // The prefix is length without stored data. With a prefix of 10 and 5 data bytes,
                // a read of 8 at offset 12 gives 3 bytes, data[2] to data[4].
                m.block[pos + k] = at < f.prefix ? 0xEE : f.data[at - f.prefix];
            }
            h.at += n;
            result = static_cast<int16_t>(n);
        }
    }
    e.value = result;
    m.events.push_back(e);
    return result;
}

void close(int16_t handle) {
    fake::record(ev::close, handle);
    const size_t i = static_cast<size_t>(handle - 5);
    if (handle < 5 || i >= m.handles.size() || !m.handles[i].open) {
        fault("close of a bad handle");
        return;
    }
    m.handles[i].open = false;
}

routine getvect(uint8_t number) {
    if (number != 0x1c) fault("getvect of another vector");
    fake::event e = fake::make(ev::getvect);
    e.routine = m.vector1c;
    m.events.push_back(e);
    return m.vector1c;
}

void setvect(uint8_t number, routine r) {
    if (number != 0x1c) fault("setvect of another vector");
    // A tick during the change of a vector could jump through a half-written address on a real PC.
    if (!m.irq_off) fault("setvect with interrupts enabled");
    fake::event e = fake::make(ev::setvect);
    e.routine = r;
    m.events.push_back(e);
    m.vector1c = r;
    ++m.setvects;
    m.writes_since_setvect = 0;
    m.loops_since_setvect = 0;
    // The call to reached below then makes this 1, so the setvect itself is the first point
    // counted.
    m.points_since_setvect = 0;
    fake::reached(point::setvect);
}

void disable() {
    fake::record(ev::disable);
    m.irq_off = true;
}

void enable() {
    fake::record(ev::enable);
    m.irq_off = false;
    if (m.tick_held && !m.in_tick) {
        // Cleared before delivery so that a request arising during the routine is not lost. Inside
        // a tick the request stays held for a later enable.
        m.tick_held = false;
        fake::deliver();
    }
}

// Leaves the key in the queue and passes no point, so a loop polling only this would never meet
// the point limit.
int16_t kbhit() {
    fake::record(ev::kbhit, m.keys.empty() ? 0 : 1);
    return m.keys.empty() ? 0 : 1;
}

int16_t getch() {
    if (m.in_tick) fault("getch inside a tick routine");
    if (m.keys.empty()) fake::give_up("getch with no key waiting would block");
    const int16_t k = m.keys.front();
    m.keys.pop_front();
    fake::record(ev::getch, k);
    return k;
}

void nosound() {
    // Clears the two speaker bits. It is logged as its own kind, so port_writes and m.writes do
    // not include it.
    m.port61 = static_cast<uint8_t>(m.port61 & 0xfc);
    fake::record(ev::nosound);
    fake::reached(point::nosound);
}

// No tick comes from the length of the delay; the script has to deliver those that should fall
// within it.
void delay(uint16_t ms) {
    fake::record(ev::delay, ms);
    fake::reached(point::delay);
}

}  // namespace pc
