// The command line from anyone: the input is the argument vector, entries
// separated by NUL bytes, entry 0 the program path. Besides crashes and
// out-of-bounds writes this checks what the run module makes of it against
// rules written out here independently.
#include <math.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core_state.h"
#include "fuzz_expect.h"
#include "fuzz_pc.h"
#include "rezu_build.h"

namespace {

// The splitting stops at the NUL that would open a thirteenth entry and drops the rest of the
// input. Twelve still leaves room above the six arguments a hosted call takes, so overlong vectors
// get tried too.
constexpr size_t max_entries = 12;

std::string banner() {
    // Filled on the first call and reused. That call resets the platform state, so it has to come
    // before the reset of the run under test.
    static std::string text;
    if (!text.empty()) return text;
    jmp_buf back;
    fuzz_pc::way_out = &back;
    fuzz_pc::reset(fuzz_pc::file{}, 0);
    if (setjmp(back) == 0) exit_zero();
    text = fuzz_pc::now.output;
    return text;
}

bool named_rezu(const std::string& path) {
    // Nine is the length of the name with its separator, so a bare "REZU.EXE" (eight characters)
    // does not count as hosted.
    if (path.size() < 9) return false;
    std::string tail = path.substr(path.size() - 9);
    for (char& c : tail)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return tail == "\\REZU.EXE" || tail == "/REZU.EXE";
}

// What the ratio text should give, when it is a plain decimal number.
bool plain_decimal(const char* s, double* value) {
    const char* p = s;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    int digits = 0;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') ++p, ++digits;
    }
    // A double holds any 15 decimal digits faithfully; longer numbers are left to the general
    // range check.
    if (digits == 0 || digits > 15) return false;
    // An exponent or hex prefix could change the value, so "2e3" is not judged as 2. Other
    // trailing text is ignored: "1.5abc" gives 1.5.
    if (*p == 'e' || *p == 'E' || *p == 'x' || *p == 'X') return false;
    *value = strtod(std::string(start, p).c_str(), nullptr);
    return true;
}

// True when the command line ends the program.
__attribute__((noinline)) bool refuses(int argc, char** argv) {
    // The jump target lives in this frame, so way_out is good only until this function returns.
    jmp_buf back;
    fuzz_pc::way_out = &back;
    if (setjmp(back) != 0) return true;
    command_line(argc, argv);
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string expected_banner = banner();

    std::vector<std::string> entries(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            if (entries.size() == max_entries) break;
            entries.emplace_back();
        } else {
            entries.back() += static_cast<char>(data[i]);
        }
    }
    // The vector the program gets, and a copy to see that it stays unchanged.
    std::vector<std::vector<char>> store;
    // Each entry gets its own heap block ending right at its NUL, so a sanitizer can see a read
    // past it. Pointers are taken only once the store has stopped growing.
    for (const auto& e : entries) store.emplace_back(e.c_str(), e.c_str() + e.size() + 1);
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(entries.size());

    // A refusal leaves by longjmp, so globals may still hold what the previous input set.
    zero_core_state();
    fuzz_pc::reset(fuzz_pc::file{}, 0);
    const bool refused = refuses(argc, argv.data());

    for (int i = 0; i < argc; ++i) FUZZ_EXPECT(entries[i] == argv[i]);
    FUZZ_EXPECT(argv[argc] == nullptr);

    const bool hosted = named_rezu(entries[0]);
    bool must_refuse = argc > 6;
    if (!hosted) {
        // Standing alone, the program takes at most a ratio: 25 characters pass, 26 are refused.
        must_refuse = must_refuse || argc > 2 || entries[0].size() > 250 || (argc == 2 && entries[1].size() > 25);
    } else if (argc != 6) {
        must_refuse = true;
    } else {
        // Entries 3 and 4 have no length limit here because they are cut to fit, as checked
        // further down.
        must_refuse = entries[1].size() > 250 || entries[2].size() > 25 ||
                      (entries[5] != REZU_TOKEN_LONG && entries[5] != REZU_TOKEN_SHORT);
    }
    FUZZ_EXPECT(refused == must_refuse);
    if (refused) {
        FUZZ_EXPECT(fuzz_pc::now.output == expected_banner);
        return 0;
    }

    FUZZ_EXPECT(fuzz_pc::now.output.empty());
    FUZZ_EXPECT(no_of_arg == argc);
    FUZZ_EXPECT(stand_alone == (hosted ? 0 : 1));
    FUZZ_EXPECT(file_rec_s == entries[hosted ? 1 : 0]);
    FUZZ_EXPECT(factor_ratio > 0 && factor_ratio <= 99999);
    if (!hosted && argc == 1) {
        FUZZ_EXPECT(factor_ratio == 1);
        FUZZ_EXPECT(factor_ratio_s[0] == '\0');
    } else {
        const std::string& ratio = entries[hosted ? 2 : 1];
        FUZZ_EXPECT(ratio == factor_ratio_s);
        double want;
        if (plain_decimal(ratio.c_str(), &want)) {
            const float f = static_cast<float>(want);
            // The limit applies after rounding to float: "99999.001" becomes 99999 and is kept,
            // while "0", "-3" and "100000" fall back to 1.
            if (!(f > 0) || f > 99999) {
                FUZZ_EXPECT(factor_ratio == 1);
            } else {
                // The tolerance is relative, about two to four float steps, to allow for a
                // different order of rounding.
                FUZZ_EXPECT(fabsf(factor_ratio - f) <= f * 2.4e-7f);
            }
        }
    }
    if (hosted) {
        FUZZ_EXPECT(entries[3].substr(0, sizeof rep_dos - 1) == rep_dos);
        FUZZ_EXPECT(entries[4].substr(0, sizeof del_dos - 1) == del_dos);
    } else {
        // Holds only because both buffers were zeroed before the run.
        FUZZ_EXPECT(rep_dos[0] == '\0' && del_dos[0] == '\0');
    }
    return 0;
}
