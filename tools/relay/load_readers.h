#pragma once

#include <string>
#include <vector>

// The scale test's viewers: many SSE readers of devidaz-relay, each on one
// language, spread over several local source addresses (one address runs
// out of ports near 28k connections to one destination). Each reader
// checks that every seq of its language comes once, in order, with none
// missing, reconnects with Last-Event-ID when its connection drops, and
// measures publish->reader latency from the events' `t` (the publisher's
// wall clock on this machine) and the time from a drop to caught up.
struct ReaderOptions {
    std::string host; // IPv4 address of the balancer or relay
    unsigned short port = 0;
    std::string event;
    std::vector<std::string> languages;
    std::vector<std::string> sources; // IPv4 addresses to connect from
    std::size_t readers = 100;
    unsigned threads = 2;
    double connects_per_second = 1000;
    // The publisher's last seq per language appears in this file when it is
    // done; the run ends once every reader has it (or after drain_seconds).
    std::string final_file;
    double drain_seconds = 30;
    double max_seconds = 600; // the whole run, whatever happens
    // Written once every reader is connected and the replays of their
    // first connection are over.
    std::string ready_file;
    // The figures, for `relay_load report` to merge with other processes'.
    std::string results_file;
    // After SIGUSR1 (the test is about to break something), this long is
    // not steady state.
    double settle_seconds = 15;
};

// Runs to the end, prints the figures and writes them to results_file; 0
// when no reader lost, repeated or reordered an event and every reader
// ended with the publisher's last event.
int run_readers(const ReaderOptions& options);
