#pragma once

#include <cstdio>
#include <cstdlib>

// A broken invariant ends the run with the check and its line, so that
// libFuzzer keeps the input that broke it.
#define CHECK(condition)                                                                                     \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "check failed: %s (%s line %d)\n", #condition, __FILE__, __LINE__);         \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)
