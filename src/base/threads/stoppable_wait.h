#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

// Sleeps for `duration` or until `stop` is requested, whichever comes first.
// Returns false when woken by the stop request. Any thread.
inline bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds duration)
{
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    // The predicate never holds, so the wait's own result says nothing.
    cv.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}
