// The arithmetic rules of the program: expressions in extended precision,
// rounded to single precision where a float is stored. A value that rounds
// past the largest float becomes infinite, as the x87 store does.
// Program-wide, so kept with the entry point: timing/ includes it too.
#pragma once

inline float to_float(long double x) {
    // The largest float plus half a unit in its last place: from here on the
    // nearest single-precision value is infinity.
    constexpr long double overflow = 0x1.ffffffp127L;
    if (x >= overflow) return __builtin_huge_valf();
    if (x <= -overflow) return -__builtin_huge_valf();
    return static_cast<float>(x);
}
