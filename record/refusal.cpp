/*
 * Tells whether bytes can be taken for a record and words the reason when they cannot.
 * place_of_record first separates programs from bare records, then hands the offset it settles on
 * to refusal_at, which judges the bytes there. memory_note instead compares a record's length with
 * what a memory setting loads. An empty optional or an empty string means there is nothing to
 * report.
 */
#include "refusal.h"

#include <algorithm>

namespace tool {

std::optional<std::string> refusal_at(std::span<const uint8_t> file, size_t offset) {
    if (file.empty()) return "is empty: it holds no voice record";
    if (const auto why = no_record_reason(file, offset)) return "is not a voice record: " + *why;
    return std::nullopt;
}

record_place place_of_record(std::span<const uint8_t> file) {
    if (!is_program(file)) return {0, refusal_at(file, 0)};
    const size_t offset = program_voice_offset(file);
    if (!looks_like_program(file))
        return {offset, "is a program, not a self-playing one: its own code reaches past the voice offset " +
                            std::to_string(offset)};
    // A file of exactly offset bytes is refused too, as no byte is left for a record. Past this
    // test the offset lies inside the file.
    if (file.size() <= offset)
        return {offset, "is a program with no voice record: it is " + std::to_string(file.size()) +
                            " bytes long, a self-playing program is longer than the voice offset " +
                            std::to_string(offset)};
    return {offset, refusal_at(file, offset)};
}

bool holds_no_header(std::span<const uint8_t> record) {
    // first() must not be asked for more than the span holds, so a record shorter than a header is
    // judged on the bytes it has.
    const auto header = record.first(std::min<size_t>(record.size(), header_length));
    return header.empty() || std::all_of(header.begin(), header.end(), [](uint8_t b) { return b == 0; });
}

std::string memory_note(const header_fields& h, size_t length, uint32_t memory) {
    const size_t loaded = std::min(length, load_limit(memory));
    // A length of 0 also returns here, so loaded == 0 further down means that a record with bytes
    // in it gets none loaded.
    if (loaded == length) return "";
    const auto whole = memory_for(length);
    const std::string fix = whole ? "REZU_MEMORY=" + std::to_string(*whole) + " loads it whole"
                                  : "no REZU_MEMORY loads it whole";
    const std::string setting = "REZU_MEMORY=" + std::to_string(memory);
    // The <= test comes first so that the subtraction is never made with a reserve larger than the
    // memory.
    if (loaded == 0 && (memory <= load_reserve || memory - load_reserve > INT32_MAX))
        return "the run module gets no memory for a record with " + setting + " (Memory allocation failed!); " + fix;
    if (loaded == 0)
        return "the run module loads nothing with " + setting + ": its buffer holds no chunk of " +
               std::to_string(load_chunk) + " bytes; " + fix;
    return "the run module loads " + std::to_string(loaded) + " of its " + std::to_string(length) + " bytes with " +
           setting + ", so a repetition plays " + duration_text(repetition_seconds(h, loaded)) + " of " +
           duration_text(repetition_seconds(h, length)) + "; " + fix;
}

}  // namespace tool
