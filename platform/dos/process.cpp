// MS-DOS: the process and its console: the arguments from the PSP, Ctrl-C, exit and output.
#include "pc.h"
#include "real_mode.h"

using namespace dos;

extern "C" {
// The PSP segment (set by the start-up) and the argument vector for main.
uint16_t dos_psp;
int dos_argc;
char** dos_argv;
void break_entry();
void dos_args();
}

namespace {

// In the PSP: the environment's segment, and the command tail (a count byte,
// then at most 126 characters and a CR).
constexpr uint16_t psp_environment = 0x2c;
constexpr uint16_t psp_tail_length = 0x80;
constexpr uint16_t psp_tail = 0x81;
constexpr uint16_t tail_most = 126;
// An environment is under 32 KB: the search for its end stops there.
constexpr uint16_t environment_most = 0x7ff0;

// DOS's vector for Ctrl-C and Ctrl-Break.
constexpr uint8_t ctrl_c_vector = 0x23;
// The handle that DOS opens for standard output.
constexpr uint16_t stdout_handle = 1;

char program_path[128];
char command_tail[128];
char* arguments[66];

void write_raw(const char* text, uint16_t count) {
    if (count == 0) return;
    uint16_t ax = ax_of(write_file);
    asm volatile("int $0x21" : "+a"(ax) : "b"(stdout_handle), "c"(count), "d"(near_offset(text))
                 : "cc", "memory");
}

}  // namespace

// argv[0]: the program's full path after the environment; then the words of
// the command tail in the PSP, split at blanks and tabs.
extern "C" void dos_args() {
    const uint16_t env = far_word(dos_psp, psp_environment);
    uint16_t at = 0;
    while (at < environment_most && !(far_byte(env, at) == 0 && far_byte(env, static_cast<uint16_t>(at + 1)) == 0))
        ++at;
    at = static_cast<uint16_t>(at + 4);  // the double NUL, then the count of strings
    uint16_t n = 0;
    for (; n + 1u < sizeof program_path; ++n) {
        const uint8_t c = far_byte(env, static_cast<uint16_t>(at + n));
        if (c == 0) break;
        program_path[n] = static_cast<char>(c);
    }
    program_path[n] = '\0';

    uint16_t length = far_byte(dos_psp, psp_tail_length);
    if (length > tail_most) length = tail_most;
    for (uint16_t k = 0; k < length; ++k) {
        const uint8_t c = far_byte(dos_psp, static_cast<uint16_t>(psp_tail + k));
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
    uint16_t ax = ax_of(set_vector, ctrl_c_vector);
    asm volatile("int $0x21" : "+a"(ax) : "d"(near_offset(reinterpret_cast<const void*>(&break_entry)))
                 : "cc", "memory");
}

void exit(int status) {
    const uint16_t ax = ax_of(exit_process, static_cast<uint8_t>(status & 0xff));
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

}  // namespace pc
