// The keyboard is standard input. A terminal runs without line editing and
// echo while the program runs, so a key is seen as soon as it is pressed.
#include <errno.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "host.h"
#include "pc.h"

namespace host {
namespace {
termios saved;
bool raw = false;
}  // namespace

void keyboard_start() {
    // A program in the background must leave the terminal to the foreground.
    if (!isatty(0) || tcgetpgrp(0) != getpgrp() || tcgetattr(0, &saved) != 0) return;
    termios t = saved;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &t) == 0) raw = true;
}

void keyboard_restore() {
    if (!raw) return;
    raw = false;
    tcsetattr(0, TCSANOW, &saved);
}

}  // namespace host

namespace pc {

// FIONREAD answers at once and is right for a terminal, a pipe and a regular
// file; where it fails (/dev/null, a device) no key waits.
int16_t kbhit() {
    int n = 0;
    if (ioctl(0, FIONREAD, &n) != 0) return 0;
    return n > 0 ? 1 : 0;
}

int16_t getch() {
    unsigned char c;
    for (;;) {
        const ssize_t r = ::read(0, &c, 1);
        if (r == 1) return c;
        if (r < 0 && errno == EINTR) continue;
        return -1;
    }
}

}  // namespace pc
