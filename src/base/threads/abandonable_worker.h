#pragma once

#include "base/threads/let_go_threads.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

// How long an owner waits for its threads at shutdown before letting go:
// well inside the one second in which the application must quit.
inline constexpr std::chrono::milliseconds THREAD_EXIT_WAIT{300};

// A std::jthread its owner never waits long for. The owner lends the thread
// some objects of its own (flags, counters, queues, callbacks); the thread
// touches them only inside Loan::with_lent(). Everything else the thread
// uses it owns itself (captured by value or by shared_ptr). At stop the
// owner requests the stop and waits a short while for the body to return; a
// thread still inside a blocking library call by then (a sound server can
// hold a read or a write for seconds) is let go: the owner revokes the loan
// and detaches it, and the thread ends on its own without touching anything
// the owner has freed.
//
// Owned by one thread (the owner's); only request_stop(), stop_requested()
// and done() may be called from others.
class AbandonableWorker {
public:
    // What the body and its owner share; reaches the body as a reference.
    class Loan {
    public:
        // Worker thread: runs `use` unless the loan is revoked; false if revoked.
        template <typename F> bool with_lent(F&& use)
        {
            std::lock_guard lock(lent_mutex_);
            if (revoked_)
                return false;
            std::forward<F>(use)();
            return true;
        }

    private:
        friend class AbandonableWorker;

        std::mutex lent_mutex_;
        bool revoked_ = false;
        std::mutex done_mutex_;
        std::condition_variable done_cv_;
        bool done_ = false;
        bool let_go_ = false; // counted in LetGoThreads until done
    };

    // No thread.
    AbandonableWorker() = default;

    // Starts `body(std::stop_token, Loan&)` on a thread of its own.
    template <typename Body>
    explicit AbandonableWorker(Body body)
        : loan_(std::make_shared<Loan>())
        , thread_([loan = loan_, body = std::move(body)](std::stop_token stop) mutable {
            {
                // What the body captured (a stream, say) goes here too, not
                // after the thread has reported that it is done.
                auto run = std::move(body);
                run(std::move(stop), *loan);
            }
            {
                std::lock_guard lock(loan->done_mutex_);
                loan->done_ = true;
                if (loan->let_go_)
                    LetGoThreads::remove();
            }
            loan->done_cv_.notify_all();
        })
    {
    }

    // finish() with THREAD_EXIT_WAIT.
    ~AbandonableWorker() { finish(std::chrono::steady_clock::now() + THREAD_EXIT_WAIT); }

    AbandonableWorker(AbandonableWorker&& other) noexcept = default;
    // Finishes the thread held here first (up to THREAD_EXIT_WAIT).
    AbandonableWorker& operator=(AbandonableWorker&& other) noexcept
    {
        if (this != &other) {
            finish(std::chrono::steady_clock::now() + THREAD_EXIT_WAIT);
            loan_ = std::move(other.loan_);
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    AbandonableWorker(const AbandonableWorker&) = delete;
    AbandonableWorker& operator=(const AbandonableWorker&) = delete;

    // Any thread: asks the body to return (its stop token).
    void request_stop() { thread_.request_stop(); }
    // Any thread.
    bool stop_requested() const { return thread_.get_stop_token().stop_requested(); }

    // Any thread: the body has returned (or there never was a thread).
    bool done() const
    {
        if (!loan_)
            return true;
        std::lock_guard lock(loan_->done_mutex_);
        return loan_->done_;
    }

    // Owner: from now on the thread touches nothing it was lent. Waits for a
    // with_lent() in progress to finish.
    void revoke()
    {
        if (!loan_)
            return;
        std::lock_guard lock(loan_->lent_mutex_);
        loan_->revoked_ = true;
    }

    // Owner: requests the stop and waits until `deadline` for the body to
    // return. Then joins the thread (true), or revokes the loan and lets the
    // thread go (false). Afterwards this holds no thread.
    bool finish(std::chrono::steady_clock::time_point deadline)
    {
        if (!thread_.joinable())
            return true;
        thread_.request_stop();
        bool returned = false;
        {
            std::unique_lock lock(loan_->done_mutex_);
            returned = loan_->done_cv_.wait_until(lock, deadline, [this] { return loan_->done_; });
            if (!returned) {
                loan_->let_go_ = true;
                LetGoThreads::add();
            }
        }
        if (returned) {
            thread_.join(); // already past the body
        } else {
            revoke();
            thread_.detach();
        }
        return returned;
    }

private:
    std::shared_ptr<Loan> loan_;
    std::jthread thread_;
};
