// The keyboard is standard input, taken in as a PC's keyboard fills its
// buffer: at most 15 keys wait, so a loop that reads keys until none waits
// ends after what is waiting, even with an endless pipe on standard input. A
// terminal runs without line editing and echo while the program has it, and
// Ctrl-C and Ctrl-\ arrive as keys, as the BIOS gives them.
#include <errno.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "host.h"
#include "pc.h"
#include "timeline.h"

namespace host {
namespace {

constexpr int buffer_keys = 15;

bool tty = false;
termios saved;
bool have_saved = false;
bool raw = false;

unsigned char keys[buffer_keys];
int first = 0;
int waiting = 0;
uint64_t taken_at_ps = UINT64_MAX;

// Only the terminal's foreground may change or read it; a terminal that is
// not our controlling terminal has no job control for us.
bool terminal_is_ours() {
    const pid_t pg = tcgetpgrp(0);
    if (pg < 0) return errno == ENOTTY;
    return pg == getpgrp();
}

// The keyboard interrupt, once for each instant of the timeline: what the
// host has waiting moves into the free places of the buffer.
void take_in() {
    if (timeline::now_ps == taken_at_ps) return;
    taken_at_ps = timeline::now_ps;
    if (waiting == buffer_keys || (tty && !terminal_is_ours())) return;
    int n = 0;
    if (ioctl(0, FIONREAD, &n) != 0 || n <= 0) return;
    unsigned char in[buffer_keys];
    const int want = n < buffer_keys - waiting ? n : buffer_keys - waiting;
    const ssize_t got = ::read(0, in, static_cast<size_t>(want));
    for (ssize_t i = 0; i < got; ++i) {
        keys[(first + waiting) % buffer_keys] = in[i];
        ++waiting;
    }
}

}  // namespace

void keyboard_start() {
    tty = isatty(0);
    keyboard_resume();
}

void keyboard_resume() {
    if (!tty || raw || !terminal_is_ours()) return;
    if (!have_saved) {
        if (tcgetattr(0, &saved) != 0) return;
        have_saved = true;
    }
    termios t = saved;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    t.c_cc[VINTR] = _POSIX_VDISABLE;
    t.c_cc[VQUIT] = _POSIX_VDISABLE;
    if (tcsetattr(0, TCSANOW, &t) == 0) raw = true;
}

void keyboard_suspend() {
    if (!raw) return;
    raw = false;
    // A job-control shell that took the terminal while the run was stopped
    // has put its own settings back; from the background a change would stop
    // the run (SIGTTOU) and undo the shell's.
    if (terminal_is_ours()) tcsetattr(0, TCSANOW, &saved);
}

void keyboard_continued() {
    // Stopped from outside, the run had no say in what became of the
    // terminal meanwhile: it takes it anew if it still has the foreground.
    raw = false;
    keyboard_resume();
}

void keyboard_restore() {
    // Keys beyond what the buffer held are dropped, as on a PC: none of them
    // reaches the shell as the start of a command.
    if (raw && terminal_is_ours()) tcflush(0, TCIFLUSH);
    keyboard_suspend();
}

}  // namespace host

namespace pc {

int16_t kbhit() {
    host::check_signals();
    host::take_in();
    return host::waiting > 0 ? 1 : 0;
}

int16_t getch() {
    host::check_signals();
    host::take_in();
    if (host::waiting > 0) {
        const unsigned char c = host::keys[host::first];
        host::first = (host::first + 1) % host::buffer_keys;
        --host::waiting;
        return c;
    }
    // Nothing waits: wait for a key, as the BIOS does.
    unsigned char c;
    for (;;) {
        const ssize_t r = ::read(0, &c, 1);
        if (r == 1) return c;
        if (r < 0 && errno == EINTR) {
            host::check_signals();
            continue;
        }
        return -1;
    }
}

}  // namespace pc
