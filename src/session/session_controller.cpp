#include "session/session_controller.h"

#include <QThread>

#include <mutex>

// Owns one session thread and the runner living on it. The runner deletes
// itself on its own thread when the run ends, which ends the thread's loop.
class RunThread {
public:
    RunThread(const SessionEnvironment& env, SessionShared& shared, SessionRunner::Run run)
    {
        thread_.setObjectName(QStringLiteral("session"));
        auto* runner = new SessionRunner(env, shared, std::move(run));
        runner_ = runner;
        runner->moveToThread(&thread_);
        runner->finished = [this, runner] {
            {
                std::lock_guard lock(mutex_);
                runner_ = nullptr;
            }
            runner->deleteLater();
        };
        QObject::connect(runner, &QObject::destroyed, &thread_, &QThread::quit, Qt::DirectConnection);
        QObject::connect(&thread_, &QThread::started, runner, &SessionRunner::translate);
        thread_.start();
    }

    ~RunThread()
    {
        request_close();
        thread_.wait();
    }

    void request_close()
    {
        std::lock_guard lock(mutex_);
        if (runner_ != nullptr)
            QMetaObject::invokeMethod(runner_, &SessionRunner::close_session, Qt::QueuedConnection);
    }

    bool finished() const { return thread_.isFinished(); }

private:
    QThread thread_;
    std::mutex mutex_;
    SessionRunner* runner_ = nullptr; // guarded by mutex_; null once the runner is gone
};

SessionController::SessionController(SessionEnvironment env)
    : env_(std::move(env))
{
}

SessionController::~SessionController()
{
    shutdown();
}

void SessionController::start(
    long long gen, int device_index, const QString& source_language, const QString& target_language)
{
    prune();
    SessionRunner::Run run;
    run.gen = gen;
    run.device_index = device_index;
    run.source_language = source_language;
    run.target_language = target_language;
    threads_.push_back(std::make_unique<RunThread>(env_, shared_, std::move(run)));
}

void SessionController::stop()
{
    for (auto& thread : threads_)
        thread->request_close();
    prune();
}

void SessionController::shutdown()
{
    shared_.quitting.store(true);
    for (auto& thread : threads_)
        thread->request_close();
    threads_.clear(); // waits for each thread
    shared_.quitting.store(false);
}

int SessionController::live_threads() const
{
    int n = 0;
    for (const auto& thread : threads_)
        n += thread->finished() ? 0 : 1;
    return n;
}

void SessionController::prune()
{
    threads_.remove_if([](const auto& thread) { return thread->finished(); });
}
