#pragma once

#include "secrets/secrets_log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

// The one thread on which every keychain call of the application runs.
// QtKeychain's Secret Service backend hangs when calls come from several
// short-lived threads in turn (a call after a write on another thread never
// finishes), so every call goes through this long-lived thread. Owned by the
// application object on the UI thread.
class KeychainThread {
public:
    KeychainThread()
        : thread_(std::make_unique<QThread>())
        , anchor_(std::make_unique<QObject>())
    {
        thread_->setObjectName(QStringLiteral("keychain"));
        anchor_->moveToThread(thread_.get());
        thread_->start();
    }

    ~KeychainThread()
    {
        thread_->quit();
        if (thread_->wait(QDeadlineTimer(SHUTDOWN_WAIT_MS))) {
            anchor_.reset();
            return;
        }
        // A keychain call is stuck in D-Bus: it must not hold up quitting,
        // so the thread is left to end with the process.
        (void)thread_.release();
        (void)anchor_.release();
    }

    KeychainThread(const KeychainThread&) = delete;
    KeychainThread& operator=(const KeychainThread&) = delete;

    // UI thread. Runs `work` on the keychain thread, then `done` with its
    // result on the UI thread, unless `context` is gone by then.
    template <typename Result>
    void run(QObject* context, std::function<Result()> work, std::function<void(Result)> done)
    {
        QMetaObject::invokeMethod(
            anchor_.get(),
            [context = QPointer<QObject>(context), work = std::move(work), done = std::move(done)] {
                Result result = work();
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [context, done, result = std::move(result)]() mutable {
                        if (context)
                            done(std::move(result));
                    },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }

    // Worker threads only (never the UI thread, never this thread): runs
    // `work` on the keychain thread and waits for its result, at most
    // `timeout`; nothing when the keychain did not answer in time.
    template <typename Result>
    std::optional<Result> call(std::function<Result()> work, std::chrono::milliseconds timeout)
    {
        auto promise = std::make_shared<std::promise<Result>>();
        std::future<Result> future = promise->get_future();
        QMetaObject::invokeMethod(
            anchor_.get(), [promise, work = std::move(work)] { promise->set_value(work()); },
            Qt::QueuedConnection);
        if (future.wait_for(timeout) != std::future_status::ready) {
            qCDebug(secrets_log) << "the keychain did not answer within" << timeout.count() << "ms";
            return std::nullopt;
        }
        return future.get();
    }

private:
    static constexpr int SHUTDOWN_WAIT_MS = 500;

    std::unique_ptr<QThread> thread_;
    std::unique_ptr<QObject> anchor_;
};
