// The services of the PC and its DOS that the run module calls.
// Each platform folder implements them (Linux and the page share the emulated
// PC of platform/emulated); the code above sees nothing of the host.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Each platform's pc_target.h gives, inline because they sit on the per-bit path:
//   far_ptr, far_null       the buffer's address type and its null value
//   peekb(p, pos), pokeb    a byte at a 32-bit position of a far block
//   inportb, outportb       port access (61h)
//   loop_pass()             one pass of an empty hold loop
//   empty_loop(count)       the empty hold loop: a signed 16-bit counter
//                           stepped while below count, one loop_pass each
//   probe_pass()            one pass of the processor speed probe
//   wait_pass()             one pass of a loop that waits for a tick
//   alt_separator           a second character that may stand before a file name
#include "pc_hardware.h"
#include "pc_target.h"

namespace pc {

// A tick routine as the program writes it. The platform enters it from the
// timer interrupt (DOS) or from the timeline's tick (the emulated PC).
using routine = void (*)();

// Process.
enum { sigint = 2 };
enum sig_action { sig_ign };
// Prepares the platform; may give entry 0 of argv the full path of the program file.
void startup(int argc, char* argv[]);
void signal(int sig, sig_action action);
[[noreturn]] void exit(int status);
// Writes a fixed text, exactly as given (no conversions).
void printf(const char* text);

// Memory: one block that may exceed 64 KB, addressed by 32-bit positions.
uint32_t coreleft();
far_ptr farmalloc(uint32_t size);

// Files: read-only and untranslated.
int16_t open(const char* path);
void lseek(int16_t handle, uint32_t offset);
// Reads up to count bytes to buf at position pos; bytes read, 0 at the end, -1 on error.
int16_t read(int16_t handle, far_ptr buf, uint32_t pos, uint16_t count);
void close(int16_t handle);

// Interrupts and the user timer hook (1Ch).
routine getvect(uint8_t number);
void setvect(uint8_t number, routine r);
void disable();
void enable();

// Keyboard: safe inside a tick routine.
int16_t kbhit();
int16_t getch();

// Speaker off, and the interval timer.
void nosound();
void delay(uint16_t ms);

// The C library functions the program uses; decimal only, as on the target.
char* strcpy(char* dst, const char* src);
size_t strlen(const char* s);
int strcmp(const char* a, const char* b);
char* strrev(char* s);
char* strupr(char* s);
int32_t atol(const char* s);
double atof(const char* s);

}  // namespace pc
