#include "session/session_controller.h"

#include "base/threads/abandonable_worker.h"
#include "base/threads/owned_thread.h"

#include <mutex>

// Owns one session thread and the runner living on it. The runner ends the
// thread's loop when the run ends; the thread then deletes the runner.
class RunThread {
public:
    RunThread(const SessionEnvironment& env, SessionShared& shared, SessionRunner::Run run)
    {
        runner_ = thread_.host(std::make_unique<SessionRunner>(env, shared, std::move(run)));
        runner_->finished = [this] {
            std::lock_guard lock(mutex_);
            runner_ = nullptr; // going: no further calls
            thread_.quit();
        };
        QObject::connect(thread_.thread(), &QThread::started, runner_, &SessionRunner::translate);
        thread_.start();
    }

    // UI thread. Asks the run to close and gives it a short while to wind
    // down by itself (closing its session, its reader's last read); then
    // OwnedThread ends the loop.
    ~RunThread()
    {
        request_close();
        thread_.wait(THREAD_EXIT_WAIT);
    }

    RunThread(const RunThread&) = delete;
    RunThread& operator=(const RunThread&) = delete;

    // UI thread.
    void request_close()
    {
        std::lock_guard lock(mutex_);
        if (runner_ != nullptr)
            QMetaObject::invokeMethod(runner_, &SessionRunner::close_session, Qt::QueuedConnection);
    }

    // Any thread.
    bool finished() const { return thread_.finished(); }

private:
    std::mutex mutex_;
    SessionRunner* runner_ = nullptr; // guarded by mutex_; null once the runner is going
    // Declared last: its destructor ends the thread while the fields above still exist.
    OwnedThread thread_{QStringLiteral("session")};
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
    start(gen, device_index, source_language, QStringList{target_language});
}

void SessionController::start(
    long long gen, int device_index, const QString& source_language, const QStringList& target_languages)
{
    prune();
    SessionRunner::Run run;
    run.gen = gen;
    run.device_index = device_index;
    run.source_language = source_language;
    run.target_languages = target_languages;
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
