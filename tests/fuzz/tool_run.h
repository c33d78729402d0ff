// What the tool's fuzz targets share: a folder of their own, and the tool's
// main run in-process with its output going nowhere.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

int rezu_tool_main(int argc, char* argv[]);
// The sanitizers' own, where they are linked in: their report goes where
// standard error went, not where the tool's output goes.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace fuzz {

// Made once, under /tmp, named after the target; gone at exit with the
// files named in `files`.
inline std::string work_dir(const char* target, std::vector<std::string> files) {
    static std::string made;
    static std::vector<std::string> names;
    if (made.empty()) {
        std::string pattern = std::string("/tmp/rezu-fuzz-") + target + "-XXXXXX";
        if (!mkdtemp(pattern.data())) abort();
        made = pattern;
        names = std::move(files);
        atexit([] {
            for (const auto& n : names) unlink((made + "/" + n).c_str());
            rmdir(made.c_str());
        });
    }
    return made;
}

inline std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) abort();
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    return names;
}

inline std::vector<uint8_t> slurp(const std::string& path) {
    std::vector<uint8_t> data;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return data;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    fclose(f);
    return data;
}

inline void write_file(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) abort();
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
    close(fd);
}

// The tool's output goes nowhere while it runs.
inline int run_quietly(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    fflush(stdout);
    fflush(stderr);
    const int saved_out = dup(1), saved_err = dup(2);
    if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(saved_err)));
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
    const int rc = rezu_tool_main(static_cast<int>(args.size()), argv.data());
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(2)));
    close(saved_out);
    close(saved_err);
    return rc;
}

}  // namespace fuzz
