#include "record.h"

#include <stdio.h>
#include <string.h>

#include <cmath>
#include <stdexcept>

namespace tool {

bool looks_like_program(std::span<const uint8_t> file) {
    if (file.size() >= 2 && file[0] == 'M' && file[1] == 'Z') return true;
    return file.size() >= 4 && file[0] == 0x7f && file[1] == 'E' && file[2] == 'L' && file[3] == 'F';
}

size_t program_voice_offset(std::span<const uint8_t> file) {
    return file.size() >= 2 && file[0] == 'M' && file[1] == 'Z' ? dos_voice_offset : voice_offset;
}

// A file that ends exactly at the voice offset has nothing appended, so it too is read from byte
// 0.
size_t default_offset(std::span<const uint8_t> file) {
    return looks_like_program(file) && file.size() > program_voice_offset(file) ? program_voice_offset(file) : 0;
}

bit_speed playing_speed(int32_t rate) {
    // The loop count is 4e7 / rate passes: whole rates from 1221 up fit 16 bits.
    if (rate > 0 && static_cast<double>(rate) >= slowest_rate) return {1000000000u, static_cast<uint64_t>(rate), false};
    // A rate of 1220 lands here and plays at about 1220.74 bits a second; 1221 is the first whole
    // rate kept.
    return {slowest_bit_ns, 1, true};
}

double repetition_seconds(const header_fields& h, size_t loaded_length) {
    const bit_speed s = playing_speed(h.rate);
    // Each played byte is eight one-bit samples: 10000 bytes at rate 8000 are 80000 bits of 125000
    // ns, so 10 s before the pause is added.
    const double bits = 8.0 * static_cast<double>(played_bytes(loaded_length));
    return bits * static_cast<double>(s.ns_num) / static_cast<double>(s.ns_den) / 1e9 +
           pause_waited_ms(h.pause_ms) / 1000.0;
}

std::string duration_text(double seconds) {
    char buf[64];
    // From 59.9995 on, three decimals would print "60.000 s"; 59.9996 goes the other way and
    // prints "0:01:00.0".
    if (seconds < 59.9995) {
        snprintf(buf, sizeof buf, "%.3f s", seconds);
    } else {
        // Rounded once, to whole tenths, before splitting, so that no part can show 60: 6981.6 s
        // is 69816 tenths, or 1:56:21.6.
        const long long tenths = std::llround(seconds * 10);
        snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%lld", tenths / 36000, tenths / 600 % 60, tenths / 10 % 60,
                 tenths % 10);
    }
    return buf;
}

namespace {
void right_aligned(std::vector<uint8_t>& header, size_t first, size_t width, const std::string& text,
                   const char* what) {
    if (text.size() > width)
        throw std::invalid_argument(std::string(what) + " '" + text + "' does not fit its " + std::to_string(width) +
                                    " columns");
    // The columns to the left keep the blanks make_header filled in; text too wide throws above
    // instead of running into a neighbouring column.
    memcpy(header.data() + first + (width - text.size()), text.data(), text.size());
}
}  // namespace

std::vector<uint8_t> make_header(const std::string& rate_text, int reps, int pause_ms, const std::string& menu) {
    std::vector<uint8_t> header(header_length, ' ');
    right_aligned(header, 0, 6, rate_text, "the sample rate");
    if (menu.size() != 2) throw std::invalid_argument("the playback-menu code must be two characters");
    memcpy(header.data() + 40, menu.data(), 2);
    if (reps < -999 || reps > 9999) throw std::invalid_argument("repetitions must be -999 to 9999");
    right_aligned(header, 43, 4, std::to_string(reps), "the repetition count");
    if (pause_ms < -9999 || pause_ms > 99999) throw std::invalid_argument("the pause must be -9999 to 99999 ms");
    right_aligned(header, 48, 5, std::to_string(pause_ms), "the pause");
    return header;
}

std::string printable(const std::string& column) {
    std::string out;
    for (unsigned char c : column) {
        // The backslash is escaped as well, as \x5c, so a printed escape cannot be mistaken for
        // text that stood in the column.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    return out;
}

}  // namespace tool
