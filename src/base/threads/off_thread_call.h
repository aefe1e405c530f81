#pragma once

#include "base/threads/abandonable_worker.h"
#include "base/threads/return_address.h"

#include <QObject>

#include <utility>

// Runs `work()` on a thread of its own and hands its result to `done` on
// `context`'s thread, or drops it once the context is gone. `slot` owns the
// thread: a thread it held before is finished first, and at the slot's end
// a thread still blocked in the system is let go, so `work` must own
// everything it uses (capture by value). The context's thread only.
template <typename Work, typename Done>
void call_off_thread(AbandonableWorker& slot, QObject* context, Work work, Done done)
{
    const ReturnAddress address(context);
    slot = AbandonableWorker([work = std::move(work), done = std::move(done), address](
                                 std::stop_token, AbandonableWorker::Loan&) mutable {
        auto result = work();
        address.send(
            [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    });
}
