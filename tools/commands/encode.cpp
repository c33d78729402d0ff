// encode: a sound file as a one-bit voice record.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "commands/commands.h"
#include "encode.h"
#include "files.h"
#include "parallel.h"
#include "progress.h"
#include "record.h"
#include "resample.h"
#include "sound_io.h"

namespace tool {

namespace {

// Peak memory of the encoder for each sample of the record, as measured at
// 11025 and 22050 a second (22 bytes), with some room.
constexpr double encode_bytes_per_sample = 24;

// 0 if the system does not tell, which encode_file takes as unknown and then skips its check. The
// product is formed in double so that it cannot overflow a long.
double physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0 ? static_cast<double>(pages) * static_cast<double>(size) : 0;
}

// "3.8 GB", "240 KB", "103 bytes".
std::string approximate_bytes(double bytes) {
    char text[64];
    // Units are powers of 1000, not 1024: 240000 is "240 KB" and 1048576 is "1.0 MB". Only MB and
    // GB get a decimal.
    if (bytes < 1e3)
        snprintf(text, sizeof text, "%.0f bytes", bytes);
    else if (bytes < 1e6)
        snprintf(text, sizeof text, "%.0f KB", bytes / 1e3);
    else if (bytes < 1e9)
        snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    else
        snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    return text;
}

// A full disk or a file size limit fails the output before the work, not
// after it: the room for the record is taken up front where the file
// system can (the size stays as written).
void check_room(const output& o, double record_bytes, const char* what) {
    struct rlimit fsize;
    // A write past this limit would fail with EFBIG, so the same error is told now, with the size
    // that caused it.
    if (getrlimit(RLIMIT_FSIZE, &fsize) == 0 && fsize.rlim_cur != RLIM_INFINITY &&
        record_bytes > static_cast<double>(fsize.rlim_cur))
        throw std::runtime_error(o.write_error(EFBIG) + " (" + what + ", over the file size limit of " +
                                 std::to_string(fsize.rlim_cur) + " bytes)");
    // Beyond this the cast to off_t below would be undefined, so no room is asked for.
    if (record_bytes > static_cast<double>(INT64_MAX)) return;
    // Only the errors that mean no room count. Others, such as a file system without fallocate or
    // an output that is a pipe, are passed over, and the write itself will show whether it works.
    const int err = fallocate(o.fd(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(record_bytes)) == 0 ? 0 : errno;
    if (err == ENOSPC || err == EDQUOT || err == EFBIG)
        throw std::runtime_error(o.write_error(err) + " (" + what + ")");
}

// Methods once offered, which the benches still compare (bench/methods/).
bool superseded(const std::string& name) {
    // Asked only after method_by_name has found nothing, so that an old name gets a better message
    // than an unknown one.
    for (const char* old : {"mel", "melmean", "emph2", "diff2", "diff1", "clip", "sd1", "sd2"})
        if (name == old) return true;
    return false;
}

// What the command line asks for, checked before any file is read.
struct encode_request {
    // Holds its own copies of the paths, so it does not depend on the parsed it was made from.
    std::string in, out;
    // The rate as a number, for the resampling; settings.rate_text keeps it as typed, for the
    // header.
    long long rate = 0;
    encode_settings settings;
    bool quiet = false;
};

// Options that are not given leave the defaults of encode_settings alone, except for the gate and
// the jobs, which get theirs here. A wrong value throws a usage_error, so encode_file only sees a
// complete request.
encode_request read_request(const cli::command& c, const cli::parsed& p) {
    encode_request r;
    encode_settings& s = r.settings;
    r.in = cli::the_input(c, p);
    r.out = cli::the_output(c, p, {r.in}, true);
    if (!p.has("rate")) throw cli::usage_error("missing the rate: -r R, e.g. -r 9973 (samples a second)");
    s.rate_text = p.opt.at("rate");
    r.rate = written_rate(s.rate_text);
    if (r.rate < lowest_rate)
        throw cli::usage_error(
            "--rate must be a positive number of at most six characters, like 9973 or 9973.6, not '" + s.rate_text +
            "'");
    // The range is checked on the long long before it is narrowed to int.
    if (p.has("reps")) s.reps = static_cast<int>(cli::whole_number(p.opt.at("reps"), "--reps", lowest_reps, highest_reps));
    if (p.has("pause"))
        s.pause_ms = static_cast<int>(cli::whole_number(p.opt.at("pause"), "--pause", lowest_pause, highest_pause));
    if (p.has("menu")) s.menu = p.opt.at("menu");
    // Tested whether or not --menu was given, so the default must have this width too.
    if (s.menu.size() != menu_width) throw cli::usage_error("--menu must be two characters");

    if (const auto it = p.opt.find("method"); it != p.opt.end()) {
        const auto found = method_by_name(it->second);
        if (!found && superseded(it->second))
            throw cli::usage_error("--method '" + it->second +
                                   "' is no longer offered: the default, mellift, keeps more words; shaped and emph2f "
                                   "are faster (see rezu-tool help encode)");
        if (!found) throw cli::usage_error("unknown --method '" + it->second + "' (see rezu-tool help encode)");
        s.m = *found;
    }
    const std::string gate = p.has("gate") ? p.opt.at("gate") : "on";
    if (gate != "on" && gate != "off") throw cli::usage_error("--gate must be on or off, not '" + gate + "'");
    s.p = gate == "on" ? preparation::recording : preparation::none;
    // The record is still made: a rate too low to play gets a warning with the speed it will have.
    // Playing at 6000 what was made at 3000, for example, would be told as 2.00 times as fast.
    if (const bit_speed speed = playing_speed(static_cast<int32_t>(r.rate)); speed.slowest) {
        char text[200];
        snprintf(text, sizeof text,
                 "the run module plays no rate below %d a second: this record will play at %.1f a second, %.2f "
                 "times as fast as the sound",
                 lowest_rate_as_written, speed.per_second(), speed.per_second() / static_cast<double>(r.rate));
        cli::warn(c, text);
    }

    if (p.has("effort"))
        s.effort = static_cast<int>(cli::whole_number(p.opt.at("effort"), "--effort", least_effort, most_effort));
    // Without --jobs there is one thread for each core found. The number changes the time taken,
    // not the record.
    s.w.jobs = p.has("jobs") ? static_cast<unsigned>(cli::whole_number(p.opt.at("jobs"), "--jobs", 1, 1024))
                             : available_cores();
    r.quiet = p.has("quiet");
    return r;
}

// The sound to the record, with what it will take said before the work.
int encode_file(const cli::command& c, encode_request r) {
    const std::string& in = r.in;
    const std::string& out = r.out;
    const long long rate = r.rate;
    encode_settings& settings = r.settings;
    progress meter;
    // settings only points to the meter, which must therefore outlive the encoding.
    settings.w.meter = &meter;

    const sound s = read_sound(in);
    // Made this early because the memory note below needs a header before there is a record.
    const std::vector<uint8_t> header =
        make_header(settings.rate_text, settings.reps, settings.pause_ms, settings.menu);
    // What the work will make, said before it is done.
    const double samples = std::ceil(static_cast<double>(s.samples.size()) * static_cast<double>(rate) / s.rate);
    const double record_bytes = header_length + std::ceil(samples / 8) + never_played;
    char what[400];
    snprintf(what, sizeof what, "%s is %s of sound (%zu samples at %g a second): its record at %lld a second is %s",
             input_name(in).c_str(), duration_text(static_cast<double>(s.samples.size()) / s.rate).c_str(),
             s.samples.size(), s.rate, rate, approximate_bytes(record_bytes).c_str());
    // The encoder's share plus the sound itself, which stays in memory as floats of 4 bytes. For
    // that same second: 24 * 9973 + 4 * 44100 = 415752 bytes.
    const double needed = encode_bytes_per_sample * samples + sizeof(float) * static_cast<double>(s.samples.size());
    // Compared with all the memory of the machine, not with what is free, so it refuses only what
    // could not fit even then.
    if (const double have = physical_memory(); have > 0 && needed > have)
        throw std::runtime_error(std::string(what) + ", and making it needs about " + approximate_bytes(needed) +
                                 " of memory, more than this machine's " + approximate_bytes(have));
    // The cast to size_t is defined only below this bound; a larger size skips the note.
    if (record_bytes < static_cast<double>(SIZE_MAX))
        if (const std::string cut =
                memory_note(read_header(header), static_cast<size_t>(record_bytes), run_module_memory());
            !cut.empty())
            cli::warn(c, output_name(out) + ": " + cut);
    float peak = 0;
    // The largest distance from zero on either side. A NaN compares false and leaves peak as it
    // was.
    for (float x : s.samples) peak = std::max(peak, std::fabs(x));
    // Emptiness is tested first because an empty sound also has peak 0 and would be called silent.
    // 1/32768 is one step of a 16-bit sample, so a sound that never reaches it counts as silence.
    if (s.samples.empty())
        cli::warn(c, "the sound " + input_name(in) + " is empty: the record holds no samples");
    else if (peak < 1.0f / 32768)
        cli::warn(c, "the sound " + input_name(in) + " is silent: the record plays silence");

    // Opened only now, so that a refusal above comes before the output is touched. The room is
    // then checked before the resampling and encoding, which take the time.
    output o(out, 0666);
    check_room(o, record_bytes, what);
    const progress_line line(meter, "encode", !r.quiet);
    // The encoder gets the sound twice: whole at the record's rate, and at double that rate
    // through a reader that hands out pieces as they are asked for. Both are made from s.samples,
    // which has to stay until the encoder is done.
    const std::vector<float> x = resample(s.samples, s.rate, static_cast<double>(rate));
    resampler wide(s.samples, s.rate, 2.0 * static_cast<double>(rate));
    // Made before the encoder runs and asked after it, so that it covers the threads started in
    // between.
    const thread_watch threads;
    std::vector<uint8_t> rec;
    // Memory can run out although the check above passed, for example under a ulimit or beside
    // other programs. The bare bad_alloc is replaced by an error that tells how much the work
    // needs.
    try {
        rec = encode_record(x, [&](std::span<float> to) { return wide.read(to); }, settings);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(std::string(what) + ", and making it needs about " + approximate_bytes(needed) +
                                 " of memory: out of memory");
    }
    // Not an error: the record is complete and is written all the same, it only took longer.
    if (const auto why = threads.none_started())
        cli::warn(c, "threads could not be started: " + *why + "; the record was made on one thread");
    o.write(rec);
    o.commit();
    return 0;
}

// The request is read in full before encode_file starts, so a mistake on the command line is told
// before a long sound is read.
int run_encode(const cli::command& c, const cli::parsed& p) { return encode_file(c, read_request(c, p)); }

cli::command make_encode_command() {
    // The help says "six characters" and "two-character" in words; a changed width stops the build
    // here until the texts are changed with it.
    static_assert(rate_width == 6 && menu_width == 2, "the help below spells the widths out");
    // A local buffer will do because option_info keeps its help as a std::string and so copies it.
    // The name and value fields are bare pointers and need literals, which last.
    char rate_help[160];
    snprintf(rate_help, sizeof rate_help,
             "samples a second, up to six characters (9973, 9973.6); the run module plays any rate below %d at %.1f",
             lowest_rate_as_written, slowest_rate);
    // The texts start at column 10, so a name of up to six letters, like emph2f (2 + 6 + 2),
    // shares the line with its text; a longer one puts it on the next line.
    cli::help_table methods_table = {"methods (--method M)", {}, 10};
    // The rows come from methods(), so a method added there appears in the help without a change
    // here.
    for (const auto& each : methods()) methods_table.rows.emplace_back(each.name, each.about);
    return {
        "encode", "IN", "sound file", "a sound file as a one-bit voice record",
        "Reads any sound file that libsndfile reads, resamples it to the rate's whole part and encodes it as one-bit "
        "samples with a fresh header. A sound from standard input, a pipe or a device is read whole first, up to "
        "256 MiB; give a longer one as a file. REZU_PROGRESS_DELAY sets the ms before the progress line shows (300).\n\n"
        "The sound is taken as a recording: DC and hum below 80 Hz are filtered out and the peak is brought to one "
        "level, so a quiet recording or one with an offset gives the same record. Where the sound stands far below "
        "its speech (its noise floor, dither, a room's hiss), the record holds its level and the speaker is still; "
        "one bit would play that noise as loud as the words. Each pause is decided from the sound itself, in a few "
        "bands against their own noise floor, and opens a little before a word begins, so that weak onsets stay. "
        "Where there is such a floor, the noise under the words is taken down as well. --gate off encodes every sample as it is: for sounds whose quiet parts matter.",
        {{"output", 'o', "OUT.rec", "the record to write; - for standard output", true},
         {"rate", 'r', "R", rate_help, true},
         {"reps", 0, "N", "repetitions, " + cli::range(lowest_reps, highest_reps) + "; 0 plays until a key (default 1)"},
         {"pause", 0, "MS", "pause after each repetition, " + cli::range(lowest_pause, highest_pause) + " ms (default 0)"},
         {"menu", 0, "XX", "the two-character playback-menu code (default NM)"},
         {"method", 'm', "M", "how each bit is decided (default mellift; see below)"},
         {"gate", 0, "on|off", "on: pauses held still, the level put right (default); off: the sound as it is"},
         {"jobs", 'j', "N", "threads to encode on (default: one a core); the record is the same for any N"},
         {"effort", 'e', "E",
          "how far the mel methods' search looks: 1 fast, 2, 3 thorough (runs of up to eight bits flipped "
          "together; about six times the time of 2). Default: 3 from 9000 to under 16000 samples a second, 2 "
          "elsewhere"},
         {"quiet", 'q', nullptr, "no progress on standard error"}},
        run_encode,
        {methods_table}};
}

}  // namespace

const cli::command& encode_command() {
    // Made once, on the first call, and kept to the end of the program, so its address can stand
    // in the command list.
    static const cli::command c = make_encode_command();
    return c;
}

}  // namespace tool
