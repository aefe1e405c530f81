#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// The threads their owners stopped waiting for at shutdown and let go, while
// they are still running. Such a thread may be inside a sound or keychain
// library; the process's exit unloads those libraries and runs their
// destructors under it, which can abort the process on its way out. So a
// main() whose let-go threads still run ends the process without that
// teardown (a test program waits for them a while first).

class LetGoThreads {
public:
    // The owner, as it lets a thread go.
    static void add()
    {
        std::lock_guard lock(mutex_);
        ++running_;
    }

    // The let-go thread, once it has left everything it was running.
    static void remove()
    {
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        ended_.notify_all();
    }

    static int running()
    {
        std::lock_guard lock(mutex_);
        return running_;
    }

    // Waits until no let-go thread runs or `deadline` passes; true if none runs.
    static bool wait(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(mutex_);
        return ended_.wait_until(lock, deadline, [] { return running_ == 0; });
    }

private:
    static inline std::mutex mutex_;
    static inline std::condition_variable ended_;
    static inline int running_ = 0;
};
