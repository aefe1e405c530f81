#pragma once

#include "base/threads/let_go_threads.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

// A named QThread with an event loop and the workers (QObjects) living on
// it. The workers are deleted on the thread when its loop ends, so they
// never outlive it and are never deleted under a call of theirs.
//
// The destructor quits the loop and waits up to `exit_wait` for the thread
// to end. A thread still running then is stuck in a system call (a keychain
// call held in D-Bus) and must not hold up quitting: it is left to end with
// the process, and its workers with it. A worker on a thread that can be
// stuck that way must touch nothing of its owner's after such a call (a
// thread that only runs asynchronous I/O always ends well within the wait).
//
// Owned by one thread (the owner's); every method but quit() and finished()
// must be called there.
class OwnedThread {
public:
    static constexpr std::chrono::milliseconds EXIT_WAIT{500};

    explicit OwnedThread(const QString& name, std::chrono::milliseconds exit_wait = EXIT_WAIT)
        : thread_(std::make_unique<QThread>())
        , exit_wait_(exit_wait)
    {
        thread_->setObjectName(name);
    }

    ~OwnedThread()
    {
        if (!started_) {
            for (QObject* worker : workers_)
                delete worker; // on a thread that never ran
            return;
        }
        thread_->quit();
        if (thread_->wait(QDeadlineTimer(exit_wait_)))
            return;
        for (const auto& deletion : deletions_)
            QObject::disconnect(deletion);
        // Counted until it ends; whichever of its end and this check comes
        // second sees the flag still set only if the other has not taken it.
        auto counted = std::make_shared<std::atomic<bool>>(true);
        LetGoThreads::add();
        QObject::connect(
            thread_.get(), &QThread::finished, thread_.get(),
            [counted] {
                if (counted->exchange(false))
                    LetGoThreads::remove();
            },
            Qt::DirectConnection);
        if (thread_->isFinished() && counted->exchange(false))
            LetGoThreads::remove();
        (void)thread_.release();
    }

    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;

    // Before start(): moves `worker` (which has no parent) onto the thread,
    // which deletes it there when its loop ends. Returns the worker, to be
    // reached through queued calls only once the thread runs.
    template <typename Worker> Worker* host(std::unique_ptr<Worker> worker)
    {
        worker->moveToThread(thread_.get());
        deletions_.push_back(
            QObject::connect(thread_.get(), &QThread::finished, worker.get(), &QObject::deleteLater));
        workers_.push_back(worker.get());
        return worker.release();
    }

    // Starts the loop. Connect to thread()'s started() first to begin work.
    void start()
    {
        started_ = true;
        thread_->start();
    }

    // Any thread (a worker ending its own thread included): the loop ends
    // after the event in progress.
    void quit() { thread_->quit(); }

    // Any thread: the thread has ended and its workers are gone. isFinished()
    // alone is true already while the ended loop still deletes its workers,
    // which can take a while (an audio stream closing); a zero wait is true
    // only once that is done.
    bool finished() const { return thread_->isFinished() && thread_->wait(QDeadlineTimer(0)); }

    // Waits up to `timeout` for the thread to end by itself (it is not
    // asked to); true when it has.
    bool wait(std::chrono::milliseconds timeout) { return thread_->wait(QDeadlineTimer(timeout)); }

    // For connections to started() and for moving helpers along.
    QThread* thread() const { return thread_.get(); }

private:
    std::unique_ptr<QThread> thread_;
    const std::chrono::milliseconds exit_wait_;
    std::vector<QMetaObject::Connection> deletions_;
    std::vector<QObject*> workers_; // only for a thread that never started
    bool started_ = false;
};
