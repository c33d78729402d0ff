// rezu-tool encode for every method, the superseded ones included: what
// bench/encode_same_bits.py and bench/intelligibility.py run for a method
// the tool no longer offers. It takes the encode command's options and
// writes the same record rezu-tool encode wrote for the method.
//
//     superseded_encode IN -o OUT -r R [-m M] [--gate on|off] [-j N]
//         [-e E] [--reps N] [--pause MS] [--menu XX] [-q]
//     superseded_encode --list      the methods it offers, one a line
#include <stdio.h>
#include <stdlib.h>

#include <exception>
#include <string>
#include <vector>

#include "methods/superseded.h"
#include "parallel.h"
#include "packing.h"
#include "record.h"
#include "resample.h"
#include "sound_io.h"

namespace {
int usage(const char* why) {
    fprintf(stderr, "superseded_encode: %s\nusage: superseded_encode IN -o OUT -r R [-m M] [--gate on|off] [-j N] "
            "[-e E] [--reps N] [--pause MS] [--menu XX] [-q]\n", why);
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const auto& each : bench::methods()) printf("%s\n", each.name);
        return 0;
    }
    std::string in, out, rate_text, name = "mellift", gate = "on", menu = "NM";
    int reps = 1, pause = 0, effort = tool::default_effort;
    unsigned jobs = tool::available_cores();
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        auto value = [&]() -> std::string {
            if (k + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return argv[++k];
        };
        if (a == "-o" || a == "--output") out = value();
        else if (a == "-r" || a == "--rate") rate_text = value();
        else if (a == "-m" || a == "--method") name = value();
        else if (a == "--gate") gate = value();
        else if (a == "-j" || a == "--jobs") jobs = static_cast<unsigned>(std::stoul(value()));
        else if (a == "-e" || a == "--effort") effort = std::stoi(value());
        else if (a == "--reps") reps = std::stoi(value());
        else if (a == "--pause") pause = std::stoi(value());
        else if (a == "--menu") menu = value();
        else if (a == "-q" || a == "--quiet") continue;
        else if (in.empty() && (a == "-" || a[0] != '-')) in = a;
        else return usage(("unknown option " + a).c_str());
    }
    if (in.empty() || out.empty() || rate_text.empty()) return usage("needs IN, -o OUT and -r R");
    const auto m = bench::method_by_name(name);
    if (!m) return usage(("unknown method " + name).c_str());
    if (gate != "on" && gate != "off") return usage("--gate must be on or off");
    try {
        const double rate = static_cast<double>(tool::written_rate(rate_text));
        const tool::sound s = tool::read_sound(in);
        const std::vector<float> x = tool::resample(s.samples, s.rate, rate);
        tool::resampler wide(s.samples, s.rate, 2 * rate);
        const std::vector<uint8_t> bits =
            bench::one_bit(x, *m, rate, [&](std::span<float> to) { return wide.read(to); }, tool::work{jobs, nullptr},
                           gate == "on" ? tool::preparation::recording : tool::preparation::none, effort);
        const std::vector<uint8_t> rec = tool::make_record(tool::make_header(rate_text, reps, pause, menu), bits);
        FILE* f = out == "-" ? stdout : fopen(out.c_str(), "wb");
        if (!f || fwrite(rec.data(), 1, rec.size(), f) != rec.size() || (f != stdout && fclose(f) != 0)) {
            fprintf(stderr, "superseded_encode: cannot write %s\n", out.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        fprintf(stderr, "superseded_encode: %s: %s\n", in.c_str(), e.what());
        return 1;
    }
    return 0;
}
