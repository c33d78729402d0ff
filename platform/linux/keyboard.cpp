// The keyboard is standard input, whose bytes the emulated PC's buffer takes
// in. A terminal runs without line editing and echo while the program has
// it, and Ctrl-C and Ctrl-\ arrive as keys, as the BIOS gives them.
#include <errno.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "host_services.h"
#include "linux_host.h"

namespace {

bool tty = false;
termios saved;
bool have_saved = false;
bool raw = false;

// Only the terminal's foreground may change or read it; a terminal that is
// not our controlling terminal has no job control for us.
bool terminal_is_ours() {
    const pid_t pg = tcgetpgrp(0);
    if (pg < 0) return errno == ENOTTY;
    return pg == getpgrp();
}

}  // namespace

namespace host_services {

int keys_in(unsigned char* to, int most) {
    if (tty && !terminal_is_ours()) return 0;
    int n = 0;
    if (ioctl(0, FIONREAD, &n) != 0 || n <= 0) return 0;
    const ssize_t got = ::read(0, to, static_cast<size_t>(n < most ? n : most));
    return got > 0 ? static_cast<int>(got) : 0;
}

int16_t wait_key() {
    unsigned char c;
    for (;;) {
        const ssize_t r = ::read(0, &c, 1);
        if (r == 1) return c;
        if (r < 0 && errno == EINTR) {
            check_signals();
            continue;
        }
        return -1;
    }
}

}  // namespace host_services

namespace linux_host {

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

}  // namespace linux_host
