// A broken expectation ends the process loudly: it is a finding like a crash.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#define FUZZ_EXPECT(cond)                                                              \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            fprintf(stderr, "%s:%d: expectation failed: %s\n", __FILE__, __LINE__, #cond); \
            abort();                                                                   \
        }                                                                              \
    } while (0)
