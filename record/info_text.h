// What `info` says of a file: the same lines in the tool and in the page.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <span>
#include <string>

namespace tool {

// name: as the user gave it; offset: where the record starts in file;
// memory: the run module's (REZU_MEMORY), which sets how much of the record
// it loads; sound: the file's sound format, when it is a sound file.
std::string info_text(const std::string& name, std::span<const uint8_t> file, size_t offset, uint64_t memory,
                      const std::optional<std::string>& sound = std::nullopt);

}  // namespace tool
