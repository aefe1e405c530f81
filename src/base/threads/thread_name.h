#pragma once

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif

// Names the calling thread for profilers and the benchmarks (15 characters
// at most on Linux). Threads of a QThread take their object's name instead.
inline void name_this_thread(const char* name)
{
#if defined(__linux__)
    ::pthread_setname_np(::pthread_self(), name);
#elif defined(__APPLE__)
    ::pthread_setname_np(name);
#else
    // Profilers on Windows show the start address.
    (void)name;
#endif
}
