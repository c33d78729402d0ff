#include <limits.h>

#include <algorithm>
#include <stdexcept>

#include "commands/commands.h"
#include "files.h"
#include "record.h"
#include "sound_io.h"

namespace tool {

cli::option_info offset_option() { return {"offset", 0, "N", "read the record that starts at byte N of the file"}; }

size_t record_offset_or_refuse(const std::string& path, std::span<const uint8_t> file) {
    if (const auto format = sound_format(file)) {
        std::string stem = path == "-" ? "sound" : path.substr(path.rfind('/') + 1);
        if (const size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
        throw std::runtime_error(input_name(path) + " is a sound file (" + *format +
                                 "), not a voice record; encode it first: rezu-tool encode " + cli::shell_word(path) +
                                 " -o " + cli::shell_word(stem + ".rec") + " -r 9973");
    }
    if (!is_program(file)) {
        refuse_unless_record(path, file, 0);
        return 0;
    }
    const size_t offset = program_voice_offset(file);
    if (!looks_like_program(file))
        throw std::runtime_error(input_name(path) + " is a program, not a self-playing one: its own code " +
                                 "reaches past the voice offset " + std::to_string(offset));
    if (file.size() <= offset)
        throw std::runtime_error(input_name(path) + " is a program with no voice record: it is " +
                                 std::to_string(file.size()) + " bytes long, a self-playing program is longer " +
                                 "than the voice offset " + std::to_string(offset));
    refuse_unless_record(path, file, offset);
    return offset;
}

void refuse_unless_record(const std::string& path, std::span<const uint8_t> file, size_t offset) {
    if (file.empty()) throw std::runtime_error(input_name(path) + " is empty: it holds no voice record");
    if (const auto why = no_record_reason(file, offset))
        throw std::runtime_error(input_name(path) + " is not a voice record: " + *why);
}

std::string memory_note(const header_fields& h, size_t length, uint32_t memory) {
    const size_t loaded = std::min(length, load_limit(memory));
    if (loaded == length) return "";
    const auto whole = memory_for(length);
    const std::string fix = whole ? "REZU_MEMORY=" + std::to_string(*whole) + " loads it whole"
                                  : "no REZU_MEMORY loads it whole";
    const std::string setting = "REZU_MEMORY=" + std::to_string(memory);
    if (loaded == 0 && (memory <= load_reserve || memory - load_reserve > INT32_MAX))
        return "the run module gets no memory for a record with " + setting + " (Memory allocation failed!); " + fix;
    if (loaded == 0)
        return "the run module loads nothing with " + setting + ": its buffer holds no chunk of " +
               std::to_string(load_chunk) + " bytes; " + fix;
    return "the run module loads " + std::to_string(loaded) + " of its " + std::to_string(length) + " bytes with " +
           setting + ", so a repetition plays " + duration_text(repetition_seconds(h, loaded)) + " of " +
           duration_text(repetition_seconds(h, length)) + "; " + fix;
}

located locate(const std::string& path, const cli::parsed& p, bool only_records) {
    located l;
    l.file = read_file(path, largest_input);
    if (const auto it = p.opt.find("offset"); it != p.opt.end()) {
        l.offset = static_cast<size_t>(cli::whole_number(it->second, "--offset", 0, LLONG_MAX));
        if (l.offset > l.file.size())
            throw std::runtime_error("--offset " + it->second + " lies past the end of " + input_name(path) +
                                     " (" + std::to_string(l.file.size()) + " bytes)");
    } else {
        l.offset = only_records ? record_offset_or_refuse(path, l.file) : default_offset(l.file);
    }
    return l;
}

void refuse_no_record(const std::string& path, const located& l) {
    // In render's words: the rest of what render refuses info shows, noted.
    const auto rec = l.record();
    const auto header = rec.first(std::min<size_t>(rec.size(), header_length));
    if (header.empty() || std::all_of(header.begin(), header.end(), [](uint8_t b) { return b == 0; }))
        refuse_unless_record(path, l.file, l.offset);
}

}  // namespace tool
