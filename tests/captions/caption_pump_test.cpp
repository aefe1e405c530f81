/*
 * These tests run a CaptionPump with a real 5 ms timer and watch what it pushes. The pump steps
 * the caption state as long as the run flags still name its run, and hands changed captions to the
 * push target. Text is added directly to the state, so whatever reaches the log was fetched by the
 * pump's own steps. Most waits poll with a time limit, while the fixed 30 ms waits give unwanted
 * pushes time to appear.
 */
#include "caption_test_support.h"

#include "captions/caption_pump.h"

#include <gtest/gtest.h>

#include <QMetaObject>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// Collects the pushes from whichever thread the pump runs on.
struct PushLog {
    void add(const QString& text)
    {
        std::lock_guard lock(mutex);
        texts.append(text);
    }
    QStringList snapshot()
    {
        std::lock_guard lock(mutex);
        return texts;
    }
    std::mutex mutex;
    QStringList texts;
};

// The target keeps a reference to log, so the log has to outlive any pump that uses it.
CaptionPushTarget target_for(PushLog& log, int limit = 80)
{
    return {[limit] { return limit; }, [] { return true; }, [&log](const QString& text) { log.add(text); }};
}

} // namespace

TEST(CaptionPump, StepsWhileItsRunIsCurrentAndStopsWhenItIsNot)
{
    CaptionRig rig;
    RunFlags flags;
    flags.is_running = true;
    flags.run_gen = 3;
    PushLog log;
    // The pump is made for run 3, the same number as in flags; that match, together with
    // is_running, keeps it stepping.
    CaptionPump pump(rig.state, flags, 3, target_for(log), 5ms);
    pump.start();
    EXPECT_FALSE(pump.last_pushed().has_value());

    rig.state.add_transcript_text(QStringLiteral("Good morning "));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.snapshot().isEmpty(); }, 2000));
    EXPECT_EQ(pump.last_pushed(), QStringLiteral("Good morning"));

    rig.state.add_transcript_text(QStringLiteral("everyone "));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.snapshot().size() == 2; }, 2000));
    // About six more steps pass with an unchanged caption, and none of them may push it again.
    QTest::qWait(30);
    EXPECT_EQ(log.snapshot(),
        (QStringList{QStringLiteral("Good morning"), QStringLiteral("Good morning everyone")}));

    // A newer run makes this pump stale: it ends without another step.
    flags.run_gen = 4;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pump.is_active(); }, 2000));
    rig.state.add_transcript_text(QStringLiteral("again "));
    QTest::qWait(30);
    EXPECT_EQ(log.snapshot().size(), 2);
}

TEST(CaptionPump, UnsetTargetPagesAtEightyAndPushesNothing)
{
    CaptionRig rig;
    RunFlags flags;
    flags.is_running = true;
    CaptionPump pump(rig.state, flags, 0, CaptionPushTarget{}, 5ms);
    pump.start();
    // These are 86 characters with a space at position 74. Paging at 80 cuts there and leaves the
    // ten b's with their space, which also proves that the pump steps without a push function.
    rig.state.add_transcript_text(QString(74, u'a') + u' ' + QString(10, u'b') + u' ');
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return rig.state.current_segment() == QString(10, u'b') + u' '; }, 2000));
    EXPECT_FALSE(pump.last_pushed().has_value());
    pump.stop();
    EXPECT_FALSE(pump.is_active());
}

TEST(CaptionPump, RunsOnTheThreadThatCreatesItAndEndsWithIt)
{
    CaptionRig rig;
    RunFlags flags;
    flags.is_running = true;
    PushLog log;
    QThread session;
    auto* context = new QObject;
    context->moveToThread(&session);
    session.start();
    std::atomic<CaptionPump*> created{nullptr};
    // The context lives on the session thread, so the call is queued and the pump is created
    // there, which gives it and its timer that thread.
    QMetaObject::invokeMethod(context, [&] {
        auto* pump = new CaptionPump(rig.state, flags, 0, target_for(log), 5ms);
        pump->start();
        // The pointer is published only after start(), so the test thread never sees a pump that
        // is still being set up.
        created = pump;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return created.load() != nullptr; }, 2000));
    CaptionPump* pump = created.load();
    EXPECT_EQ(pump->thread(), &session);

    rig.state.add_transcript_text(QStringLiteral("From the session thread "));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.snapshot().isEmpty(); }, 2000));
    EXPECT_EQ(log.snapshot().first(), QStringLiteral("From the session thread"));

    // Both are deleted on the session thread, at the latest when it finishes.
    pump->deleteLater();
    context->deleteLater();
    session.quit();
    // The pump refers to rig, flags and log, which are locals of this test, so the thread must
    // have ended before they go out of scope.
    ASSERT_TRUE(session.wait(2000));
}
