// Access to variables shared with a tick routine. On a PC the tick can come
// between any two instructions, and a 32-bit value could be handled as two
// 16-bit halves: every access here is one whole access, and every step of a
// counter is one read-modify-write instruction that a tick cannot split.
// Program-wide, so kept with the entry point: timing/ and playback/ include it too.
#pragma once

#include <stdint.h>

template <typename T>
inline T get(volatile T& x) {
    return __atomic_load_n(&x, __ATOMIC_RELAXED);
}

template <typename T>
inline void put(volatile T& x, T value) {
    __atomic_store_n(&x, value, __ATOMIC_RELAXED);
}

template <typename T>
inline void step_up(volatile T& x) {
    __atomic_fetch_add(&x, static_cast<T>(1), __ATOMIC_RELAXED);
}

template <typename T>
inline void step_down(volatile T& x) {
    __atomic_fetch_sub(&x, static_cast<T>(1), __ATOMIC_RELAXED);
}
