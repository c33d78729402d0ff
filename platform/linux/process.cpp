// The process on Linux: start-up, signals, output, and the one way out that
// puts the host back as it was (speaker outputs complete, terminal back).
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_services.h"
#include "linux_host.h"
#include "pc.h"
#include "speaker/speaker.h"
#include "timeline.h"

namespace {

bool shut_down = false;
volatile sig_atomic_t exit_signal = 0;
volatile sig_atomic_t stop_asked = 0;
volatile sig_atomic_t continued = 0;
char program_path[PATH_MAX];

void shutdown(bool drain) {
    if (shut_down) return;
    shut_down = true;
    speaker::close_outputs(timeline::now_ns(), drain);
    linux_host::keyboard_restore();
    fflush(stdout);
}

// The end of main: the last sound is heard, unless a signal cuts that short;
// then the run ends by that signal after all.
void shutdown_at_exit() {
    shutdown(true);
    if (const int sig = exit_signal) {
        ::signal(sig, SIG_DFL);
        raise(sig);
    }
}

// A real signal only records itself; the main flow acts on it at the next
// pass or platform call, so nothing is cut off half-written.
void on_signal(int sig) {
    exit_signal = sig;
    speaker::stop_draining = 1;
    timeline::interrupt_soon();
}

void on_stop(int) {
    stop_asked = 1;
    timeline::interrupt_soon();
}

void on_continue(int) {
    continued = 1;
    timeline::interrupt_soon();
}

[[noreturn]] void leave_on_signal() {
    const int sig = exit_signal;
    // The speaker is switched off where the run stopped, as it would be by a
    // reset; sound still queued for the device is not waited for.
    if (emulated_pc::port61_value() & 0x03) pc::nosound();
    shutdown(false);
    ::signal(sig, SIG_DFL);
    raise(sig);
    _exit(128 + sig);
}

// At every tick and rest. A run started in the background is given the
// terminal by fg without a SIGCONT, so the keyboard looks for that here.
void housekeeping(uint64_t now_ns) {
    speaker::advance(now_ns);
    linux_host::keyboard_resume();
}

void catch_signal(int sig, void (*handler)(int)) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read or sleep returns and sees it
    sigaction(sig, &sa, nullptr);
}

// Entry 0 as the shell found it: a name without a slash came through PATH.
void find_program(const char* argv0) {
    snprintf(program_path, sizeof program_path, "%s", argv0 ? argv0 : "");
    if (!argv0 || !*argv0 || strchr(argv0, '/')) return;
    const char* dirs = getenv("PATH");
    if (!dirs) dirs = "/usr/local/bin:/usr/bin:/bin";
    for (const char* p = dirs;;) {
        const char* end = strchr(p, ':');
        const int len = static_cast<int>(end ? end - p : static_cast<long>(strlen(p)));
        char candidate[PATH_MAX];
        const int n = len > 0 ? snprintf(candidate, sizeof candidate, "%.*s/%s", len, p, argv0)
                              : snprintf(candidate, sizeof candidate, "./%s", argv0);
        struct stat st;
        if (n > 0 && static_cast<size_t>(n) < sizeof candidate && stat(candidate, &st) == 0 &&
            S_ISREG(st.st_mode) && access(candidate, X_OK) == 0) {
            memcpy(program_path, candidate, static_cast<size_t>(n) + 1);
            return;
        }
        if (!end) return;
        p = end + 1;
    }
}

}  // namespace

namespace host_services {

void check_signals() {
    if (exit_signal) leave_on_signal();
    if (stop_asked) {
        stop_asked = 0;
        // Ctrl-Z: the shell gets its terminal back as it was, then the run
        // stops; it goes on here when continued.
        linux_host::keyboard_suspend();
        raise(SIGSTOP);
    }
    if (continued) {
        continued = 0;
        linux_host::keyboard_continued();
    }
}

}  // namespace host_services

namespace pc {

void startup(int argc, char* argv[]) {
    // Before anything else: Ctrl-C and Ctrl-\ never end the run.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGQUIT, SIG_IGN);
    // A standard stream that was closed would lend its number to the first
    // file opened, and the banner or a message would land in a trace or WAV.
    for (int fd = 0; fd < 3; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) < 0) break;
    timeline::start();
    timeline::set_housekeeping(housekeeping);
    timeline::set_pace_error(speaker::pace_error);
    timeline::set_signal_hook(host_services::check_signals);
    catch_signal(SIGTERM, on_signal);
    catch_signal(SIGHUP, on_signal);
    catch_signal(SIGTSTP, on_stop);
    catch_signal(SIGCONT, on_continue);

    if (argc > 0) {
        find_program(argv[0]);
        argv[0] = program_path;
    }
    linux_host::keyboard_start();
    atexit(shutdown_at_exit);
}

void signal(int sig, sig_action) {
    if (sig == sigint) ::signal(SIGINT, SIG_IGN);
}

void exit(int status) {
    host_services::check_signals();
    ::exit(status);
}

void printf(const char* text) {
    host_services::check_signals();
    fputs(text, stdout);
    fflush(stdout);
}

}  // namespace pc
