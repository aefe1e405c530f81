#pragma once

#include "session/session_environment.h"
#include "session/session_runner.h"

#include <QString>
#include <QStringList>

#include <list>
#include <memory>

class RunThread;

// Starts and stops runs. Each run gets a session thread of its own (a
// QThread with its event loop, owned here) on which its SessionRunner lives.
// Lives on the UI thread; every method must be called there, and none waits
// for a session thread except the destructor.
class SessionController {
public:
    explicit SessionController(SessionEnvironment env);
    // Ends every run and waits for their threads: promptly, because closing
    // a session, the readers' last read (64 ms) and the runner's teardown are
    // all short, and a credential call still in the keychain is not waited for.
    ~SessionController();
    SessionController(const SessionController&) = delete;
    SessionController& operator=(const SessionController&) = delete;

    // Starts the run `gen` (already raised in run_flags by the caller, with
    // is_running set). Does not look at a run in progress.
    void start(
        long long gen, int device_index, const QString& source_language, const QString& target_language);
    // A run into several languages at once, the primary first.
    void start(
        long long gen, int device_index, const QString& source_language, const QStringList& target_languages);
    // Hands the closing of the live session to the session loop and returns
    // at once. The caller clears is_running first.
    void stop();
    // Stops every run for good (application quit) and waits for the threads.
    void shutdown();

    // For tests: session threads not yet finished.
    int live_threads() const;
    SessionEnvironment& environment() { return env_; }

private:
    void prune();

    SessionEnvironment env_;
    SessionShared shared_;
    std::list<std::unique_ptr<RunThread>> threads_;
};
