#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Samples the stack of the thread that made it while that thread is late for
// a deadline it announced: a watcher thread checks every few milliseconds and,
// once the deadline has passed by `grace`, interrupts the thread with a signal
// whose handler records its frames. For finding what holds the UI thread up,
// with DEVIDAZ_UI_TIMING only; where the system cannot take a stack (no glibc)
// it samples nothing. One per process.
class StallSampler {
public:
    using Clock = std::chrono::steady_clock;

    explicit StallSampler(std::chrono::milliseconds grace = std::chrono::milliseconds(20));
    ~StallSampler();
    StallSampler(const StallSampler&) = delete;
    StallSampler& operator=(const StallSampler&) = delete;

    // The sampled thread: it should reach its next check-in by `due`.
    void expect_by(Clock::time_point due);
    // The sampled thread checked in: nothing to sample until the next expect_by.
    void checked_in();

    // Each sample's frames, innermost first, as the system names them
    // ("module(function+0x…)" or "module(+0x…)"). Any thread.
    std::vector<std::vector<std::string>> samples() const;

private:
    void watch(const std::stop_token& stop);
    void sample_once();

    std::atomic<std::int64_t> due_ns_{0}; // 0: nothing expected
    std::chrono::milliseconds grace_;
    std::uintptr_t target_ = 0; // the sampled thread (a pthread_t)
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> samples_; // guarded by mutex_
    std::jthread watcher_; // last: stops before the fields above go
};
