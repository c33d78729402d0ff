// The tool's commands, each described once (tools/cli) in a file of its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <span>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "record.h"
#include "refusal.h"

namespace tool {

const cli::command& info_command();
const cli::command& render_command();
const cli::command& play_command();
const cli::command& encode_command();
const cli::command& bundle_command();
const cli::command& extract_command();
const cli::command& help_command();

// Every command, in the overview's order.
const cli::command_list& all_commands();
// `rezu-tool --help`: what the tool does and a line for each command.
std::string overview();

// --- finding the record in a file (info, render, play) ---

// --offset N: read the record that starts at byte N.
cli::option_info offset_option();

struct located {
    std::vector<uint8_t> file;
    size_t offset = 0;
    std::span<const uint8_t> record() const { return std::span<const uint8_t>(file).subspan(offset); }
};

// What play and render refuse to take for a record: a sound file (with the
// command that makes a record of it), and what place_of_record refuses.
// Gives where the record starts.
size_t record_offset_or_refuse(const std::string& path, std::span<const uint8_t> file);

// Refuses, naming the file and why, bytes from offset on that are no voice
// record (refusal_at).
void refuse_unless_record(const std::string& path, std::span<const uint8_t> file, size_t offset);

// The file read whole, and where its record starts: --offset, else where a
// self-playing program holds it. only_records: without --offset, refuse what
// is no record (as play does).
located locate(const std::string& path, const cli::parsed& p, bool only_records = false);

// What holds_no_header finds is no record even to info: refused as render
// refuses it.
void refuse_no_record(const std::string& path, const located& l);

}  // namespace tool
