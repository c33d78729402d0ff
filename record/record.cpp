/*
 * Finds the record in a file, judges whether it is one, and works out how much of it loads and how
 * long it plays; it also writes the headers of new records. default_offset rests on
 * looks_like_program, which measures an ELF or MZ file's own parts against the voice offset for
 * its kind. Its result is where callers cut the file before reading the header. playing_speed and
 * played_bytes then meet in repetition_seconds, while make_header lays out the same columns that
 * no_record_reason checks.
 */
#include "record.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "linux/memory_text.h"

namespace tool {

namespace {

// A little- or big-endian field of `width` bytes at `at`; 0 past the end.
uint64_t field(std::span<const uint8_t> f, uint64_t at, unsigned width, bool big) {
    // The first test keeps the subtraction from wrapping, and at + width is never formed because
    // it could overflow.
    if (at > f.size() || f.size() - at < width) return 0;
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint64_t{f[static_cast<size_t>(at + i)]} << (8 * (big ? width - 1 - i : i));
    return v;
}

// Whether an ELF file's headers, tables and the bytes of its sections and
// segments all end by `end`. A table cut off by the end of the file counts
// only as far as it goes.
bool elf_ends_by(std::span<const uint8_t> f, uint64_t end) {
    const uint8_t cls = f.size() > 4 ? f[4] : 0;
    if (cls != 1 && cls != 2) return true;  // nothing more to go by
    const bool big = f.size() > 5 && f[5] == 2;
    const bool wide = cls == 2;
    const unsigned word = wide ? 8 : 4;
    const uint64_t phoff = field(f, wide ? 32 : 28, word, big), shoff = field(f, wide ? 40 : 32, word, big);
    // Five 16-bit fields follow one another from here in both classes; only their start differs.
    const uint64_t base = wide ? 52 : 40;
    const uint64_t ehsize = field(f, base, 2, big), phentsize = field(f, base + 2, 2, big),
                   phnum = field(f, base + 4, 2, big), shentsize = field(f, base + 6, 2, big),
                   shnum = field(f, base + 8, 2, big);
    // Offsets near 2^64 must not wrap to something small.
    auto within = [end](uint64_t at, uint64_t length) { return at <= end && length <= end - at; };
    // The products cannot overflow: two 16-bit factors stay below 2^32. Passing this also bounds
    // the table offsets used in the loops.
    if (!within(0, ehsize) || !within(phoff, phnum * phentsize) || !within(shoff, shnum * shentsize)) return false;
    for (uint64_t i = 0; i < phnum; ++i) {
        const uint64_t e = phoff + i * phentsize;
        // An entry past the end of the file reads as offset 0 and length 0, which fits; that is
        // how a cut table counts only as far as it goes.
        if (!within(field(f, e + (wide ? 8 : 4), word, big), field(f, e + (wide ? 32 : 16), word, big))) return false;
    }
    for (uint64_t i = 0; i < shnum; ++i) {
        const uint64_t e = shoff + i * shentsize;
        constexpr uint64_t no_bits = 8;  // takes no room in the file
        // Such a section, like .bss, states a size without having bytes, so measuring it could
        // reject a good run module.
        if (field(f, e + 4, 4, big) == no_bits) continue;
        if (!within(field(f, e + (wide ? 24 : 16), word, big), field(f, e + (wide ? 32 : 20), word, big)))
            return false;
    }
    return true;
}

bool is_mz(std::span<const uint8_t> f) { return f.size() >= 2 && f[0] == 'M' && f[1] == 'Z'; }

// An MZ program's image (pages of 512 bytes, the last one partly used) ends
// by `end`, and it is no stub of a newer executable format.
bool mz_ends_by(std::span<const uint8_t> f, uint64_t end) {
    const uint64_t last = field(f, 2, 2, false), pages = field(f, 4, 2, false);
    // With 3 pages and 100 bytes used in the last, the image is 1536 - 412 = 1124 bytes. A
    // last-page count of 0 means a full page.
    const uint64_t image = pages * 512 - (pages > 0 && last > 0 && last < 512 ? 512 - last : 0);
    if (image > end) return false;
    // A relocation table at 0x40 or later leaves room for the field at 0x3c, which points to the
    // newer format's signature.
    if (field(f, 0x18, 2, false) >= 0x40) {
        const uint64_t at = field(f, 0x3c, 4, false);
        for (const char* sig : {"PE", "NE", "LE", "LX"})
            if (at + 2 <= f.size() && f[static_cast<size_t>(at)] == sig[0] && f[static_cast<size_t>(at + 1)] == sig[1]) return false;
    }
    return true;
}

}  // namespace

bool is_program(std::span<const uint8_t> file) {
    return is_mz(file) || (file.size() >= 4 && file[0] == 0x7f && file[1] == 'E' && file[2] == 'L' && file[3] == 'F');
}

bool looks_like_program(std::span<const uint8_t> file) {
    if (!is_program(file)) return false;
    const uint64_t end = program_voice_offset(file);
    return is_mz(file) ? mz_ends_by(file, end) : elf_ends_by(file, end);
}

// Anything that is not MZ gets the Linux offset, even a file that is no program, so callers test
// for a program first.
size_t program_voice_offset(std::span<const uint8_t> file) {
    return is_mz(file) ? dos_voice_offset : voice_offset;
}

size_t default_offset(std::span<const uint8_t> file) {
    // The file must be strictly longer: a bare run module ending exactly at the offset has no
    // record there, and gives 0.
    return looks_like_program(file) && file.size() > program_voice_offset(file) ? program_voice_offset(file) : 0;
}

size_t load_limit(uint64_t memory) {
    // Its buffer's size is a signed 32-bit count.
    if (memory <= load_reserve || memory - load_reserve > INT32_MAX) return 0;
    // Dividing first drops the partial chunk: memory of 100000 leaves 98000, which loads 90000
    // bytes.
    return static_cast<size_t>((memory - load_reserve) / load_chunk * load_chunk);
}

std::optional<uint64_t> memory_for(size_t length) {
    // Rounds up to whole chunks, at least one: 30001 bytes need 60000 + 2000 = 62000.
    const uint64_t memory = (std::max<uint64_t>(length, 1) + load_chunk - 1) / load_chunk * load_chunk + load_reserve;
    // Asking load_limit again catches sizes whose rounded buffer would pass INT32_MAX; beyond
    // 2147460000 bytes no memory is enough.
    if (load_limit(memory) < length) return std::nullopt;
    return memory;
}

uint32_t run_module_memory() {
    uint32_t memory = linux_host::default_memory;
    if (const char* s = getenv("REZU_MEMORY")) linux_host::memory_from_text(s, memory);
    return memory;
}

std::optional<std::string> no_record_reason(std::span<const uint8_t> file, size_t offset) {
    // The offset is clamped because subspan needs it within the file; one past the end is then
    // reported as having nothing after it. The checks run from size to text to numbers, so the
    // later ones can index the header's columns freely.
    const auto rec = file.subspan(std::min(offset, file.size()));
    char text[160];
    if (rec.empty()) return std::string(offset ? "nothing follows the offset" : "it is empty");
    if (rec.size() < header_length) {
        snprintf(text, sizeof text, "it has %zu bytes, fewer than a record's %u-byte header", rec.size(),
                 header_length);
        return std::string(text);
    }
    // The header's columns, up to the last that the run module reads.
    for (size_t i = 0; i < pause_column + pause_width; ++i) {
        const uint8_t c = rec[i];
        if (c != 0 && (c < 0x20 || c > 0x7e) && c != '\t' && c != '\n' && c != '\r') {
            snprintf(text, sizeof text, "its %u-byte header is not text (byte %zu is 0x%02x)", header_length, i, c);
            return std::string(text);
        }
    }
    // What the tool writes there: blanks, a sign, digits. The run module's
    // atol takes any text, so a word there tells a text file from a record.
    const auto numeric = [&](size_t at, size_t width, bool fraction) {
        // The scan must end exactly at the column's end: " 9973.6" passes where a fraction is
        // allowed, while "12 34" stops at the 3 and fails. A wholly blank column passes too.
        size_t i = at, end = at + width;
        const auto blank = [&](size_t k) { return rec[k] == ' ' || rec[k] == 0; };
        while (i < end && blank(i)) ++i;
        if (i < end && (rec[i] == '-' || rec[i] == '+')) ++i;
        while (i < end && isdigit(rec[i])) ++i;
        if (fraction && i < end && rec[i] == '.')
            for (++i; i < end && isdigit(rec[i]);) ++i;
        while (i < end && blank(i)) ++i;
        return i == end;
    };
    const struct {
        const char* name;
        size_t at, width;
        bool fraction;
    } columns[] = {{"sample rate", rate_column, rate_width, true},
                   {"repetitions", reps_column, reps_width, false},
                   {"pause", pause_column, pause_width, false}};
    // A header of blanks or NULs (/dev/zero) holds no rate: no tool writes one.
    bool rate_digit = false;
    for (size_t i = rate_column; i < rate_column + rate_width; ++i) rate_digit |= isdigit(rec[i]) != 0;
    // A rate column holding words is not numeric, so it falls through to the loop below, which
    // quotes it.
    if (!rate_digit && numeric(rate_column, rate_width, true)) return std::string("its header holds no sample rate");
    for (const auto& col : columns) {
        if (numeric(col.at, col.width, col.fraction)) continue;
        std::string seen(reinterpret_cast<const char*>(rec.data()) + col.at, col.width);
        for (char& c : seen)
            if (c == 0 || c == '\t' || c == '\n' || c == '\r') c = ' ';
        // A column of tabs alone is all blanks by now: npos as the count empties the string, and
        // npos + 1 on the next line is 0.
        seen.erase(0, seen.find_first_not_of(' '));
        seen.erase(seen.find_last_not_of(' ') + 1);
        return "where a record has its " + std::string(col.name) + ", this file has '" + seen +
               "'; it may be a text file";
    }
    return std::nullopt;
}

bit_speed playing_speed(int32_t rate) {
    // The loop count is a second's passes over the rate: whole rates from
    // lowest_rate_as_written up fit 16 bits.
    if (rate > 0 && static_cast<double>(rate) >= slowest_rate) return {1000000000u, static_cast<uint64_t>(rate), false};
    return {slowest_bit_ns, 1, true};
}

double repetition_seconds(const header_fields& h, size_t loaded_length) {
    const bit_speed s = playing_speed(h.rate);
    const double bits = 8.0 * static_cast<double>(played_bytes(loaded_length));
    // At rate 10000, 1250 played bytes are 10000 bits or 1 s; a pause of 500 ms makes it 1.5 s.
    return bits * static_cast<double>(s.ns_num) / static_cast<double>(s.ns_den) / 1e9 +
           pause_waited_ms(h.pause_ms) / 1000.0;
}

std::string duration_text(double seconds) {
    char buf[64];
    // From 59.9995 on, three decimals could round up to "60.000 s", so the clock form takes over
    // there.
    if (seconds < 59.9995) {
        snprintf(buf, sizeof buf, "%.3f s", seconds);
    } else {
        // Rounding once, before splitting, lets carries reach the minutes: 6981.6 s is 69816
        // tenths, which gives 1:56:21.6.
        const long long tenths = std::llround(seconds * 10);
        snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%lld", tenths / 36000, tenths / 600 % 60, tenths / 10 % 60,
                 tenths % 10);
    }
    return buf;
}

namespace {
void right_aligned(std::vector<uint8_t>& header, size_t first, size_t width, const std::string& text,
                   const char* what) {
    // Without this check width - text.size() would wrap and the copy would land outside the
    // column.
    if (text.size() > width)
        throw std::invalid_argument(std::string(what) + " '" + text + "' does not fit its " + std::to_string(width) +
                                    " columns");
    memcpy(header.data() + first + (width - text.size()), text.data(), text.size());
}
}  // namespace

long long written_rate(const std::string& text) {
    size_t digits = 0;
    while (digits < text.size() && isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    bool ok = digits > 0 && text.size() <= rate_width;
    if (ok && digits < text.size()) {
        // A point needs digits on both sides, so "9973." and ".5" both give 0. A written rate of
        // "0" gives 0 as well, and callers cannot tell it from bad text.
        ok = text[digits] == '.' && digits + 1 < text.size();
        for (size_t i = digits + 1; ok && i < text.size(); ++i) ok = isdigit(static_cast<unsigned char>(text[i]));
    }
    return ok ? std::stoll(text.substr(0, digits)) : 0;
}

std::optional<long long> whole_number(const std::string& text, long long lo, long long hi) {
    long long n = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, n);
    // from_chars skips no blanks and takes no plus sign, and p != end refuses a tail, so " 5",
    // "+5" and "5x" give nothing; a number too large for long long fails through ec.
    if (text.empty() || ec != std::errc() || p != end || n < lo || n > hi) return std::nullopt;
    return n;
}

// Starting from blanks, each column is filled on its own, and text or numbers that do not fit
// throw std::invalid_argument. The rate text is checked only for its width here; written_rate is
// what checks its form.
std::vector<uint8_t> make_header(const std::string& rate_text, int reps, int pause_ms, const std::string& menu) {
    std::vector<uint8_t> header(header_length, ' ');
    right_aligned(header, rate_column, rate_width, rate_text, "the sample rate");
    if (menu.size() != menu_width) throw std::invalid_argument("the playback-menu code must be two characters");
    memcpy(header.data() + menu_column, menu.data(), menu_width);
    if (reps < lowest_reps || reps > highest_reps)
        throw std::invalid_argument("repetitions must be " + std::to_string(lowest_reps) + " to " +
                                    std::to_string(highest_reps));
    right_aligned(header, reps_column, reps_width, std::to_string(reps), "the repetition count");
    if (pause_ms < lowest_pause || pause_ms > highest_pause)
        throw std::invalid_argument("the pause must be " + std::to_string(lowest_pause) + " to " +
                                    std::to_string(highest_pause) + " ms");
    right_aligned(header, pause_column, pause_width, std::to_string(pause_ms), "the pause");
    return header;
}

std::string printable(const std::string& column) {
    std::string out;
    // Unsigned, so that a byte such as 0xe9 prints as \xe9 and is not sign-extended to ffffffe9.
    for (unsigned char c : column) {
        // The backslash is escaped too, so a \x00 in the output always stands for a real NUL and
        // not for four typed characters.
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
