/*
 * Builds the text report on a record: read_header decodes its columns, load_limit and played_bytes
 * turn the record's length into what is loaded and played, and each fact is then appended to one
 * string in the order it is printed. The loaded length, not the record's own, feeds the played
 * bytes and the playing time, so a record cut by memory shows what is really heard. read_header
 * works through module-wide variables, so two reports must not be built at the same time.
 */
#include "info_text.h"

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>

#include "record.h"
#include "voice.h"

namespace tool {
namespace {

// One line of at most a few hundred characters, appended.
void line_to(std::string& text, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// vsnprintf stops at 511 characters and a NUL, so a long file name cannot run past buf; the format
// attribute lets the compiler check each call's arguments.
void line_to(std::string& text, const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    text += buf;
}

}  // namespace

std::string info_text(const std::string& name, std::span<const uint8_t> file, size_t offset, uint64_t memory,
                      const std::optional<std::string>& sound) {
    std::string text;
#define line(...) line_to(text, __VA_ARGS__)
    // subspan does not check its argument: offset must not exceed the file's size.
    const auto rec = file.subspan(offset);
    const header_fields h = read_header(rec);
    const size_t loaded = std::min(rec.size(), load_limit(memory));
    const size_t played = played_bytes(loaded);
    const bit_speed speed = playing_speed(h.rate);

    line("file:          %s\n", name.c_str());
    // Both tests are needed: a run module read from some other offset is not labelled as
    // self-playing.
    const bool program = looks_like_program(file) && offset == program_voice_offset(file);
    line("record offset: %zu%s\n", offset, program ? " (self-playing program)" : "");
    line("record length: %zu bytes\n", rec.size());
    if (offset == 0 && is_program(file) && !looks_like_program(file))
        line("note:          a program, not a self-playing one: its own code reaches past the voice offset %zu\n",
             program_voice_offset(file));
    if (loaded < rec.size()) {
        // For example, 70000 bytes need three chunks of 30000 plus the reserve of 2000, so the
        // advice is REZU_MEMORY=92000.
        const auto whole = memory_for(rec.size());
        const std::string fix = whole ? "; REZU_MEMORY=" + std::to_string(*whole) + " loads it whole"
                                      : "; no memory loads it whole";
        if (loaded == 0)
            line("loaded:        0 bytes: the run module's memory (REZU_MEMORY %llu) gives it no buffer%s\n",
                 static_cast<unsigned long long>(memory), fix.c_str());
        else
            line("loaded:        %zu bytes, the rest cut: the run module's memory (REZU_MEMORY %llu) holds no more%s\n",
                 loaded, static_cast<unsigned long long>(memory), fix.c_str());
    }
    // A sound file has its own line below, and a program read from byte 0 is not judged as a
    // record at all.
    if (const auto why = no_record_reason(file, offset); why && !sound && !(offset == 0 && is_program(file)))
        line("note:          not a voice record: %s\n", why->c_str());
    if (sound) line("note:          a sound file (%s), not a voice record: encode it first\n", sound->c_str());
    if (rec.size() < header_length)
        line("note:          the record is shorter than its %u-byte header; the missing columns read as NUL\n",
               header_length);
    if (h.rate > 0)
        line("sample rate:   %d per second (field \"%s\")\n", h.rate, printable(h.rate_text).c_str());
    else
        line("sample rate:   %d: no rate (field \"%s\")\n", h.rate, printable(h.rate_text).c_str());
    // A rate of 1000 comes here: its bits would need more than the 32767 passes of 25 ns that the
    // loop count holds, so it plays at 1220.7.
    if (speed.slowest)
        line("plays at:      %.1f per second, the run module's slowest (a bit held for %llu passes of %llu ns)\n",
               speed.per_second(), static_cast<unsigned long long>(longest_hold_passes),
               static_cast<unsigned long long>(loop_pass_ns));
    if (h.reps > 0)
        line("repetitions:   %d (field \"%s\")\n", h.reps, printable(h.reps_text).c_str());
    else if (h.reps == 0)
        line("repetitions:   until a key (field \"%s\")\n", printable(h.reps_text).c_str());
    else
        line("repetitions:   %d: nothing plays (field \"%s\")\n", h.reps, printable(h.reps_text).c_str());
    // Values outside 0 to 65535 come back changed and take the second branch: 70000 waits 4464 ms,
    // and -1 waits 65535 ms.
    const unsigned waited = pause_waited_ms(h.pause_ms);
    if (static_cast<int64_t>(waited) == h.pause_ms)
        line("pause:         %u ms after each repetition (field \"%s\")\n", waited,
               printable(h.pause_text).c_str());
    else
        line("pause:         %u ms after each repetition: the low 16 bits of %d (field \"%s\")\n", waited,
               h.pause_ms, printable(h.pause_text).c_str());
    line("playback menu: \"%s\"\n", printable(h.menu).c_str());
    line("played bytes:  %zu (%zu one-bit samples)\n", played, played * 8);

    // One repetition includes its pause, so the totals below also count the pause after the last
    // one.
    const double rep = repetition_seconds(h, loaded);
    std::string cut;
    if (loaded < rec.size())
        cut = " (cut from " + duration_text(repetition_seconds(h, rec.size())) + ")";
    // A negative count must be caught first, or the last branches would multiply it into a
    // negative time.
    if (h.reps < 0)
        line("playing time:  0 s: nothing plays\n");
    else if (!cut.empty() && h.reps == 0)
        line("playing time:  %s per repetition%s, repeated until a key\n", duration_text(rep).c_str(), cut.c_str());
    else if (!cut.empty())
        line("playing time:  %s per repetition%s, %s in all\n", duration_text(rep).c_str(), cut.c_str(),
               duration_text(rep * h.reps).c_str());
    else if (h.reps == 0)
        line("playing time:  %s per repetition, repeated until a key\n", duration_text(rep).c_str());
    else
        line("playing time:  %s per repetition, %s in all\n", duration_text(rep).c_str(),
               duration_text(rep * h.reps).c_str());
#undef line
    return text;
}

}  // namespace tool
