// bundle and extract: a self-playing program from a record, and back.
#include <stdio.h>

#include <stdexcept>

#include "commands/commands.h"
#include "files.h"
#include "record.h"
#include "run_module.h"

namespace tool {

namespace {

// Both inputs are read and checked before the output object is made, so a refusal comes before
// anything is written.
int run_bundle(const cli::command& c, const cli::parsed& p) {
    const std::string& rec_path = cli::the_input(c, p);
    const std::string module =
        p.has("run-module") ? p.opt.at("run-module") : default_run_module("give --run-module PATH");
    // Standard input can be read through only once, so it can be the record or the module but not
    // both.
    if (rec_path == "-" && module == "-") throw cli::usage_error("standard input can be only one of the two inputs");
    // Both inputs are handed over, so -o can name neither the record nor the run module.
    const std::string out = cli::the_output(c, p, {rec_path, module}, true);
    std::vector<uint8_t> program = read_file(module, voice_offset, "not a run module, which is as long as the voice offset");
    // The record is appended directly, so it starts where the module ends. A module one byte short
    // would put the record at voice_offset - 1, hence the test for the exact length.
    if (program.size() != voice_offset)
        throw std::runtime_error("the run module " + input_name(module) + " is " + std::to_string(program.size()) +
                                 " bytes long, not the voice offset " + std::to_string(voice_offset) +
                                 ": the record would not be found");
    const std::vector<uint8_t> rec = read_file(rec_path, largest_input);
    // A program of what render and play refuse would only make noise or silence.
    if (record_offset_or_refuse(rec_path, rec) != 0)
        throw std::runtime_error(input_name(rec_path) + " is a self-playing program, not a record: take its record " +
                                 "out first (rezu-tool extract " + cli::shell_word(rec_path) + " -o REC)");
    // Only a warning: the program is still made. The header can be read here because what is no
    // record was refused above.
    if (const std::string cut = memory_note(read_header(rec), rec.size(), run_module_memory()); !cut.empty())
        cli::warn(c, input_name(rec_path) + ": " + cut);
    program.insert(program.end(), rec.begin(), rec.end());
    // 0777 less the umask: 0755 under the usual 022.
    output o(out, 0777);
    o.write(program);
    o.commit();
    // kept_mode is set if a replaced file's mode was kept. 0111 is the execute bit of owner, group
    // and others, and one of them is enough: 0644 warns, 0700 does not. The file is already in
    // place by then, so the command still succeeds.
    if (o.kept_mode() && (*o.kept_mode() & 0111) == 0) {
        char text[64];
        snprintf(text, sizeof text, "it kept the mode %04o of the file it replaced", *o.kept_mode());
        cli::warn(c, output_name(out) + " is not executable: " + text + " (chmod +x " + cli::shell_word(out) + ")");
    }
    return 0;
}

// The checks go from the general to the particular, so that the message fits: no program at all, a
// program whose own code reaches past the offset, and one with nothing after it.
int run_extract(const cli::command& c, const cli::parsed& p) {
    const std::string& path = cli::the_input(c, p);
    const std::string out = cli::the_output(c, p, {path}, true);
    const std::vector<uint8_t> program = read_file(path, largest_input, "not a self-playing program");
    const size_t offset = program_voice_offset(program);
    if (!is_program(program))
        throw std::runtime_error(input_name(path) + " is not a program (no ELF or MZ header), so no " +
                                 "self-playing one");
    if (!looks_like_program(program))
        throw std::runtime_error(input_name(path) + " is a program, not a self-playing one: its own code " +
                                 "reaches past the voice offset " + std::to_string(offset));
    // With <=, a bare run module that ends exactly at the offset is refused as well. It also
    // ensures that the subspan below starts inside the file and holds at least one byte.
    if (program.size() <= offset)
        throw std::runtime_error(input_name(path) + " is " + std::to_string(program.size()) +
                                 " bytes long: a self-playing program is longer than the voice offset " +
                                 std::to_string(offset));
    // The bytes are written as they stand, without a look at the header. 0666 because a record is
    // data and not to be executed.
    write_output(out, std::span<const uint8_t>(program).subspan(offset), 0666);
    return 0;
}

}  // namespace

const cli::command& bundle_command() {
    // Built on the first call and kept until the program ends, so command_list can hold its
    // address. The values go by position and must follow the order of the fields in cli::command;
    // run-module leaves out the last one, so it is optional and stands in brackets in the usage
    // line.
    static const cli::command c = {
        "bundle", "REC", "record", "a self-playing program: run module and record",
        "Writes a self-playing program: the run module byte for byte, then the record. A new program gets the mode "
        "0755 (less the umask); a file it replaces keeps its mode. What render refuses as no record (an empty "
        "file, a sound file, a program, a header that is no record's) is refused.",
        {{"output", 'o', "PROGRAM", "the program to write; - for standard output", true},
         {"run-module", 0, "PATH",
          "the run module (default: REZU.EXE beside this tool, else ../lib/rezu/REZU.EXE from the tool's folder)"}},
        run_bundle};
    return c;
}

const cli::command& extract_command() {
    // Kept for the whole run like bundle's. The third value, "program", is what the_input calls
    // the operand in its messages.
    static const cli::command c = {
        "extract", "PROGRAM", "program", "the record of a self-playing program",
        "Writes the record of a self-playing program: its bytes from the voice offset on.",
        {{"output", 'o', "REC", "the record to write; - for standard output", true}},
        run_extract};
    return c;
}

}  // namespace tool
