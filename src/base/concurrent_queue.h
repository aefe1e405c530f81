#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

// Unbounded FIFO that any thread may push to without blocking for long.
// Used for the UI message queue and the playback queue.
template <typename T> class ConcurrentQueue {
public:
    void push(T value)
    {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(value));
        }
        cv_.notify_one();
    }

    std::optional<T> try_pop()
    {
        std::lock_guard lock(mutex_);
        if (items_.empty())
            return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

    // Every waiting element, in order, taken out at once.
    std::deque<T> take_all()
    {
        std::deque<T> all;
        std::lock_guard lock(mutex_);
        all.swap(items_);
        return all;
    }

    // Waits up to `timeout` for an element.
    template <typename Rep, typename Period>
    std::optional<T> pop_for(std::chrono::duration<Rep, Period> timeout)
    {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, timeout, [this] { return !items_.empty(); }))
            return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

    // Removes every waiting element; returns how many were dropped.
    std::size_t clear()
    {
        std::lock_guard lock(mutex_);
        const std::size_t n = items_.size();
        items_.clear();
        return n;
    }

    // Drops the oldest elements while more than `limit` wait.
    void drop_oldest_while_more_than(std::size_t limit)
    {
        std::lock_guard lock(mutex_);
        while (items_.size() > limit)
            items_.pop_front();
    }

    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<T> items_;
};
