// REZU_MEMORY as the Linux run module reads it, shared with rezu-tool so
// that the tool's figures are the run module's.
#pragma once

#include <stdint.h>

namespace linux_host {

// 16 MiB: far more than any voice record of the format's authoring tools needs.
constexpr uint32_t default_memory = 16u << 20;

// A plain decimal from 0 to 4294967295; false for anything else (the run
// module then says so and takes the default).
inline bool memory_from_text(const char* s, uint32_t& bytes) {
    uint64_t n = 0;
    const char* p = s;
    for (; *p >= '0' && *p <= '9' && n <= UINT32_MAX; ++p) n = n * 10 + static_cast<uint64_t>(*p - '0');
    if (p == s || *p != '\0' || n > UINT32_MAX) return false;
    bytes = static_cast<uint32_t>(n);
    return true;
}

}  // namespace linux_host
