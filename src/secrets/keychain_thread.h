#pragma once

#include "base/threads/owned_thread.h"
#include "base/threads/return_address.h"
#include "secrets/secret_store.h"
#include "secrets/secrets_log.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

// The one thread on which every keychain call of the application runs.
// QtKeychain's Secret Service backend hangs when calls come from several
// short-lived threads in turn (a call after a write on another thread never
// finishes), so every call goes through this long-lived thread. Owned by the
// application object on the UI thread. A call stuck in D-Bus at the end does
// not hold up quitting (see OwnedThread); the calls capture only values.
class KeychainThread {
public:
    KeychainThread()
        : thread_(QStringLiteral("keychain"))
        , anchor_(thread_.host(std::make_unique<QObject>()))
    {
        thread_.start();
    }

    KeychainThread(const KeychainThread&) = delete;
    KeychainThread& operator=(const KeychainThread&) = delete;

    // Any thread with an event loop (the UI thread, a session thread). Runs
    // `work` on the keychain thread, then `done` with its result on the
    // thread of `context`, through its event loop, unless `context` is gone
    // by then. Returns at once. A call still waiting behind others at
    // `start_by` is dropped unrun: its caller has stopped waiting, and the
    // calls after it should not wait for it either.
    template <typename Result>
    void run(QObject* context, std::function<Result()> work, std::function<void(Result)> done,
        std::chrono::steady_clock::time_point start_by = std::chrono::steady_clock::time_point::max())
    {
        QMetaObject::invokeMethod(
            anchor_,
            [back = ReturnAddress(context), work = std::move(work), done = std::move(done), start_by] {
                if (too_late(start_by))
                    return;
                back.send([done, result = work()]() mutable { done(std::move(result)); });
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
            anchor_,
            [promise, work = std::move(work), start_by = std::chrono::steady_clock::now() + timeout] {
                if (!too_late(start_by))
                    promise->set_value(work());
            },
            Qt::QueuedConnection);
        if (future.wait_for(timeout) != std::future_status::ready) {
            qCDebug(secrets_log) << "the keychain did not answer within" << timeout.count() << "ms";
            return std::nullopt;
        }
        return future.get();
    }

    // Worker threads only: a stored secret, read on the keychain thread; an
    // empty result when the keychain does not answer within `timeout`.
    secrets::ReadResult read_secret(
        const QString& key, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        return call<secrets::ReadResult>([key] { return secrets::read_secret(key); }, timeout)
            .value_or(secrets::ReadResult{});
    }

    // A reader of the secret `key` for a worker with an event loop: each call
    // reads it on the keychain thread and answers on `context`'s thread
    // (called there); nothing when it is not stored or the keychain failed.
    // The thread must outlive the reader.
    using SecretAnswer = std::function<void(std::optional<QString>)>;
    std::function<void(QObject*, SecretAnswer)> secret_reader(const QString& key)
    {
        return [this, key](QObject* context, SecretAnswer done) {
            run<std::optional<QString>>(
                context, [key] { return secrets::read_secret(key).value; }, std::move(done));
        };
    }

private:
    static bool too_late(std::chrono::steady_clock::time_point start_by)
    {
        if (std::chrono::steady_clock::now() <= start_by)
            return false;
        qCDebug(secrets_log) << "a keychain call waited past its caller's patience; dropped";
        return true;
    }

    OwnedThread thread_;
    QObject* anchor_; // lives on thread_, which deletes it
};
