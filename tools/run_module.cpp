#include "run_module.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace tool {

namespace {

std::string own_folder() {
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), PATH_MAX);
    if (n <= 0) throw std::runtime_error("cannot find the tool's own folder; give --run-module PATH");
    const std::string self(buf.data(), static_cast<size_t>(n));
    return self.substr(0, self.rfind('/') + 1);
}

// dir (ending in '/') joined with a relative path whose leading "../" steps
// are taken off dir, so that the path shown reads plainly.
std::string join(std::string dir, std::string rel) {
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

}  // namespace

std::string default_run_module() {
    const std::string dir = own_folder();
    const std::string beside = dir + "REZU.EXE";
    if (is_file(beside)) return beside;
    const std::string installed = join(dir, REZU_RUN_MODULE_FROM_BIN);
    if (is_file(installed)) return installed;
    throw std::runtime_error("no run module at " + beside + " or " + installed + "; give --run-module PATH");
}

size_t run_module_load() {
    uint64_t memory = 16u << 20;
    if (const char* s = getenv("REZU_MEMORY")) {
        uint64_t n = 0;
        const char* p = s;
        for (; *p >= '0' && *p <= '9' && n <= UINT32_MAX; ++p) n = n * 10 + static_cast<uint64_t>(*p - '0');
        if (p != s && *p == '\0' && n <= UINT32_MAX) memory = n;
    }
    // Its buffer's size is a signed 32-bit count.
    if (memory <= 2000 || memory - 2000 > INT32_MAX) return 0;
    return static_cast<size_t>((memory - 2000) / 30000 * 30000);
}

}  // namespace tool
