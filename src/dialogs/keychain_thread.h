#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <functional>
#include <utility>

namespace dialogs {

// The one thread on which every keychain call of the application runs.
// QtKeychain's Secret Service backend hangs when calls come from several
// short-lived threads in turn (a call after a write on another thread never
// finishes), so calls are funnelled through this long-lived thread. Owned by
// the application object on the UI thread, for the life of the application.
class KeychainThread {
public:
    KeychainThread()
    {
        anchor_.moveToThread(&thread_);
        thread_.start();
    }
    ~KeychainThread()
    {
        thread_.quit();
        thread_.wait();
    }
    KeychainThread(const KeychainThread&) = delete;
    KeychainThread& operator=(const KeychainThread&) = delete;

    // UI thread. Runs `work` on the keychain thread, then `done` with its
    // result on the UI thread, unless `context` is gone by then.
    template <typename Result>
    void run(QObject* context, std::function<Result()> work, std::function<void(Result)> done)
    {
        QMetaObject::invokeMethod(
            &anchor_,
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

private:
    QThread thread_;
    QObject anchor_;
};

} // namespace dialogs
