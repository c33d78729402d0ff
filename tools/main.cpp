// rezu-tool: inspects, renders, makes and unpacks voice records.
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "encode.h"
#include "files.h"
#include "mel_match.h"
#include "parallel.h"
#include "progress.h"
#include "record.h"
#include "render_record.h"
#include "rezu_build.h"
#include "sound_io.h"

namespace {

using tool::header_fields;

struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const char* const overview =
    "usage: rezu-tool COMMAND [OPTIONS]\n"
    "\n"
    "Inspects, renders, makes and unpacks REZU voice records.\n"
    "\n"
    "commands:\n"
    "  info FILE                 the header's settings, what plays and for how long\n"
    "  render FILE -o OUT.wav    the ideal playback as a 48 kHz WAV file\n"
    "  encode IN -o OUT --rate R a sound file as a one-bit voice record\n"
    "  bundle REC -o PROGRAM     a self-playing program: the run module and the record\n"
    "  extract PROGRAM -o REC    the record of a self-playing program\n"
    "\n"
    "  rezu-tool COMMAND --help  the options of a command\n"
    "  rezu-tool --version       the version\n";

struct command {
    const char* name;
    const char* help;
    std::vector<std::string> flags;   // options without a value
    std::vector<std::string> valued;  // options with a value
    int (*run)(const std::vector<std::string>& files, const std::map<std::string, std::string>& opt);
};

// Options and positional arguments; "--name=value" and "--name value" alike.
void parse(const command& c, const std::vector<std::string>& args, std::vector<std::string>& files,
           std::map<std::string, std::string>& opt) {
    auto has = [](const std::vector<std::string>& list, const std::string& s) {
        for (const auto& x : list)
            if (x == s) return true;
        return false;
    };
    bool only_files = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        if (only_files || a.size() < 2 || a[0] != '-') {
            files.push_back(a);
            continue;
        }
        if (a == "--") {
            only_files = true;
            continue;
        }
        std::string value;
        bool has_value = false;
        if (const size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
            has_value = true;
        }
        if (a == "-o") a = "--output";
        if (a == "-j") a = "--jobs";
        if (a == "-q") a = "--quiet";
        if (has(c.flags, a)) {
            if (has_value) throw usage_error("option " + a + " takes no value");
            opt[a] = "";
        } else if (has(c.valued, a)) {
            if (!has_value) {
                if (i + 1 >= args.size()) throw usage_error("option " + a + " needs a value");
                value = args[++i];
            }
            opt[a] = value;
        } else {
            throw usage_error("unknown option '" + args[i] + "' (see rezu-tool " + c.name + " --help)");
        }
    }
}

long long whole_number(const std::string& text, const char* what, long long lo, long long hi) {
    long long n = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, n);
    if (text.empty() || ec != std::errc() || p != end || n < lo || n > hi)
        throw usage_error(std::string(what) + " must be a whole number from " + std::to_string(lo) + " to " +
                          std::to_string(hi) + ", not '" + text + "'");
    return n;
}

std::string need(const std::map<std::string, std::string>& opt, const std::string& name) {
    const auto it = opt.find(name);
    if (it == opt.end()) throw usage_error("missing " + name);
    return it->second;
}

const std::string& one_file(const std::vector<std::string>& files, const char* what) {
    if (files.size() != 1) throw usage_error(std::string("give exactly one ") + what);
    return files[0];
}

struct located {
    std::vector<uint8_t> file;
    size_t offset = 0;
    std::span<const uint8_t> record() const { return std::span<const uint8_t>(file).subspan(offset); }
};

located locate(const std::string& path, const std::map<std::string, std::string>& opt) {
    located l;
    l.file = tool::read_file(path);
    if (const auto it = opt.find("--offset"); it != opt.end()) {
        l.offset = static_cast<size_t>(whole_number(it->second, "--offset", 0, LLONG_MAX));
        if (l.offset > l.file.size())
            throw std::runtime_error("--offset " + it->second + " lies past the end of '" + path + "' (" +
                                     std::to_string(l.file.size()) + " bytes)");
    } else {
        l.offset = tool::default_offset(l.file);
    }
    return l;
}

std::string seconds_text(double s) {
    char buf[64];
    if (s < 120)
        snprintf(buf, sizeof buf, "%.3f s", s);
    else
        snprintf(buf, sizeof buf, "%.3f s (%.0f min %.1f s)", s, std::floor(s / 60), std::fmod(s, 60));
    return buf;
}

int run_info(const std::vector<std::string>& files, const std::map<std::string, std::string>& opt) {
    const std::string& path = one_file(files, "file");
    const located l = locate(path, opt);
    const auto rec = l.record();
    const header_fields h = tool::read_header(rec);
    const size_t played = tool::played_bytes(rec.size());

    printf("file:          %s\n", path.c_str());
    printf("record offset: %zu%s\n", l.offset, l.offset == voice_offset && tool::looks_like_program(l.file) ? " (self-playing program)" : "");
    printf("record length: %zu bytes\n", rec.size());
    if (rec.size() < header_length)
        printf("note:          the record is shorter than its %u-byte header; the missing columns read as NUL\n",
               header_length);
    printf("sample rate:   %d per second (field \"%s\")\n", h.rate, tool::printable(h.rate_text).c_str());
    if (h.reps > 0)
        printf("repetitions:   %d (field \"%s\")\n", h.reps, tool::printable(h.reps_text).c_str());
    else if (h.reps == 0)
        printf("repetitions:   until a key (field \"%s\")\n", tool::printable(h.reps_text).c_str());
    else
        printf("repetitions:   %d: nothing plays (field \"%s\")\n", h.reps, tool::printable(h.reps_text).c_str());
    const unsigned waited = tool::pause_waited_ms(h.pause_ms);
    if (static_cast<int64_t>(waited) == h.pause_ms)
        printf("pause:         %u ms after each repetition (field \"%s\")\n", waited, tool::printable(h.pause_text).c_str());
    else
        printf("pause:         %u ms after each repetition: the low 16 bits of %d (field \"%s\")\n", waited,
               h.pause_ms, tool::printable(h.pause_text).c_str());
    printf("playback menu: \"%s\"\n", tool::printable(h.menu).c_str());
    printf("played bytes:  %zu (%zu one-bit samples)\n", played, played * 8);

    const auto rep = tool::repetition_seconds(h, rec.size());
    if (!rep) {
        printf("playing time:  none defined: the sample rate is not positive\n");
    } else if (h.reps < 0) {
        printf("playing time:  0 s: nothing plays\n");
    } else if (h.reps == 0) {
        printf("playing time:  %s per repetition, repeated until a key\n", seconds_text(*rep).c_str());
    } else {
        printf("playing time:  %s per repetition, %s in all\n", seconds_text(*rep).c_str(),
               seconds_text(*rep * h.reps).c_str());
    }
    return 0;
}

int run_render(const std::vector<std::string>& files, const std::map<std::string, std::string>& opt) {
    const std::string& path = one_file(files, "record");
    const std::string out = need(opt, "--output");
    const located l = locate(path, opt);
    tool::render_settings s;
    s.once = opt.count("--once") > 0;
    s.speaker.small_speaker = opt.count("--small-speaker") > 0;
    if (const auto it = opt.find("--level"); it != opt.end()) {
        char* end = nullptr;
        const double level = strtod(it->second.c_str(), &end);
        if (it->second.empty() || *end != '\0' || !(level > 0 && level <= 1))
            throw usage_error("--level must be a number above 0 and at most 1, not '" + it->second + "'");
        s.speaker.level = static_cast<float>(level);
    }
    const auto rec = l.record();
    const header_fields h = tool::read_header(rec);
    const tool::render_plan p = tool::plan_render(h, rec.size(), s);
    // A 16-bit mono WAV file holds at most 2^32 bytes.
    const double max_seconds = 4294967295.0 / 2 / render::sample_rate - 1;
    if (p.end_ns / 1e9 > max_seconds)
        throw std::runtime_error("the playback lasts " + seconds_text(p.end_ns / 1e9) +
                                 ", more than a WAV file holds; try --once");
    if (h.reps == 0 && !s.once)
        fprintf(stderr, "rezu-tool: render: the record repeats until a key; rendering one repetition\n");

    tool::wav_writer w(out, static_cast<int>(render::sample_rate));
    tool::render_record(rec, s, [&](std::span<const float> x) { w.write(x); });
    w.commit();
    return 0;
}

int run_encode(const std::vector<std::string>& files, const std::map<std::string, std::string>& opt) {
    const std::string& in = one_file(files, "sound file");
    const std::string out = need(opt, "--output");
    const std::string rate_text = need(opt, "--rate");
    // Digits, with a fraction if wished ("9973.6"); only the whole part plays.
    size_t digits = 0;
    while (digits < rate_text.size() && isdigit(static_cast<unsigned char>(rate_text[digits]))) ++digits;
    bool ok = digits > 0 && rate_text.size() <= 6;
    if (ok && digits < rate_text.size()) {
        ok = rate_text[digits] == '.' && digits + 1 < rate_text.size();
        for (size_t i = digits + 1; ok && i < rate_text.size(); ++i) ok = isdigit(static_cast<unsigned char>(rate_text[i]));
    }
    const long long rate = ok ? std::stoll(rate_text.substr(0, digits)) : 0;
    if (!ok || rate < 1)
        throw usage_error("--rate must be a positive number of at most six characters, like 9973 or 9973.6, not '" +
                          rate_text + "'");
    const int reps = opt.count("--reps") ? static_cast<int>(whole_number(opt.at("--reps"), "--reps", -999, 9999)) : 1;
    const int pause =
        opt.count("--pause") ? static_cast<int>(whole_number(opt.at("--pause"), "--pause", -9999, 99999)) : 0;
    const std::string menu = opt.count("--menu") ? opt.at("--menu") : "NM";
    if (menu.size() != 2) throw usage_error("--menu must be two characters");

    tool::method m = tool::method::mel;
    if (const auto it = opt.find("--method"); it != opt.end()) {
        const auto found = tool::method_by_name(it->second);
        if (!found) throw usage_error("unknown --method '" + it->second + "' (see rezu-tool encode --help)");
        m = *found;
    }

    tool::work w;
    w.jobs = opt.count("--jobs") ? static_cast<unsigned>(whole_number(opt.at("--jobs"), "--jobs", 1, 1024))
                                 : tool::available_cores();
    tool::progress meter;
    w.meter = &meter;

    const tool::sound s = tool::read_sound(in);
    const tool::progress_line line(meter, "encode", opt.count("--quiet") == 0);
    const std::vector<float> x = tool::resample(s.samples, s.rate, static_cast<double>(rate));
    const std::vector<uint8_t> header = tool::make_header(std::string(rate_text), reps, pause, menu);
    tool::resampler wide(s.samples, s.rate, 2.0 * static_cast<double>(rate));
    const std::vector<uint8_t> rec = tool::make_record(
        header, tool::one_bit(x, m, static_cast<double>(rate), [&](std::span<float> to) { return wide.read(to); }, w));
    tool::write_file_atomic(out, rec, 0666);
    return 0;
}

std::string beside_the_tool(const std::string& name) {
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), PATH_MAX);
    if (n <= 0) throw std::runtime_error("cannot find the tool's own folder; give --run-module");
    std::string self(buf.data(), static_cast<size_t>(n));
    return self.substr(0, self.rfind('/') + 1) + name;
}

int run_bundle(const std::vector<std::string>& files, const std::map<std::string, std::string>& opt) {
    const std::string& rec_path = one_file(files, "record");
    const std::string out = need(opt, "--output");
    const std::string module = opt.count("--run-module") ? opt.at("--run-module") : beside_the_tool("REZU.EXE");
    std::vector<uint8_t> program = tool::read_file(module);
    if (program.size() != voice_offset)
        throw std::runtime_error("the run module '" + module + "' is " + std::to_string(program.size()) +
                                 " bytes long, not the voice offset " + std::to_string(voice_offset) +
                                 ": the record would not be found");
    const std::vector<uint8_t> rec = tool::read_file(rec_path);
    program.insert(program.end(), rec.begin(), rec.end());
    tool::write_file_atomic(out, program, 0777);
    return 0;
}

int run_extract(const std::vector<std::string>& files, const std::map<std::string, std::string>& opt) {
    const std::string& path = one_file(files, "program");
    const std::string out = need(opt, "--output");
    const std::vector<uint8_t> program = tool::read_file(path);
    if (program.size() <= voice_offset)
        throw std::runtime_error("'" + path + "' is " + std::to_string(program.size()) +
                                 " bytes long: a self-playing program is longer than the voice offset " +
                                 std::to_string(voice_offset));
    tool::write_file_atomic(out, std::span<const uint8_t>(program).subspan(voice_offset), 0666);
    return 0;
}

std::string encode_help() {
    std::string h =
        "usage: rezu-tool encode IN -o OUT.rec --rate R [--reps N] [--pause MS] [--method M] [-j N] [-q]\n"
        "\n"
        "Reads any sound file that libsndfile reads, resamples it to the rate's whole\n"
        "part and encodes it as one-bit samples with a fresh header.\n"
        "\n"
        "  -o, --output OUT  the record to write\n"
        "  --rate R          samples a second, up to six characters (9973, 9973.6)\n"
        "  --reps N          repetitions, -999 to 9999; 0 plays until a key (default 1)\n"
        "  --pause MS        pause after each repetition, -9999 to 99999 ms (default 0)\n"
        "  --menu XX         the two-character playback-menu code (default NM)\n"
        "  -j, --jobs N      threads to use (default: one a core); the record is the same\n"
        "  -q, --quiet       no progress line (it shows only on a terminal)\n"
        "  --method M        how each bit is decided:\n";
    for (const auto& m : tool::methods()) h += "                      " + std::string(m.name) + ": " + m.about + "\n";
    return h;
}

const command commands[] = {
    {"info",
     "usage: rezu-tool info FILE [--offset N]\n"
     "\n"
     "Prints the header's settings as the run module reads them, the sample bytes\n"
     "that play and the playing time. A self-playing program (an ELF or MZ program\n"
     "longer than the voice offset) is read from the voice offset.\n"
     "\n"
     "  --offset N  read the record that starts at byte N of FILE\n",
     {}, {"--offset"}, run_info},
    {"render",
     "usage: rezu-tool render FILE -o OUT.wav [--once] [--offset N] [--small-speaker] [--level X]\n"
     "\n"
     "Renders the ideal playback (every bit at exactly the header's rate, the\n"
     "repetitions and pauses of the header) as a 48 kHz 16-bit mono WAV file,\n"
     "through the same renderer as the emulated speaker.\n"
     "\n"
     "  -o, --output OUT  the WAV file to write\n"
     "  --once            one repetition, without its pause\n"
     "  --offset N        read the record that starts at byte N of FILE\n"
     "  --small-speaker   the band of a small cone and cabinet\n"
     "  --level X         peak of a full swing, as a fraction of full scale (default 0.25)\n",
     {"--once", "--small-speaker"}, {"--output", "--offset", "--level"}, run_render},
    {"encode", nullptr, {"--quiet"}, {"--output", "--rate", "--reps", "--pause", "--menu", "--method", "--jobs"}, run_encode},
    {"bundle",
     "usage: rezu-tool bundle REC -o PROGRAM [--run-module PATH]\n"
     "\n"
     "Writes a self-playing program: the run module byte for byte, then the record.\n"
     "\n"
     "  -o, --output PROGRAM  the program to write (mode 0755)\n"
     "  --run-module PATH     the run module (default: REZU.EXE beside this tool)\n",
     {}, {"--output", "--run-module"}, run_bundle},
    {"extract",
     "usage: rezu-tool extract PROGRAM -o REC\n"
     "\n"
     "Writes the record of a self-playing program: its bytes from the voice offset on.\n"
     "\n"
     "  -o, --output REC  the record to write\n",
     {}, {"--output"}, run_extract},
};

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        fputs(overview, stderr);
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        fputs(overview, stdout);
        return 0;
    }
    if (args[0] == "--version") {
        printf("rezu-tool %s (voice offset %u)\n", REZU_VERSION, voice_offset);
        return 0;
    }
    for (const command& c : commands) {
        if (args[0] != c.name) continue;
        const std::string help = c.help ? c.help : encode_help();
        try {
            const std::vector<std::string> rest(args.begin() + 1, args.end());
            for (const auto& a : rest)
                if (a == "--help" || a == "-h") {
                    fputs(help.c_str(), stdout);
                    return 0;
                }
            std::vector<std::string> files;
            std::map<std::string, std::string> opt;
            parse(c, rest, files, opt);
            return c.run(files, opt);
        } catch (const usage_error& e) {
            fprintf(stderr, "rezu-tool: %s: %s\n", c.name, e.what());
            return 2;
        } catch (const std::bad_alloc&) {
            fprintf(stderr, "rezu-tool: %s: out of memory\n", c.name);
            return 1;
        } catch (const std::exception& e) {
            fprintf(stderr, "rezu-tool: %s: %s\n", c.name, e.what());
            return 1;
        }
    }
    fprintf(stderr, "rezu-tool: unknown command '%s' (see rezu-tool --help)\n", args[0].c_str());
    return 2;
}
