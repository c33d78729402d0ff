// render: the ideal playback as a 48 kHz WAV file.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include <stdexcept>

#include "commands/commands.h"
#include "files.h"
#include "progress.h"
#include "record.h"
#include "render_record.h"
#include "sound_io.h"

namespace tool {

namespace {

// Options are checked first, then the input, then the length of the playback; the writer is made
// only after the last of these refusals, and the warnings come just before it.
int run_render(const cli::command& c, const cli::parsed& p) {
    const std::string& path = cli::the_input(c, p);
    const std::string out = cli::the_output(c, p, {path}, true);
    render_settings s;
    s.once = p.has("once");
    s.speaker.small_speaker = p.has("small-speaker");
    if (const auto it = p.opt.find("level"); it != p.opt.end()) {
        char* end = nullptr;
        const double level = strtod(it->second.c_str(), &end);
        // strtod must use up the whole text, so "0.5x" is refused. Empty text needs its own test,
        // because end then points at its terminating NUL. The negated range also catches NaN,
        // which fails both comparisons.
        if (it->second.empty() || *end != '\0' || !(level > 0 && level <= 1))
            throw cli::usage_error("--level must be a number above 0 and at most 1, not '" + it->second + "'");
        s.speaker.level = static_cast<float>(level);
    }
    const located l = locate(path, p, true);
    if (l.file.empty()) throw std::runtime_error(input_name(path) + " is empty: no voice record to render");
    // Needed even after locate, which looks at no content when --offset is given.
    refuse_unless_record(path, l.file, l.offset);
    // What the run module plays: as much of the record as its memory loads.
    const uint32_t memory = run_module_memory();
    // The header and the cut note are taken from the full record; after the shortening below, its
    // size would no longer show that anything was cut.
    const header_fields h = read_header(l.record());
    const std::string cut = memory_note(h, l.record().size(), memory);
    const auto rec = l.record().first(std::min(l.record().size(), load_limit(memory)));
    if (rec.empty()) throw std::runtime_error(input_name(path) + ": " + cut + ": nothing plays");
    // Works out the length from the header and the loaded size before anything is rendered, so a
    // playback that is empty or too long is refused early.
    const render_plan plan = plan_render(h, rec.size(), s);
    if (plan.end_ns == 0)
        throw std::runtime_error(input_name(path) + " plays nothing" +
                                 (plan.repetitions == 0 ? " (repetitions " + std::to_string(h.reps) + ")"
                                                        : ": no sample bytes and no pause") +
                                 ": no WAV file to write");
    // A 16-bit mono WAV file holds at most 2^32 bytes.
    const double max_seconds = 4294967295.0 / 2 / render::sample_rate - 1;
    const double seconds = static_cast<double>(plan.end_ns) / 1e9;
    // The limit is (2^32 - 1) / 2 / 48000 - 1, about 44738 seconds or 12 hours 25 minutes. The
    // second taken off leaves 96000 bytes of room beside the samples, for the file's header among
    // others.
    if (seconds > max_seconds) {
        // --once helps only where one repetition fits; else only play plays it.
        render_settings one = s;
        one.once = true;
        const double once_seconds = static_cast<double>(plan_render(h, rec.size(), one).end_ns) / 1e9;
        const std::string holds = ", more than a WAV file holds (" + duration_text(max_seconds) + ")";
        // Where --once was already given, suggesting it would not help.
        if (!s.once && once_seconds <= max_seconds)
            throw std::runtime_error("the playback lasts " + duration_text(seconds) + holds +
                                     "; try --once: one repetition, without its pause, lasts " +
                                     duration_text(once_seconds));
        // The two lengths are equal with --once, or with a single repetition and no pause, and
        // "even one" would then mislead. Two repetitions of 50000 seconds each do get that
        // wording.
        const char* lasts = once_seconds < seconds ? "even one repetition lasts " : "the playback lasts ";
        throw std::runtime_error(lasts + duration_text(once_seconds) + holds +
                                 "; it plays whole with rezu-tool play " + cli::shell_word(path));
    }
    if (plan.speed.slowest) {
        char text[160];
        snprintf(text, sizeof text,
                 "the rate %d is below what the run module plays: rendered at %.1f a second, as it plays", h.rate,
                 plan.speed.per_second());
        cli::warn(c, text);
    }
    if (!cut.empty()) cli::warn(c, input_name(path) + ": " + cut + "; rendered as it plays");
    // With --once a single repetition is what was asked for, so there is nothing to warn about.
    if (h.reps == 0 && !s.once) cli::warn(c, "the record repeats until a key; rendering one repetition");
    // A playback with no bits gets this far only if its pauses give it a length, as a length of
    // zero was refused above.
    if (plan.bits == 0) cli::warn(c, "no sample bytes play: the WAV file holds the pauses' silence");

    wav_writer w(out, static_cast<int>(render::sample_rate));
    progress meter;
    // The total is in samples, the unit the callback advances by. The conversion drops a fraction
    // and the 1 makes up for it: 1.5 seconds gives 72001.
    meter.plan(static_cast<uint64_t>(static_cast<double>(plan.end_ns) / 1e9 * render::sample_rate) + 1);
    // Declared after the meter it is given, so it is destroyed first.
    const progress_line line(meter, "render", !p.has("quiet"));
    // Samples arrive in blocks and go straight to the writer, so the whole playback is not
    // gathered here. The meter advances after the write and so counts only samples already handed
    // over.
    render_record(rec, s, [&](std::span<const float> x) {
        w.write(x);
        meter.advance(x.size());
    });
    // Reached only when rendering and each write ended without an exception; otherwise the writer
    // is destroyed uncommitted.
    w.commit();
    return 0;
}

}  // namespace

const cli::command& render_command() {
    // The final true marks the output as required, which also puts "-o OUT.wav" into the
    // overview's line for this command.
    static const cli::command c = {
        "render", "FILE", "record", "the ideal playback as a 48 kHz WAV file",
        "Renders the ideal playback (every bit at exactly the rate the run module plays, the repetitions and pauses "
        "of the header) as a 48 kHz 16-bit mono WAV file, through the same renderer as the emulated speaker. A "
        "record longer than the run module loads (REZU_MEMORY) is rendered as far as it loads, with a warning. An "
        "empty file, a sound file, a file whose header is no record's (text, NUL bytes, a blank rate), a program "
        "that is no self-playing one, a record that plays nothing and a file larger than 256 MiB are refused.",
        {{"output", 'o', "OUT.wav", "the WAV file to write; - for standard output", true},
         {"once", 0, nullptr, "one repetition, without its pause"},
         offset_option(),
         {"small-speaker", 0, nullptr, "the band of a small cone and cabinet"},
         {"level", 0, "X", "peak of a full swing, as a fraction of full scale (default 0.25)"},
         {"quiet", 'q', nullptr, "no progress on standard error"}},
        run_render};
    return c;
}

}  // namespace tool
