// play: a record or a self-playing program through the run module.
#include <fcntl.h>
#include <stdlib.h>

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
    const size_t load = run_module_load();
    const input_view in(path, load + std::max<size_t>(voice_offset, dos_voice_offset));
    const std::span<const uint8_t> file = in.bytes();
    const size_t offset = record_offset_or_refuse(path, file);
    const std::span<const uint8_t> rec = file.subspan(offset);
    if (rec.empty()) cli::warn(c, input_name(path) + " is empty: nothing plays");
    const header_fields h = read_header(rec);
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
        "The file is handed over, not read first: the run module loads what its memory (REZU_MEMORY) holds.",
        {{"ratio", 0, "R", "speed ratio, above 0 and at most 25; above 1 plays faster (default 1)"},
         {"reps", 0, "N",
          "repetitions, " + cli::range(lowest_reps, highest_reps) + "; 0 plays until a key (default: the header's)"},
         {"pause", 0, "MS",
          "pause after each repetition, " + cli::range(lowest_pause, highest_pause) + " ms (default: the header's)"}},
        run_play};
    return c;
}

}  // namespace tool
