// rezu-tool encode on arbitrary sound files, run in-process through the
// tool's own main. The input:
//   byte 0   the method: one of the table's, or (past it) the default
//   byte 1   bit 0: --gate off; bits 1-2: --effort 1-3, or 0 for the
//            rate's default; bit 3: encoded again on other threads, and the
//            two records compared; bits 4-5: --jobs 1-3
//   bytes 2-3  the rate: one of the rates below, or 1221 + the value
//   the rest is the sound file (its format, rate, channels and length
//            are the file's own).
// Besides crashes: a sound that the tool's reader takes always gives a
// record, with a sample for each of the resampled sound's, the same on any
// number of threads; an output appears whole or not at all, never a
// leftover temporary file.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "encode.h"
#include "resample.h"
#include "fuzz_expect.h"
#include "mel_match.h"
#include "record.h"
#include "sound_io.h"
#include "tool_run.h"

namespace {

// The edges: the slowest rate the run module plays as written and below it,
// a fraction, the cleaning's and the search's frame sizes changing, the
// highest rate mel searches at and the first above it.
const char* const rates[] = {"500",   "1221",  "2000",  "4000",  "8000",  "9973.6", "11025",
                             "16000", "22050", "32768", "48000", "48001", "96000",  "250000"};
constexpr size_t rate_count = sizeof rates / sizeof rates[0];

// What one input may cost, so that each runs in well under a second under
// the sanitizers: bits for the methods that decide each bit at once, and
// bits times the rate in kHz times the effort's weight for mel's search.
constexpr double most_bits = 100000;
constexpr double most_search = 150000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const auto all = tool::methods();
    const bool default_method = data[0] >= all.size();
    const tool::method m = default_method ? tool::method::mel_lifted : all[data[0]].m;
    const bool gate_off = data[1] & 1;
    const int effort = (data[1] >> 1) & 3;
    const bool compare = data[1] & 8;
    const int jobs = 1 + ((data[1] >> 4) & 3) % 3;
    const unsigned value = data[2] | unsigned(data[3]) << 8;
    const std::string rate_text = value < rate_count ? rates[value] : std::to_string(1221 + value % 300000);
    const long long rate = tool::written_rate(rate_text);

    const std::string dir = fuzz::work_dir("encode", {"in", "out", "again"});
    const std::string in = dir + "/in", out = dir + "/out", again = dir + "/again";
    fuzz::write_file(in, data + 4, size - 4);

    // The sound as the tool reads it, to know what to expect and what it costs.
    size_t expected_bits = 0;
    bool readable = true;
    try {
        const tool::sound s = tool::read_sound(in);
        const double bits = double(s.samples.size()) * double(rate) / s.rate;
        if (!(bits <= most_bits)) return 0;
        const bool searched = m == tool::method::mel_lifted;
        if (searched && double(rate) <= tool::mel_top_rate) {
            const int e = tool::effort_at(effort, double(rate));
            const double weight = e == 1 ? 1 : e == 2 ? 2 : 12;
            if (!(bits * double(rate) / 1000 * weight <= most_search)) return 0;
        }
        expected_bits = tool::resample(s.samples, s.rate, double(rate)).size();
    } catch (const std::exception&) {
        readable = false;
    }

    std::vector<std::string> args = {"rezu-tool", "encode", in, "-o", out, "-r", rate_text, "-q"};
    if (!default_method) args.insert(args.end(), {"-m", all[data[0]].name});
    if (gate_off) args.insert(args.end(), {"--gate", "off"});
    if (effort) args.insert(args.end(), {"-e", std::to_string(effort)});
    std::vector<std::string> first = args;
    first.insert(first.end(), {"-j", std::to_string(jobs)});
    const int rc = fuzz::run_quietly(first);
    FUZZ_EXPECT(rc == 0 || rc == 1);
    FUZZ_EXPECT((rc == 0) == readable);

    std::vector<std::string> left = fuzz::listing(dir);
    FUZZ_EXPECT(left.size() == (rc == 0 ? 2u : 1u));  // "in", and "out" when it succeeded
    if (rc != 0) return 0;
    const std::vector<uint8_t> rec = fuzz::slurp(out);
    FUZZ_EXPECT(rec.size() == 100 + (expected_bits + 7) / 8 + 3);
    std::string column = tool::read_header(rec).rate_text;  // right-aligned
    column.erase(0, column.find_first_not_of(' '));
    FUZZ_EXPECT(column == rate_text);
    if (compare) {
        std::vector<std::string> second = args;
        second[4] = again;
        second.insert(second.end(), {"-j", std::to_string(jobs == 1 ? 3 : 1)});
        FUZZ_EXPECT(fuzz::run_quietly(second) == 0);
        FUZZ_EXPECT(fuzz::slurp(again) == rec);
        unlink(again.c_str());
    }
    unlink(out.c_str());
    return 0;
}
