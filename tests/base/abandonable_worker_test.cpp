#include "base/threads/abandonable_worker.h"
#include "base/threads/stoppable_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

long long ms_since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A worker that touches what its owner lent it until told to stop, the way
// the meters and the playback threads do.
AbandonableWorker counting(std::atomic<int>& lent)
{
    return AbandonableWorker([&lent](std::stop_token stop, AbandonableWorker::Loan& loan) {
        while (sleep_unless_stopped(stop, 1ms))
            loan.with_lent([&] { ++lent; });
    });
}

} // namespace

TEST(AbandonableWorker, AWorkerThatHeedsTheStopIsJoined)
{
    std::atomic<int> lent{0};
    AbandonableWorker worker = counting(lent);
    while (lent.load() < 3)
        std::this_thread::yield();
    EXPECT_FALSE(worker.done());
    EXPECT_FALSE(worker.stop_requested());

    const auto start = Clock::now();
    EXPECT_TRUE(worker.finish(start + 5s));
    EXPECT_LT(ms_since(start), 1000);
    EXPECT_TRUE(worker.done());

    // The destructor and a move-assignment finish a running worker too,
    // joining it well before the deadline at which it would be let go.
    for (const bool by_assignment : {false, true}) {
        std::atomic<int> other{0};
        const auto begin = Clock::now();
        {
            AbandonableWorker w = counting(other);
            if (by_assignment)
                w = AbandonableWorker();
        }
        EXPECT_LT(ms_since(begin), THREAD_EXIT_WAIT.count()) << by_assignment;
    }
}

// A sound server can hold a read for seconds: the owner lets the thread go
// at its deadline, frees what it lent, and the thread, once the call
// returns, touches none of it (the sanitizers would see the touch).
TEST(AbandonableWorker, AWorkerStuckInACallIsLetGoAndTouchesNothingLent)
{
    std::promise<void> unblock;
    std::promise<void> entered;
    auto ended = std::make_shared<std::promise<bool>>();
    auto lent = std::make_unique<int>(0);
    AbandonableWorker worker([blocked = unblock.get_future().share(), &entered, ended, target = lent.get()](
                                 std::stop_token, AbandonableWorker::Loan& loan) {
        entered.set_value();
        blocked.wait(); // deaf to the stop, as a library call is
        ended->set_value(loan.with_lent([&] { ++*target; }));
    });
    entered.get_future().wait();

    const auto start = Clock::now();
    EXPECT_FALSE(worker.finish(start + 50ms));
    EXPECT_GE(ms_since(start), 50);
    EXPECT_LT(ms_since(start), 1000);
    EXPECT_FALSE(worker.done());
    EXPECT_EQ(LetGoThreads::running(), 1);
    lent.reset();

    unblock.set_value();
    auto touched = ended->get_future();
    ASSERT_EQ(touched.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(touched.get());
    // main() waits for it before the process exits.
    EXPECT_TRUE(LetGoThreads::wait(Clock::now() + 5s));
}

// Revoking waits for a use in progress (the owner may free the object right
// after) and refuses every later one.
TEST(AbandonableWorker, RevokeWaitsForAUseInProgress)
{
    std::promise<void> inside;
    std::promise<void> leave;
    std::promise<void> revoked_now;
    std::atomic<bool> used{false};
    std::atomic<bool> later_used{true};
    AbandonableWorker worker([&, go = leave.get_future().share(), after = revoked_now.get_future().share()](
                                 std::stop_token, AbandonableWorker::Loan& loan) {
        loan.with_lent([&] {
            inside.set_value();
            go.wait();
            used = true;
        });
        after.wait();
        later_used = loan.with_lent([] {});
    });
    inside.get_future().wait();
    auto revoking = std::async(std::launch::async, [&] { worker.revoke(); });
    EXPECT_EQ(revoking.wait_for(20ms), std::future_status::timeout);
    leave.set_value();
    revoking.get();
    EXPECT_TRUE(used.load());
    revoked_now.set_value();
    EXPECT_TRUE(worker.finish(Clock::now() + 5s));
    EXPECT_FALSE(later_used.load());
}
