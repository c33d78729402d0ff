// The run module from the tool's side: where it is, how much of a record it
// loads, and handing a record over to it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <span>
#include <string>

namespace tool {

// REZU.EXE beside the tool (a build tree), else in the private program folder
// of the prefix the tool is installed in. Both are taken from the tool's own
// real location, so a moved prefix still works. Throws, naming both places
// and what the user can do (or_else), when neither exists.
std::string default_run_module(const std::string& or_else = "install rezu, or put its run module REZU.EXE beside "
                                                            "rezu-tool");

// The most bytes of a record the Linux run module loads with REZU_MEMORY
// as it stands (load_limit).
size_t run_module_load();

// A record to play, and the run module's command line in hosted mode.
struct run_order {
    std::string module;
    std::string record_name;  // for messages
    // The open file that holds the record from byte 0, handed over as it
    // is; -1: the record's bytes are given instead.
    int whole_file = -1;
    std::span<const uint8_t> record;
    std::string ratio, reps, pause;
    // Standard input held the record: the run module reads its keys from the
    // terminal instead (nothing when there is none).
    bool keys_from_terminal = false;
};

// Becomes the run module, playing the record. The record goes to it under a
// name of its own that no other program can change or leave behind: the open
// file itself, or an unnamed file in memory. Standard output is finished
// first. Throws when a step fails.
[[noreturn]] void play_with_run_module(const run_order& order);

}  // namespace tool
