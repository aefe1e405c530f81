#pragma once

#include "base/threads/abandonable_worker.h"
#include "base/threads/return_address.h"
#include "base/threads/thread_name.h"

#include <QObject>

#include <chrono>
#include <list>
#include <utility>

// Pieces of work of one owner, each on a thread of its own that runs it to
// its end, in the background (below the UI thread's and the audio's turn): a new piece never waits for an
// earlier one (which replacing an AbandonableWorker would). Finished threads are dropped at the next start;
// at the end the owner asks the rest to stop and waits a short while, then
// lets go those still busy, so a piece must own everything it uses. Owned by
// one thread (the owner's).
class WorkerSet {
public:
    WorkerSet() = default;
    ~WorkerSet()
    {
        for (AbandonableWorker& worker : workers_)
            worker.request_stop();
        const auto deadline = std::chrono::steady_clock::now() + THREAD_EXIT_WAIT;
        for (AbandonableWorker& worker : workers_)
            worker.finish(deadline);
    }
    WorkerSet(const WorkerSet&) = delete;
    WorkerSet& operator=(const WorkerSet&) = delete;

    // Runs `body(std::stop_token, AbandonableWorker::Loan&)` on a thread of its own.
    template <typename Body> void start(Body body)
    {
        workers_.remove_if([](const AbandonableWorker& worker) { return worker.done(); });
        workers_.emplace_back(
            [body = std::move(body)](const std::stop_token& stop, AbandonableWorker::Loan& loan) mutable {
                run_this_thread_in_background();
                body(stop, loan);
            });
    }

    // Runs `work()` on a thread of its own and hands its result to `done` on
    // `context`'s thread, or drops it once the context is gone.
    template <typename Work, typename Done> void call(QObject* context, Work work, Done done)
    {
        start([work = std::move(work), done = std::move(done), address = ReturnAddress(context)](
                  const std::stop_token&, AbandonableWorker::Loan&) mutable {
            auto result = work();
            address.send(
                [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
        });
    }

private:
    std::list<AbandonableWorker> workers_;
};
