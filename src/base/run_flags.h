#pragma once

#include <atomic>

// The run flag and the run generation, shared by the UI thread (which writes
// them at Start and Stop) and the workers of a run (which read them).
struct RunFlags {
    std::atomic<bool> is_running{false};
    // Raised by one at every Start, never lowered.
    std::atomic<long long> run_gen{0};

    // True while the run with generation `gen` is the current one.
    bool is_current(long long gen) const { return is_running.load() && run_gen.load() == gen; }
};
