// Single-steps play_v with the trap flag and posts one stop request, through
// our_handler with a key waiting, before the chosen instruction: placement K
// is the boundary before the K-th instruction from the moment the first
// repetition has set the play position (the first keyboard check comes 15
// ticks after playback begins, so no request comes earlier). Where
// interrupts are off, the request waits, as a tick would, for the first
// boundary where they are on again. The pause is not stepped: it runs at
// full speed and stepping goes on where it returns.
//
// First "ref N values": the uninterrupted run's N placements and every byte it
// wrote to port 61h, in hex (three rounds stand for endless mode). Then one
// line per placement: "K outs-before pauses-after runaway values-after", the
// pauses being the lengths in ms that delay was called with after the
// request ("-" for none) and the values what was written after it.
//
// Command line: repetitions (0: endless), bytes, loop count, pause.
#include "pc.h"
#include "playback.h"
#include "shared.h"
#include "timing.h"
#include "voice.h"

extern "C" void step_hook(uint16_t* frame);

// Entered from the single-step trap (int 1) with a real-mode frame of IP, CS
// and FLAGS; the player runs on the program's own stack and segment.
asm(R"(
    .text
    .globl step_entry
step_entry:
    pushal
    pushw %ds
    pushw %es
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movl %esp, %eax
    addl $36, %eax
    pushl %eax
    calll step_hook
    addl $4, %esp
    popw %es
    popw %ds
    popal
    iretw

    .globl resume_entry
resume_entry:
    pushfl
    orl $0x100, (%esp)
    popfl
    jmp *resume_ip
)");
extern "C" void step_entry();
extern "C" void resume_entry();
extern "C" uint32_t resume_ip;
uint32_t resume_ip;

namespace {

constexpr uint16_t trap_flag = 0x100;
constexpr uint16_t interrupt_flag = 0x200;
// The play position before playback: no position the player sets.
constexpr uint32_t before_play = 0x5a5a5a5au;

uint16_t near_of(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

// The run in progress.
uint32_t placement;       // where the request goes
bool active;              // inside play_v
bool counting;            // past the start of the first repetition
bool stopped;
bool runaway;
uint16_t return_ip;
uint32_t steps;           // instructions counted since then
uint32_t steps_after;     // instructions after the request
uint32_t outs_before;
uint32_t limit_after;     // more than this after a request: the player does not end
uint8_t values[512];
uint32_t n_values;
uint16_t pauses_after[8];
uint32_t n_pauses;

char line[1200];
uint32_t used;

void text(const char* s) {
    while (*s != '\0') line[used++] = *s++;
}

void put_number(uint32_t x) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + x % 10);
        x /= 10;
    } while (x != 0);
    while (n > 0) line[used++] = digits[--n];
}

void put_hex(uint8_t b) {
    const char* hex = "0123456789abcdef";
    line[used++] = hex[b >> 4];
    line[used++] = hex[b & 15];
}

void flush() {
    line[used++] = '\n';
    line[used] = '\0';
    pc::printf(line);
    used = 0;
}

// The opcode at an address, past its prefixes.
uint8_t opcode_at(uint16_t ip) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(ip));
    while (*p == 0x66 || *p == 0x67 || *p == 0xf0 || *p == 0x26 || *p == 0x2e || *p == 0x36 || *p == 0x3e ||
           *p == 0x64 || *p == 0x65)
        ++p;
    return *p;
}

void set_trap(bool on) {
    if (on)
        asm volatile("pushfl\n\torl $0x100, (%%esp)\n\tpopfl" : : : "memory", "cc");
    else
        asm volatile("pushfl\n\tandl $0xfffffeff, (%%esp)\n\tpopfl" : : : "memory", "cc");
}

void set_vector_1(uint16_t offset) {
    uint16_t ax = 0x2501;
    asm volatile("int $0x21" : "+a"(ax) : "d"(offset) : "cc", "memory");
}

// A key in the BIOS buffer, for kbhit to find at every check.
bool stuff_key() {
    uint16_t ax = 0x0500;
    asm volatile("int $0x16" : "+a"(ax) : "c"(static_cast<uint16_t>(0x3920)) : "cc", "memory");
    return pc::kbhit() != 0;
}

int16_t reps;
uint32_t bytes;
int16_t loops;
int32_t pause;

void prepare(int16_t repetitions) {
    for (uint32_t k = 0; k < header_length + bytes + 3; ++k)
        pc::pokeb(v, k, static_cast<uint8_t>(k < header_length ? '0' : 0x5b * k + 0x3c));
    last_element = static_cast<int32_t>(header_length + bytes);
    rep_no_i = repetitions;
    delay_msec_l = pause;
    factor_var = loops;
    put(last_i, 100u);
    put(i_of_v, before_play);
    put(delay_msec_ll, 0);
    put(rep_no_ii, static_cast<int16_t>(0));
    put(j_of_rep_no, static_cast<int16_t>(0));
}

void run(uint32_t at) {
    placement = at;
    active = counting = stopped = runaway = false;
    steps = steps_after = outs_before = n_values = n_pauses = 0;
    set_trap(true);
    play_v();
    set_trap(false);
}

int32_t number(const char* s) { return pc::atol(s); }

}  // namespace

extern "C" void step_hook(uint16_t* frame) {
    const uint16_t ip = frame[0];
    uint16_t own;
    asm volatile("movw %%ds, %0" : "=r"(own));
    if (frame[1] != own) return;
    if (!active) {
        if (ip != near_of(reinterpret_cast<const void*>(&play_v))) return;
        active = true;
        // The 32-bit return address that the call pushed.
        return_ip = *reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(frame) + 6);
    }
    if (ip == return_ip) {
        active = false;
        frame[2] = static_cast<uint16_t>(frame[2] & ~trap_flag);
        return;
    }
    if (!counting) {
        if (get(i_of_v) == before_play) return;
        counting = true;
    }
    if (!stopped && steps >= placement && (frame[2] & interrupt_flag)) {
        do_kbhit = 1;
        our_handler();
        stopped = true;
        outs_before = n_values;
    }
    ++steps;
    const uint8_t op = opcode_at(ip);
    if ((op == 0xe6 || op == 0xee) && n_values < sizeof values)
        values[n_values++] = *(reinterpret_cast<uint8_t*>(frame) - 4);
    if (ip == near_of(reinterpret_cast<const void*>(&pc::delay))) {
        // The 32-bit return address, then the length in ms, zero-extended.
        uint32_t* sp = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(frame) + 6);
        if (stopped && n_pauses < sizeof pauses_after / sizeof pauses_after[0])
            pauses_after[n_pauses++] = static_cast<uint16_t>(sp[1]);
        resume_ip = sp[0];
        sp[0] = near_of(reinterpret_cast<const void*>(&resume_entry));
        frame[2] = static_cast<uint16_t>(frame[2] & ~trap_flag);
    }
    if (!stopped) return;
    if (++steps_after > limit_after && !runaway) {
        // Ends it from outside, so that the next placement can run.
        runaway = true;
        put(rep_no_ii, static_cast<int16_t>(-32768));
        put(i_of_v, static_cast<uint32_t>(last_element));
    }
}

int main(int argc, char* argv[]) {
    if (argc != 5) {
        pc::printf("usage: STEP reps bytes loops pause\n");
        return 1;
    }
    reps = static_cast<int16_t>(number(argv[1]));
    bytes = static_cast<uint32_t>(number(argv[2]));
    loops = static_cast<int16_t>(number(argv[3]));
    pause = number(argv[4]);
    mem_avail = static_cast<int32_t>(header_length + bytes + 3);
    v = pc::farmalloc(static_cast<uint32_t>(mem_avail));
    if (v == pc::far_null || !stuff_key()) {
        pc::printf("no buffer or no key\n");
        return 1;
    }
    set_vector_1(near_of(reinterpret_cast<const void*>(&step_entry)));

    // The uninterrupted run (three rounds in place of endless mode) gives the
    // number of placements and the values written.
    prepare(reps == 0 ? 3 : reps);
    limit_after = 0xffffffffu;
    run(0xffffffffu);
    const uint32_t total = steps;
    used = 0;
    text("ref ");
    put_number(total);
    text(" ");
    for (uint32_t j = 0; j < n_values; ++j) put_hex(values[j]);
    flush();
    limit_after = total + 200;

    for (uint32_t k = 0; k < total; ++k) {
        prepare(reps);
        run(k);
        put_number(k);
        text(" ");
        put_number(stopped ? outs_before : 99999u);
        text(" ");
        for (uint32_t j = 0; j < n_pauses; ++j) {
            if (j) text(",");
            put_number(pauses_after[j]);
        }
        if (n_pauses == 0) text("-");
        text(runaway ? " 1 " : " 0 ");
        for (uint32_t j = outs_before; j < n_values && j < outs_before + 64; ++j) put_hex(values[j]);
        if (n_values > outs_before + 64) text("+");
        flush();
    }
    return 0;
}
