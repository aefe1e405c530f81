#pragma once

#include "load_histogram.h"

#include <cstdint>
#include <map>
#include <string>

// What one reader process saw, written to a results file so that the
// figures of several processes (each below the descriptor limit) are
// merged and printed as one run.
struct LoadSummary {
    std::uint64_t readers = 0, peak_held = 0, sources = 0, processes = 0, drained = 0;
    std::uint64_t events = 0, duplicated = 0, out_of_order = 0, lost = 0, gaps = 0, malformed = 0;
    std::uint64_t drops = 0, reconnected = 0, caught_up = 0, connect_failures = 0;
    std::uint64_t unfinished = 0, missing = 0; // readers short of the publisher's last event
    std::map<int, std::uint64_t> refused; // answers other than 200, by status
    LoadHistogram steady, live, catch_up; // milliseconds

    void merge(const LoadSummary& other);
    bool write(const std::string& path) const;
    static bool read(const std::string& path, LoadSummary& into);
    // No event lost, repeated or reordered, every reader at the last event.
    bool correct() const;
};

struct RelayMemory {
    long before_kb = 0, after_kb = 0, processes = 0;
};

void print_summary(const LoadSummary& s, const RelayMemory& memory);
