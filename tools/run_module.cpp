#include "run_module.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "files.h"
#include "record.h"
#include "rezu_build.h"

namespace tool {

namespace {

std::string own_folder() {
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), PATH_MAX);
    if (n <= 0)
        throw std::runtime_error(std::string("cannot find the folder of rezu-tool, where the run module is looked "
                                             "for (/proc/self/exe: ") +
                                 strerror(errno) + ")");
    const std::string self(buf.data(), static_cast<size_t>(n));
    return self.substr(0, self.rfind('/') + 1);
}

// dir (ending in '/') joined with a relative path whose leading "../" steps
// are taken off dir, so that the path shown reads plainly.
std::string join(std::string dir, std::string rel) {
    // "/usr/bin/" with "../lib/x" becomes "/usr/lib/x". At the root nothing more can be taken off,
    // and the remaining steps stay in the path.
    while (rel.compare(0, 3, "../") == 0 && dir.size() > 1) {
        dir.pop_back();
        dir.erase(dir.rfind('/') + 1);
        rel.erase(0, 3);
    }
    return dir + rel;
}

bool is_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

[[noreturn]] void sys_fail(const std::string& what) { throw std::runtime_error(what + ": " + strerror(errno)); }

// A descriptor open across exec that reads the record.
int record_fd(const run_order& order) {
    if (order.whole_file >= 0) {
        // A duplicate does not inherit close-on-exec, so it stays open in the module even if the
        // original would be closed.
        const int fd = dup(order.whole_file);
        if (fd < 0) sys_fail("cannot hand over " + order.record_name);
        return fd;
    }
    // No close-on-exec flag, for the same reason: the module has to find this descriptor open.
    const int fd = memfd_create("rezu-record", 0);
    if (fd < 0) sys_fail("cannot hold the record in memory");
    for (size_t done = 0; done < order.record.size();) {
        const ssize_t n = write(fd, order.record.data() + done, order.record.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) sys_fail("cannot hold the record in memory");
        // A write may take only part of the bytes; the loop goes on from there.
        done += static_cast<size_t>(n);
    }
    return fd;
}

}  // namespace

std::string default_run_module(const std::string& or_else) {
    const std::string dir = own_folder();
    const std::string beside = dir + "REZU.EXE";
    if (is_file(beside)) return beside;
    const std::string installed = join(dir, REZU_RUN_MODULE_FROM_BIN);
    if (is_file(installed)) return installed;
    throw std::runtime_error("no run module at " + input_name(beside) + " or " + input_name(installed) + "; " +
                             or_else);
}

size_t run_module_load() { return load_limit(run_module_memory()); }

void play_with_run_module(const run_order& order) {
    const std::string& module = order.module;
    if (access(module.c_str(), X_OK) != 0) sys_fail("cannot run the run module " + input_name(module));
    const int fd = record_fd(order);
    if (order.keys_from_terminal) {
        int keys = open("/dev/tty", O_RDONLY | O_NOCTTY);
        if (keys < 0) keys = open("/dev/null", O_RDONLY);
        if (keys >= 0 && keys != STDIN_FILENO) {
            dup2(keys, STDIN_FILENO);
            close(keys);
        }
    }
    std::string voice = "/proc/self/fd/" + std::to_string(fd);
    std::string token = REZU_TOKEN_LONG;
    std::string program = module, r = order.ratio, n = order.reps, ms = order.pause;
    char* argv[] = {program.data(), voice.data(), r.data(), n.data(), ms.data(), token.data(), nullptr};
    finish_standard_output();
    fflush(stderr);
    restore_file_size_signal();
    execv(module.c_str(), argv);
    sys_fail("cannot run the run module " + input_name(module));
}

}  // namespace tool
