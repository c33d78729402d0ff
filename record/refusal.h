// What play, render, info and bundle refuse to take for a record, and what
// the run module's memory does to one: the rules, in words that follow the
// file's name. The tool and the page put the name in front.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <span>
#include <string>

#include "record.h"

namespace tool {

// Why the bytes from `offset` on are no record, completing "NAME ": an
// empty file, or no_record_reason's.
std::optional<std::string> refusal_at(std::span<const uint8_t> file, size_t offset);

// Where a record to play starts in a file that is no sound file, or why the
// file holds none (completing "NAME "): a program that is no self-playing
// one, one that is but holds no record, or bytes that are no record.
struct record_place {
    size_t offset = 0;
    std::optional<std::string> refusal;
};
record_place place_of_record(std::span<const uint8_t> file);

// An empty record, or one whose header is all NUL bytes (a file of zeros, a
// disk image's gap): no record even to info.
bool holds_no_header(std::span<const uint8_t> record);

// What the run module's memory (REZU_MEMORY) does to a record of `length`
// bytes with header h: how much it loads, how long that plays, and the
// memory that loads it whole; "" when it loads it whole. Completes "NAME: ".
std::string memory_note(const header_fields& h, size_t length, uint32_t memory);

}  // namespace tool
