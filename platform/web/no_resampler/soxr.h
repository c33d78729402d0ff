// The page resamples with the browser (OfflineAudioContext) and hands the
// encoder sound at the record's rate and at twice it, so this build of the
// tool's encoder carries no resampler: resample() reports that it has none.
#pragma once

#include <stddef.h>

typedef const char* soxr_error_t;
typedef struct {
    int unused;
} soxr_quality_spec_t;
enum { SOXR_VHQ = 4 };

inline soxr_quality_spec_t soxr_quality_spec(unsigned long, unsigned long) { return {}; }
inline soxr_error_t soxr_oneshot(double, double, unsigned, const float*, size_t, size_t*, float*, size_t, size_t* odone,
                                 const void*, const soxr_quality_spec_t*, const void*) {
    *odone = 0;
    return "this build resamples in the browser";
}

typedef struct soxr* soxr_t;
inline soxr_t soxr_create(double, double, unsigned, soxr_error_t* err, const void*, const soxr_quality_spec_t*,
                          const void*) {
    *err = "this build resamples in the browser";
    return nullptr;
}
inline soxr_error_t soxr_process(soxr_t, const float*, size_t, size_t* idone, float*, size_t, size_t* odone) {
    *idone = *odone = 0;
    return "this build resamples in the browser";
}
inline void soxr_delete(soxr_t) {}
