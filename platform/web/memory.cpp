// The emulated PC's memory in a Worker: the voice buffer from the module's heap.
#include <stdlib.h>

#include "pc.h"

namespace {

// The Linux build's default: the same buffer, so the same records fit.
constexpr uint32_t memory_bytes = 16u << 20;

}  // namespace

namespace pc {

uint32_t coreleft() { return memory_bytes; }

far_ptr farmalloc(uint32_t size) {
    if (size == 0 || size > coreleft()) return far_null;
    return static_cast<far_ptr>(calloc(size, 1));
}

}  // namespace pc
