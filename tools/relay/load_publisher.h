#pragma once

#include <string>
#include <vector>

// The scale test's publisher: caption events for each language at a steady
// rate over the relay's ingest, kept for two minutes by the application's
// own RelayPublishLog and resent from the relay's acknowledged `last` after
// a drop or a failover. When the run ends it writes the last seq of each
// language to `final_file` (JSON), so readers know where to stop.
struct PublisherOptions {
    std::string host; // IPv4 address
    unsigned short port = 0;
    std::string event;
    std::string token; // never printed
    std::vector<std::string> languages;
    double per_language_rate = 2; // events per second
    double seconds = 60;
    std::string final_file;
};

// Runs to the end; prints its figures; 0 when every event was confirmed.
int run_publisher(const PublisherOptions& options);
