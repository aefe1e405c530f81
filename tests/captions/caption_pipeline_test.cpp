/*
 * These tests drive a CaptionPipeline through its public calls and compare what its two outlets
 * receive. Transcript text goes in through on_transcript; a sink registered on the pipeline
 * records its calls as text, and the UiQueue collects the pieces meant for the main window.
 * Reading either record empties it, so each expectation covers just what happened since the
 * previous read. Time is a number the tests set by hand, while the pipeline's step timer runs in
 * real time.
 */
#include "captions/caption_pipeline.h"
#include "captions/caption_sink.h"
#include "settings/config.h"
#include "support/ui_message_text.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// Every call a sink gets, as text, from whichever thread made it.
struct SinkLog : CaptionSink {
    void caption_changed(const QString& text) override { add(QStringLiteral("changed ") + text); }
    void caption_cleared() override { add(QStringLiteral("cleared")); }
    void caption_ended(const QString& text) override { add(QStringLiteral("ended ") + text); }
    void text_added(const QString& text) override { add(QStringLiteral("added ") + text); }
    void captions_reset() override { add(QStringLiteral("reset")); }

    void add(const QString& event)
    {
        std::lock_guard lock(mutex);
        events.append(event);
    }
    QStringList take()
    {
        // The sink may be called from another thread, so the log is copied out and emptied under
        // one lock; no event can slip in between and be lost.
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }

    std::mutex mutex;
    QStringList events;
};

// The member order matters: dir, now, queue and config must exist before pipeline, whose
// initializer takes the queue and config, builds a path from dir and hands over a clock that reads
// now.
struct PipelineRig {
    // The default step of ten minutes keeps the timer from firing during a test, so changes come
    // from the calls alone. The silence test passes 5 ms to see the timer work.
    explicit PipelineRig(std::chrono::milliseconds step = 10min)
        : config(Json{{"pp_max_chars", 20}})
        , pipeline(
              queue, config, {[this] { return now.load(); }, step, dir.filePath(QStringLiteral("none.txt"))})
    {
        pipeline.add_sink(&sink);
        queue.set_wake([this] { ++posts; });
    }

    QStringList posted() { return take_texts(queue); }

    QTemporaryDir dir;
    std::atomic<double> now{1000.0};
    UiQueue queue;
    Config config;
    CaptionPipeline pipeline;
    SinkLog sink;
    std::atomic<int> posts{0};
};

} // namespace

TEST(CaptionPipeline, TellsEachChangeOnceInOrderAndPagesBeforeAnyOutputSeesIt)
{
    PipelineRig rig;
    rig.pipeline.start_run();
    EXPECT_EQ(rig.sink.take(), QStringList{QStringLiteral("reset")});
    rig.pipeline.on_transcript(QStringLiteral("Good morning "));
    rig.pipeline.on_transcript(QStringLiteral("every")); // held: nothing changes
    // "Good morning every" has its last space after "morning", so "every" is held back and the
    // second call makes no sink event.
    EXPECT_EQ(rig.sink.take(),
        (QStringList{QStringLiteral("added Good morning "), QStringLiteral("changed Good morning")}));

    // 33 characters against a limit of 20: cut at the last space before it.
    // The words added are the words as they came: paging takes none back.
    rig.pipeline.on_transcript(QStringLiteral("one and welcome "));
    // The held "every" joins "one and welcome ". The caption would be "Good morning everyone and
    // welcome"; its last space before position 20 is at 12, so the part from "everyone" stays.
    EXPECT_EQ(rig.sink.take(),
        (QStringList{
            QStringLiteral("added everyone and welcome "), QStringLiteral("changed everyone and welcome")}));
    EXPECT_EQ(rig.pipeline.reported_caption(), QStringLiteral("everyone and welcome"));

    rig.pipeline.on_turn_complete();
    rig.pipeline.on_turn_complete(); // no change, no call
    EXPECT_EQ(rig.sink.take(), QStringList{QStringLiteral("cleared")});

    // The main window gets every piece of text, each post announced.
    EXPECT_EQ(rig.posted(),
        (QStringList{QStringLiteral("Good morning "), QStringLiteral("everyone and welcome ")}));
    EXPECT_EQ(rig.posts.load(), 2);
}

TEST(CaptionPipeline, HiddenCaptionsReachNoOutputAndShowStartsEmpty)
{
    PipelineRig rig;
    rig.pipeline.start_run();
    rig.pipeline.on_transcript(QStringLiteral("Before "));
    ASSERT_TRUE(rig.pipeline.toggle_hidden());
    rig.pipeline.on_transcript(QStringLiteral("secret "));
    EXPECT_FALSE(rig.pipeline.toggle_hidden());
    rig.pipeline.on_transcript(QStringLiteral("After "));
    // Hiding gives a reset and then a clear, because "Before" was on display. Showing again gives
    // only a reset, since the caption is already empty, and "secret " leaves no trace in between.
    EXPECT_EQ(rig.sink.take(),
        (QStringList{QStringLiteral("reset"), QStringLiteral("added Before "),
            QStringLiteral("changed Before"), QStringLiteral("reset"), QStringLiteral("cleared"),
            QStringLiteral("reset"), QStringLiteral("added After "), QStringLiteral("changed After")}));

    // A new run starts from an empty caption.
    rig.pipeline.start_run();
    EXPECT_EQ(rig.sink.take(), (QStringList{QStringLiteral("reset"), QStringLiteral("cleared")}));
}

TEST(CaptionPipeline, SilenceEndsTheCaptionWithItsHeldWordOnTheStepTimerUntilTheRunEnds)
{
    PipelineRig rig(5ms);
    rig.pipeline.start_run();
    EXPECT_TRUE(rig.pipeline.stepping());
    rig.pipeline.on_transcript(QStringLiteral("Amen and good"));
    EXPECT_EQ(rig.sink.take(),
        (QStringList{
            QStringLiteral("reset"), QStringLiteral("added Amen and "), QStringLiteral("changed Amen and")}));
    rig.posted();

    // The text came at 1000.0, so this is a gap of 2.0 seconds, and the several 5 ms steps during
    // the wait must do nothing. 1002.6 below makes it 2.6, past the 2.5 second limit.
    rig.now = 1002.0; // not yet a pause
    QTest::qWait(30);
    EXPECT_TRUE(rig.sink.take().isEmpty());

    rig.now = 1002.6;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.pipeline.reported_caption().size(); }, 2000));
    // A few more steps run here, so a break that was told twice would show up in the log.
    QTest::qWait(20);
    EXPECT_EQ(rig.sink.take(),
        (QStringList{
            QStringLiteral("added good"), QStringLiteral("ended Amen and good"), QStringLiteral("cleared")}));
    EXPECT_EQ(rig.posted(), QStringList{QStringLiteral("good")});

    rig.pipeline.end_run();
    EXPECT_FALSE(rig.pipeline.stepping());
}
