// The arithmetic rules of the program: expressions in extended precision,
// rounded to single precision where a float is stored. A value beyond the
// float range becomes infinite, as the x87 store does.
#pragma once

#include <float.h>

inline float to_float(long double x) {
    if (x > static_cast<long double>(FLT_MAX)) return __builtin_huge_valf();
    if (x < -static_cast<long double>(FLT_MAX)) return -__builtin_huge_valf();
    return static_cast<float>(x);
}
