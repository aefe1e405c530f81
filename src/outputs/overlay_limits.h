#pragma once

#include <chrono>
#include <cstddef>

// What one client of the caption server may hold, so that a slow or hostile
// client on the venue network can hold neither memory nor the server's one
// thread. The defaults serve a room full of phones; tests shorten the times.
struct OverlayLimits {
    // Open connections of every kind; the one after the last gets a 503.
    std::size_t max_connections = 2000;
    // What one other computer may hold (a phone needs two or three), and
    // the places only this computer may take (the OBS and ProPresenter pages
    // run here); past them a 503 with Retry-After.
    std::size_t per_address = 32;
    std::size_t kept_for_local = 64;
    // From the connection to the request's first byte.
    std::chrono::milliseconds idle_timeout{2000};
    // From the connection to the end of the request head.
    std::chrono::milliseconds head_timeout{5000};
    // For one answer (or one event) to leave; a reader that takes longer is
    // dropped.
    std::chrono::milliseconds write_timeout{10000};
    // After an answer: how long the client may take to close its side.
    std::chrono::milliseconds linger_timeout{1000};
    // A quiet event stream gets a comment line this often.
    std::chrono::milliseconds keepalive_interval{15000};
    // Caption changes closer together than this go out as one event.
    std::chrono::milliseconds coalesce_interval{20};
    // The caption layouts' times (on screen, reading rate, delays) are
    // multiplied by this; tests speed them up.
    double layout_pace = 1.0;
    // The request line and headers together.
    std::size_t max_head_bytes = 8192;
};
