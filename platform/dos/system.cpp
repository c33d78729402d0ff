// MS-DOS: the process, memory, files, console, interrupt vectors, keyboard,
// speaker and timer services, through DOS (int 21h), the BIOS and the ports.
#include "pc.h"

extern "C" {
// The PSP segment (set by the start-up) and the argument vector for main.
uint16_t dos_psp;
int dos_argc;
char** dos_argv;
// The routine that tick_entry calls.
pc::routine tick_target;
void tick_entry();
void break_entry();
void dos_args();
}

namespace {

// The program's own segment: near pointers are offsets in it.
uint16_t own_segment() {
    uint16_t s;
    asm volatile("movw %%ds, %0" : "=r"(s));
    return s;
}

uint16_t near_offset(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

uint8_t far_byte(uint16_t segment, uint16_t offset) {
    return pc::peekb(static_cast<uint32_t>(segment) << 4, offset);
}

uint16_t far_word(uint16_t segment, uint16_t offset) {
    return static_cast<uint16_t>(far_byte(segment, offset) | far_byte(segment, static_cast<uint16_t>(offset + 1)) << 8);
}

char program_path[128];
char command_tail[128];
char* arguments[66];

// The routine that was on a hook before the program's own, kept as DOS gave
// it; bios_routine stands for it in the program's variables.
uint16_t saved_vector_segment;
uint16_t saved_vector_offset;
void bios_routine() {}

// A key that int 16h reported as extended: 0 was returned, its scan code comes next.
int16_t pending_scan = -1;

void write_raw(const char* text, uint16_t count) {
    if (count == 0) return;
    uint16_t ax = 0x4000;
    asm volatile("int $0x21" : "+a"(ax) : "b"(static_cast<uint16_t>(1)), "c"(count), "d"(near_offset(text))
                 : "cc", "memory");
}

// The BIOS tick count at 0040:006C, in one read that a tick cannot split.
uint32_t bios_ticks() {
    uint32_t ticks;
    asm volatile("movw %w1, %%fs\n\tmovl %%fs:0x6c, %0" : "=r"(ticks) : "r"(static_cast<uint16_t>(0x40)) : "memory");
    return ticks;
}

// Channel 0's counter, latched; interrupts are held off between the latch
// and the two reads of its bytes.
uint16_t timer_counter() {
    uint16_t value;
    asm volatile(
        "pushfl\n\t"
        "cli\n\t"
        "movb $0x00, %%al\n\t"
        "outb %%al, $0x43\n\t"
        "inb $0x40, %%al\n\t"
        "movb %%al, %%ah\n\t"
        "inb $0x40, %%al\n\t"
        "xchgb %%al, %%ah\n\t"
        "popfl"
        : "=a"(value)
        :
        : "cc", "memory");
    return value;
}

}  // namespace

// argv[0]: the program's full path after the environment; then the words of
// the command tail in the PSP, split at blanks and tabs.
extern "C" void dos_args() {
    const uint16_t env = far_word(dos_psp, 0x2c);
    uint16_t at = 0;
    while (at < 0x7ff0 && !(far_byte(env, at) == 0 && far_byte(env, static_cast<uint16_t>(at + 1)) == 0)) ++at;
    at = static_cast<uint16_t>(at + 4);  // the double NUL, then the count of strings
    uint16_t n = 0;
    for (; n + 1u < sizeof program_path; ++n) {
        const uint8_t c = far_byte(env, static_cast<uint16_t>(at + n));
        if (c == 0) break;
        program_path[n] = static_cast<char>(c);
    }
    program_path[n] = '\0';

    uint16_t length = far_byte(dos_psp, 0x80);
    if (length > 126) length = 126;
    for (uint16_t k = 0; k < length; ++k) {
        const uint8_t c = far_byte(dos_psp, static_cast<uint16_t>(0x81 + k));
        if (c == '\r') {
            length = k;
            break;
        }
        command_tail[k] = static_cast<char>(c);
    }
    command_tail[length] = '\0';

    int argc = 0;
    arguments[argc++] = program_path;
    char* p = command_tail;
    for (;;) {
        while (*p == ' ' || *p == '\t') *p++ = '\0';
        if (*p == '\0') break;
        arguments[argc++] = p;
        while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    }
    arguments[argc] = nullptr;
    dos_argc = argc;
    dos_argv = arguments;
}

namespace pc {

void startup(int, char*[]) {}

void signal(int sig, sig_action) {
    if (sig != sigint) return;
    uint16_t ax = 0x2523;
    asm volatile("int $0x21" : "+a"(ax) : "d"(near_offset(reinterpret_cast<const void*>(&break_entry)))
                 : "cc", "memory");
}

void exit(int status) {
    const uint16_t ax = static_cast<uint16_t>(0x4c00 | (status & 0xff));
    asm volatile("int $0x21" : : "a"(ax) : "memory");
    __builtin_unreachable();
}

// DOS's C library writes a line end as CR LF.
void printf(const char* text) {
    const char* run = text;
    for (const char* p = text;; ++p) {
        if (*p != '\n' && *p != '\0') continue;
        write_raw(run, static_cast<uint16_t>(p - run));
        if (*p == '\0') break;
        write_raw("\r\n", 2);
        run = p + 1;
    }
}

// The largest free block: a request for all of memory fails and reports it.
uint32_t coreleft() {
    uint16_t ax = 0x4800;
    uint16_t bx = 0xffff;
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx) : : "cc", "memory");
    return static_cast<uint32_t>(bx) << 4;
}

far_ptr farmalloc(uint32_t size) {
    const uint32_t paragraphs = (size + 15u) >> 4;
    if (size == 0 || paragraphs > 0xffffu) return far_null;
    uint16_t ax = 0x4800;
    uint8_t failed;
    asm volatile("int $0x21\n\tsetc %1" : "+a"(ax), "=q"(failed) : "b"(static_cast<uint16_t>(paragraphs))
                 : "cc", "memory");
    return failed ? far_null : static_cast<far_ptr>(ax) << 4;
}

int16_t open(const char* path) {
    uint16_t ax = 0x3d00;
    uint8_t failed;
    asm volatile("int $0x21\n\tsetc %1" : "+a"(ax), "=q"(failed) : "d"(near_offset(path)) : "cc", "memory");
    return failed ? static_cast<int16_t>(-1) : static_cast<int16_t>(ax & 0x7fff);
}

void lseek(int16_t handle, uint32_t offset) {
    uint16_t ax = 0x4200;
    asm volatile("int $0x21"
                 : "+a"(ax)
                 : "b"(static_cast<uint16_t>(handle)), "c"(static_cast<uint16_t>(offset >> 16)),
                   "d"(static_cast<uint16_t>(offset & 0xffff))
                 : "cc", "memory");
}

// The destination is given to DOS as a segment and an offset below 16, so a
// read of up to 64 KB - 16 never wraps within its segment.
int16_t read(int16_t handle, far_ptr buf, uint32_t pos, uint16_t count) {
    const uint32_t at = buf + pos;
    uint16_t ax = 0x3f00;
    uint8_t failed;
    asm volatile("pushw %%ds\n\tmovw %w[segment], %%ds\n\tint $0x21\n\tpopw %%ds\n\tsetc %[failed]"
                 : "+a"(ax), [failed] "=q"(failed)
                 : "b"(static_cast<uint16_t>(handle)), "c"(count), "d"(static_cast<uint16_t>(at & 15u)),
                   [segment] "S"(static_cast<uint16_t>(at >> 4))
                 : "cc", "memory");
    return failed ? static_cast<int16_t>(-1) : static_cast<int16_t>(ax);
}

void close(int16_t handle) {
    uint16_t ax = 0x3e00;
    asm volatile("int $0x21" : "+a"(ax) : "b"(static_cast<uint16_t>(handle)) : "cc", "memory");
}

routine getvect(uint8_t number) {
    uint16_t ax = static_cast<uint16_t>(0x3500 | number);
    uint16_t segment;
    uint16_t offset;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %1\n\tpopw %%es"
                 : "+a"(ax), "=r"(segment), "=b"(offset)
                 :
                 : "cc", "memory");
    if (segment == own_segment() && offset == near_offset(reinterpret_cast<const void*>(&tick_entry)))
        return tick_target;
    saved_vector_segment = segment;
    saved_vector_offset = offset;
    return bios_routine;
}

void setvect(uint8_t number, routine r) {
    uint16_t ax = static_cast<uint16_t>(0x2500 | number);
    if (r == bios_routine) {
        asm volatile("pushw %%ds\n\tmovw %w[segment], %%ds\n\tint $0x21\n\tpopw %%ds"
                     : "+a"(ax)
                     : "d"(saved_vector_offset), [segment] "S"(saved_vector_segment)
                     : "cc", "memory");
        return;
    }
    tick_target = r;
    asm volatile("int $0x21" : "+a"(ax) : "d"(near_offset(reinterpret_cast<const void*>(&tick_entry)))
                 : "cc", "memory");
}

void disable() { asm volatile("cli" : : : "memory"); }
void enable() { asm volatile("sti" : : : "memory"); }

// The BIOS keyboard services: unlike DOS's console calls they may be used
// inside the tick routine.
int16_t kbhit() {
    if (pending_scan >= 0) return 1;
    uint8_t none;
    asm volatile("movb $0x01, %%ah\n\tint $0x16\n\tsetz %0" : "=q"(none) : : "eax", "cc", "memory");
    return none ? 0 : 1;
}

int16_t getch() {
    if (pending_scan >= 0) {
        const int16_t scan = pending_scan;
        pending_scan = -1;
        return scan;
    }
    uint16_t ax = 0x0000;
    asm volatile("int $0x16" : "+a"(ax) : : "cc", "memory");
    const uint8_t ascii = static_cast<uint8_t>(ax & 0xff);
    if (ascii == 0) pending_scan = static_cast<int16_t>(ax >> 8);
    return ascii;
}

void nosound() { outportb(0x61, static_cast<uint8_t>(inportb(0x61) & 0xfc)); }

// Timed by the interval timer's channel 0, which the BIOS runs as a square
// wave over 65536 clocks: its counter steps down by two a clock and sweeps its
// range twice a tick. The steps are summed between polls (a poll comes far
// more often than a sweep lasts); the BIOS tick count bounds the wait should
// the channel run in another mode.
void delay(uint16_t ms) {
    if (ms == 0) return;
    // 1193182 clocks a second, two steps a clock.
    const uint32_t steps = static_cast<uint32_t>(ms) * 2386u + static_cast<uint32_t>(ms) * 364u / 1000u;
    const uint32_t tick_limit = static_cast<uint32_t>(ms) * 1000u / 54925u + 2u;
    uint32_t tick = bios_ticks();
    uint32_t ticks_seen = 0;
    uint16_t previous = timer_counter();
    uint32_t elapsed = 0;
    while (elapsed < steps && ticks_seen < tick_limit) {
        const uint16_t now = timer_counter();
        elapsed += static_cast<uint16_t>(previous - now);
        previous = now;
        // Changes are counted, not differences: the count goes back to 0 at midnight.
        const uint32_t t = bios_ticks();
        if (t != tick) {
            tick = t;
            ++ticks_seen;
        }
    }
}

}  // namespace pc
