#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// What a worker thread and its owner share so that the owner never waits
// long for it at shutdown. The owner lends the thread some objects of its
// own (flags, counters, queues); the thread touches them only inside
// with_lent(). At shutdown the owner requests a stop and waits a short while
// for mark_done(); a thread still inside a blocking library call by then
// (a sound server can hold a read or a write for seconds) is let go: the
// owner revokes the loan and detaches it, and the thread ends on its own
// without touching anything the owner has freed. Held by a shared_ptr from
// both sides.
class ThreadLeash {
public:
    // Worker thread: runs `use` unless the loan is revoked; false if revoked.
    template <typename F> bool with_lent(F&& use)
    {
        std::lock_guard lock(lent_mutex_);
        if (revoked_)
            return false;
        use();
        return true;
    }

    // Worker thread, as its last act.
    void mark_done()
    {
        {
            std::lock_guard lock(done_mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
    }

    // Owner: waits up to `timeout` for mark_done(); true when it came.
    bool wait_done(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(done_mutex_);
        return done_cv_.wait_for(lock, timeout, [this] { return done_; });
    }

    // Any thread.
    bool done()
    {
        std::lock_guard lock(done_mutex_);
        return done_;
    }

    // Owner: from now on the thread touches nothing it was lent. Waits for a
    // with_lent() in progress to finish.
    void revoke()
    {
        std::lock_guard lock(lent_mutex_);
        revoked_ = true;
    }

private:
    std::mutex lent_mutex_;
    bool revoked_ = false;
    std::mutex done_mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
};

// How long an owner waits for its threads at shutdown before letting go:
// well inside the one second in which the application must quit.
inline constexpr std::chrono::milliseconds THREAD_EXIT_WAIT{300};
