// Runs a fuzz target's body on files, or on every file of folders, without
// the fuzzing engine: the saved corpus and every crash found stay tests.
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

// Arguments are first expanded into one list of paths; then each file is read whole and handed to
// the target linked in under this name. The target's return value is ignored, so a failed check
// stops the replay only if the target ends the process itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    // fread returns 0 both at the end of the file and on an error; only ferror, asked before
    // fclose, tells them apart.
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            fprintf(stderr, "replay: %s: no such file or folder\n", argv[i]);
            return 2;
        }
        if (!S_ISDIR(st.st_mode)) {
            files.push_back(argv[i]);
            continue;
        }
        DIR* d = opendir(argv[i]);
        if (!d) return 2;
        std::vector<std::string> found;
        while (dirent* e = readdir(d)) {
            const std::string path = std::string(argv[i]) + "/" + e->d_name;
            // Skipping dot names also drops "." and ".."; subfolders are not entered.
            if (e->d_name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) found.push_back(path);
        }
        closedir(d);
        // readdir promises no order, so sorting within each folder keeps replays repeatable.
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    // An empty folder ends here too, rather than passing with nothing run.
    if (files.empty()) {
        fprintf(stderr, "replay: no input files\n");
        return 2;
    }
    std::vector<uint8_t> data;
    for (const auto& f : files) {
        if (!read_file(f, data)) {
            fprintf(stderr, "replay: cannot read %s\n", f.c_str());
            return 2;
        }
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    printf("replay: %zu inputs, no fault\n", files.size());
    return 0;
}
