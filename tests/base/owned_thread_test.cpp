#include "base/threads/owned_thread.h"
#include "base/threads/return_address.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A worker that reports the thread it is deleted on.
class Probe : public QObject {
public:
    ~Probe() override { deleted_on.set_value(QThread::currentThread()); }

    std::promise<QThread*> deleted_on;
};

// Runs `fn` on `worker`'s thread and waits for it.
template <typename F> void on_thread_of(QObject* worker, F fn)
{
    std::promise<void> ran;
    QMetaObject::invokeMethod(
        worker,
        [&] {
            fn();
            ran.set_value();
        },
        Qt::QueuedConnection);
    ran.get_future().wait();
}

bool ready(const std::future<QThread*>& f)
{
    return f.wait_for(0s) == std::future_status::ready;
}

} // namespace

TEST(OwnedThread, RunsItsWorkersOnTheNamedThreadAndDeletesThemThereAtTheEnd)
{
    std::future<QThread*> deleted_on;
    QThread* thread = nullptr;
    {
        OwnedThread owned(QStringLiteral("probe"));
        thread = owned.thread();
        Probe* probe = owned.host(std::make_unique<Probe>());
        deleted_on = probe->deleted_on.get_future();
        std::promise<QString> started_on;
        QObject::connect(owned.thread(), &QThread::started, probe,
            [&] { started_on.set_value(QThread::currentThread()->objectName()); });
        owned.start();
        EXPECT_EQ(started_on.get_future().get(), QStringLiteral("probe"));
        on_thread_of(probe, [&] { EXPECT_EQ(QThread::currentThread(), thread); });
        EXPECT_FALSE(owned.finished());
    }
    ASSERT_TRUE(ready(deleted_on)) << "the worker outlived its owner";
    EXPECT_EQ(deleted_on.get(), thread);

    // A thread that never started deletes its workers all the same.
    {
        OwnedThread idle(QStringLiteral("idle"));
        auto unstarted = std::make_unique<Probe>();
        deleted_on = unstarted->deleted_on.get_future();
        idle.host(std::move(unstarted));
    }
    ASSERT_TRUE(ready(deleted_on));
    EXPECT_EQ(deleted_on.get(), QThread::currentThread());
}

// The session runs end their own thread when the run is over.
TEST(OwnedThread, AWorkerCanEndItsOwnThread)
{
    OwnedThread owned(QStringLiteral("self-ending"));
    Probe* probe = owned.host(std::make_unique<Probe>());
    auto deleted_on = probe->deleted_on.get_future();
    QObject::connect(owned.thread(), &QThread::started, probe, [&owned] { owned.quit(); });
    owned.start();
    ASSERT_TRUE(owned.wait(5s));
    EXPECT_TRUE(owned.finished());
    EXPECT_TRUE(ready(deleted_on));
}

// A call stuck in the kernel (here: a wait nobody ends yet) must not hold up
// the owner past its bound; the thread and its worker are left alone.
TEST(OwnedThread, AThreadStuckPastTheBoundIsLetGo)
{
    std::promise<void> unblock;
    std::shared_future<void> blocked = unblock.get_future().share();
    std::promise<void> entered;
    QThread* thread = nullptr;
    Probe* probe = nullptr;
    std::future<QThread*> deleted_on;
    QElapsedTimer timer;
    {
        OwnedThread owned(QStringLiteral("stuck"), 50ms);
        thread = owned.thread();
        probe = owned.host(std::make_unique<Probe>());
        deleted_on = probe->deleted_on.get_future();
        owned.start();
        QMetaObject::invokeMethod(
            probe,
            [&entered, blocked] {
                entered.set_value();
                blocked.wait();
            },
            Qt::QueuedConnection);
        entered.get_future().wait();
        timer.start();
    }
    EXPECT_GE(timer.elapsed(), 50);
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_FALSE(ready(deleted_on));
    EXPECT_EQ(LetGoThreads::running(), 1);

    // Once the call returns, the thread ends by itself and leaves its
    // worker alone: nothing of the owner's is deleted behind its back.
    unblock.set_value();
    ASSERT_TRUE(thread->wait(QDeadlineTimer(5000)));
    EXPECT_TRUE(LetGoThreads::wait(std::chrono::steady_clock::now() + 5s));
    EXPECT_FALSE(ready(deleted_on));
    delete probe;
    delete thread;
}

TEST(ReturnAddress, AnswersOnTheContextsThreadOrNotAtAll)
{
    OwnedThread owned(QStringLiteral("context"));
    QObject* context = owned.host(std::make_unique<QObject>());
    owned.start();

    std::promise<QThread*> answered_on;
    std::thread([back = ReturnAddress(context), &answered_on] {
        back.send([&answered_on] { answered_on.set_value(QThread::currentThread()); });
    }).join();
    auto answer = answered_on.get_future();
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(answer.get(), owned.thread());

    // A context gone before the answer is sent, or before it is delivered.
    for (const bool sent_first : {false, true}) {
        int answers = 0;
        auto* gone = new QObject;
        const ReturnAddress back(gone);
        if (sent_first)
            back.send([&answers] { ++answers; });
        delete gone;
        if (!sent_first)
            back.send([&answers] { ++answers; });
        QCoreApplication::processEvents();
        EXPECT_EQ(answers, 0) << "sent first: " << sent_first;
    }
}

// The runner can be deleted on its session thread while the keychain thread
// answers it; the sanitizers watch for a touch of the deleted context.
TEST(ReturnAddress, AContextDeletedWhileAnAnswerIsSentIsNeverTouched)
{
    OwnedThread owned(QStringLiteral("context"));
    QObject* anchor = owned.host(std::make_unique<QObject>());
    owned.start();
    std::atomic<int> answers{0};
    for (int i = 0; i < 300; ++i) {
        std::promise<ReturnAddress> made;
        std::latch go(2);
        QMetaObject::invokeMethod(
            anchor,
            [&made, &go] {
                auto* context = new QObject;
                made.set_value(ReturnAddress(context));
                go.arrive_and_wait();
                delete context;
            },
            Qt::QueuedConnection);
        const ReturnAddress back = made.get_future().get();
        go.arrive_and_wait();
        back.send([&answers] { ++answers; });
        on_thread_of(anchor, [] {}); // the context's thread has moved on
    }
    EXPECT_EQ(answers.load(), 0);
}
