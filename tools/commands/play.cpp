// play: a record or a self-playing program through the run module.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <stdexcept>

#include <algorithm>

#include "commands/commands.h"
#include "files.h"
#include "record.h"
#include "run_module.h"

namespace tool {

namespace {

// A speed ratio the run module takes as written: a plain decimal above 0 and
// at most 25 (above that it refuses the command line).
std::string ratio_text(const std::string& text) {
    const size_t dot = text.find('.');
    bool ok = !text.empty() && text.size() <= 25 && text.find_first_not_of("0123456789.") == std::string::npos &&
              text.find('.', dot == std::string::npos ? text.size() : dot + 1) == std::string::npos &&
              text != ".";
    const double r = ok ? strtod(text.c_str(), nullptr) : 0;
    if (!(r > 0 && r <= 25))
        throw cli::usage_error("--ratio must be a number above 0 and at most 25 (2 plays twice as fast), not '" +
                               text + "'");
    return text;
}

// The run module's buffer is its memory less the reserve, all of it taken at
// once; a process memory limit (ulimit -v) can leave no room for it, and the
// run module then ends with status 0 after "Memory allocation failed!". The
// tool tries the same amount first.
bool buffer_fits(uint64_t memory) {
    const size_t buffer = static_cast<size_t>(memory - load_reserve);
    void* m = mmap(nullptr, buffer, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return false;
    munmap(m, buffer);
    return true;
}

void check_memory_limit(const std::string& path, uint32_t memory, size_t length) {
    if (buffer_fits(memory)) return;
    std::string text = input_name(path) + ": the run module cannot get its memory (REZU_MEMORY=" +
                       std::to_string(memory) + ") under this process's memory limit";
    struct rlimit as;
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
        text += " (ulimit -v " + std::to_string(as.rlim_cur >> 10) + ")";
    const auto whole = length == SIZE_MAX ? std::nullopt : memory_for(length);
    if (whole && *whole < memory && buffer_fits(*whole))
        text += "; REZU_MEMORY=" + std::to_string(*whole) + " plays this record whole";
    else
        text += "; raise the limit or give a smaller REZU_MEMORY";
    throw std::runtime_error(text);
}

int run_play(const cli::command& c, const cli::parsed& p) {
    if (p.operands.size() == 2 && !p.has("ratio") &&
        p.operands[1].find_first_not_of("0123456789.") == std::string::npos)
        throw cli::usage_error("give one file; for a speed ratio, put --ratio before it: rezu-tool play " +
                               cli::shell_word(p.operands[0]) + " --ratio " + p.operands[1]);
    const std::string& path = cli::the_input(c, p);
    run_order order;
    order.ratio = p.has("ratio") ? ratio_text(p.opt.at("ratio")) : "1";
    // Seen, not read: a regular file is handed over as it is, and a stream
    // as far as the run module would load it.
    const uint32_t memory = run_module_memory();
    const size_t load = load_limit(memory);
    const input_view in(path, load + std::max<size_t>(voice_offset, dos_voice_offset));
    const std::span<const uint8_t> file = in.bytes();
    const size_t offset = record_offset_or_refuse(path, file);
    const std::span<const uint8_t> rec = file.subspan(offset);
    const header_fields h = read_header(rec);
    // A stream's record is known only as far as the run module loads it.
    const size_t length = in.whole_file() ? rec.size() : rec.size() > load ? SIZE_MAX : rec.size();
    if (load == 0) throw std::runtime_error(input_name(path) + ": " + memory_note(h, rec.size(), memory));
    check_memory_limit(path, memory, length);
    if (length == SIZE_MAX)
        cli::warn(c, input_name(path) + ": the run module loads its first " + std::to_string(load) +
                         " bytes with REZU_MEMORY=" + std::to_string(memory) + " and leaves the rest");
    else if (const std::string cut = memory_note(h, rec.size(), memory); !cut.empty())
        cli::warn(c, input_name(path) + ": " + cut);
    order.reps = p.has("reps") ? std::to_string(cli::whole_number(p.opt.at("reps"), "--reps", lowest_reps, highest_reps))
                               : std::to_string(h.reps);
    order.pause = p.has("pause")
                      ? std::to_string(cli::whole_number(p.opt.at("pause"), "--pause", lowest_pause, highest_pause))
                      : std::to_string(h.pause_ms);

    order.module = default_run_module();
    order.record_name = input_name(path);
    if (in.whole_file() && offset == 0)
        order.whole_file = in.fd();
    else
        order.record = rec.first(std::min(rec.size(), load));
    // Left open in the run module, which then puts no output over the file.
    fcntl(in.fd(), F_SETFD, 0);
    // Standard input held the record; the keys come from the terminal.
    order.keys_from_terminal = path == "-";
    play_with_run_module(order);
}

}  // namespace

const cli::command& play_command() {
    static const cli::command c = {
        "play", "FILE", "record or self-playing program", "a record or a self-playing program on the speaker",
        "Plays a voice record, or the record of a self-playing program (made here or on MS-DOS), through the run "
        "module, with the header's repetitions and pause unless given here. It is the run module that plays: a key "
        "stops it (Ctrl-C too, on a terminal), and REZU_SPEAKER and the other settings choose where the sound goes. "
        "The file is handed over, not read first: the run module loads what its memory (REZU_MEMORY) holds, and "
        "a record longer than that is cut, with a warning. What render refuses is refused here too, from the "
        "record's header, as is a memory the run module could not get (REZU_MEMORY=0, or a process memory "
        "limit that leaves no room for it).",
        {{"ratio", 0, "R", "speed ratio, above 0 and at most 25; above 1 plays faster (default 1)"},
         {"reps", 0, "N",
          "repetitions, " + cli::range(lowest_reps, highest_reps) + "; 0 plays until a key (default: the header's)"},
         {"pause", 0, "MS",
          "pause after each repetition, " + cli::range(lowest_pause, highest_pause) + " ms (default: the header's)"}},
        run_play};
    return c;
}

}  // namespace tool
