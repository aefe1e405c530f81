#pragma once

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif
#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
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

// Lets the calling thread yield the processor to the rest of the process:
// work that may take a while (word lists, glossaries) must never make the UI
// thread, the audio or the window system wait for a core. Linux gives each
// thread its own nice value; elsewhere this does nothing.
inline void run_this_thread_in_background()
{
#if defined(__linux__)
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
#endif
}
