#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <thread>
#include <utility>

namespace dialogs {

// Runs one blocking call (a keychain job) on a thread of its own and hands
// its answer to `context`'s thread through the event loop. Owned by a member
// of `context`: its destructor joins the thread, and an answer that arrives
// after `context` is gone is dropped by Qt with the object's pending events.
class BackgroundTask {
public:
    BackgroundTask() = default;
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;
    ~BackgroundTask() = default; // std::jthread joins

    // Any thread that owns `context`. A task still running is waited for first.
    template <typename Result>
    void start(QObject* context, std::function<Result()> work, std::function<void(Result)> done)
    {
        if (thread_.joinable())
            thread_.join();
        thread_ = std::jthread([context, work = std::move(work), done = std::move(done)] {
            Result result = work();
            QMetaObject::invokeMethod(
                context, [done, result = std::move(result)]() mutable { done(std::move(result)); },
                Qt::QueuedConnection);
        });
    }

private:
    std::jthread thread_;
};

} // namespace dialogs
