// Playback of translated speech through the real library onto the rig's
// "speaker" sink, recorded back from its monitor.
#include "audio/audio_playback.h"
#include "base/run_flags.h"
#include "base/ui_message.h"
#include "pcm.h"
#include "pulse_rig.h"
#include "settings/config.h"
#include "support/ui_message_text.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int RECORD_RATE = 24000;
constexpr int WINDOW = RECORD_RATE / 50; // 20 ms
// From the last item taken to the last sample heard: the device's buffer
// takes a few items at once, and the rig's sound server starts a new
// stream up to two seconds late.
constexpr auto PLAYED_OUT = 2500ms;
constexpr double PRESENT = 1000.0; // tone amplitude that counts as heard

// Seconds of recording in which `frequency` is heard.
double seconds_heard(const std::vector<std::int16_t>& recording, double frequency)
{
    const auto amplitudes = rig::tone_amplitudes(recording, frequency, RECORD_RATE, WINDOW);
    const auto windows
        = std::count_if(amplitudes.begin(), amplitudes.end(), [](double a) { return a > PRESENT; });
    return static_cast<double>(windows) * WINDOW / RECORD_RATE;
}

class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rig::available())
            GTEST_SKIP() << "needs the test rig: run inside scripts/with-test-env";
        ASSERT_TRUE(dir.isValid());
    }

    // A run starts: the flag is set and the generation raised.
    long long start_run()
    {
        const long long gen = ++flags.run_gen;
        flags.is_running = true;
        return gen;
    }

    // Stop: the flag is cleared and an end marker added.
    void stop_run(AudioPlayback& playback)
    {
        flags.is_running = false;
        playback.push_end_marker();
    }

    QString recording_path() const { return dir.filePath(QStringLiteral("speaker.raw")); }

    QTemporaryDir dir;
    RunFlags flags;
    UiQueue text_queue;
    static constexpr AudioPlayback::Timing TIMING{50ms};
};

TEST_F(PlaybackTest, PlaysEachItemAtItsOwnRate)
{
    const Config config(Json{{"audio_out_device", nullptr}});
    rig::SpeakerRecorder recorder(recording_path());
    ASSERT_TRUE(recorder.started());
    AudioPlayback playback(flags, config, text_queue, TIMING);
    const long long gen = start_run();
    playback.start_audio_output(gen);
    // One second of 440 Hz at 24 kHz, then one second of 440 Hz at 16 kHz:
    // played at a wrong rate the second would sound at 660 Hz for 0.67 s.
    for (int i = 0; i < 10; ++i)
        playback.push(gen, pcm::tone(440, 0.1, 24000), 24000);
    for (int i = 0; i < 10; ++i)
        playback.push(gen, pcm::tone(440, 0.1, 16000), 16000);
    ASSERT_TRUE(rig::wait_until([&] { return playback.waiting() == 0; }, 5s));
    std::this_thread::sleep_for(PLAYED_OUT);
    const auto recording = recorder.finish();

    EXPECT_NEAR(seconds_heard(recording, 440), 2.0, 0.15);
    EXPECT_LT(seconds_heard(recording, 660), 0.1);
    EXPECT_EQ(playback.streams_opened(), 2);
    EXPECT_EQ(text_queue.size(), 0u);

    stop_run(playback);
    EXPECT_TRUE(rig::wait_until([&] { return playback.live_threads() == 0; }, 1s));
}

TEST_F(PlaybackTest, ARunWithoutSpeechOpensNoStream)
{
    const Config config;
    AudioPlayback playback(flags, config, text_queue, TIMING);
    playback.start_audio_output(start_run());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(playback.live_threads(), 1);
    stop_run(playback);
    EXPECT_TRUE(rig::wait_until([&] { return playback.live_threads() == 0; }, 1s));
    EXPECT_EQ(playback.streams_opened(), 0);
}

// A saved speaker that is gone (by name, or by an index no device has) is
// said at once; the system's default output plays in its place.
TEST_F(PlaybackTest, AGoneSavedSpeakerIsSaidAndTheDefaultPlays)
{
    for (const Json& saved :
        {Json{{"audio_out_name", "USB Headset"}, {"audio_out_device", 0}}, Json{{"audio_out_device", 97}}}) {
        SCOPED_TRACE(saved.dump());
        const Config config(saved);
        rig::SpeakerRecorder recorder(recording_path());
        ASSERT_TRUE(recorder.started());
        AudioPlayback playback(flags, config, text_queue, TIMING);
        const long long gen = start_run();
        playback.start_audio_output(gen);
        ASSERT_TRUE(rig::wait_until([&] { return text_queue.size() > 0; }, 5s));
        const QString name
            = saved.contains("audio_out_name") ? QStringLiteral("USB Headset") : QStringLiteral("97");
        EXPECT_TRUE(as_text(text_queue.try_pop())
                        .value_or(QString())
                        .startsWith(QStringLiteral(
                            "[NOTE output_device]🟡 Saved speaker '%1' not found — using '")
                                        .arg(name)));
        for (int i = 0; i < 5; ++i)
            playback.push(gen, pcm::tone(440, 0.1, 24000), 24000);
        ASSERT_TRUE(rig::wait_until([&] { return playback.waiting() == 0; }, 5s));
        std::this_thread::sleep_for(PLAYED_OUT);
        EXPECT_NEAR(seconds_heard(recorder.finish(), 440), 0.5, 0.15);
        EXPECT_EQ(text_queue.size(), 0u);
        stop_run(playback);
        EXPECT_TRUE(rig::wait_until([&] { return playback.live_threads() == 0; }, 1s));
    }
}

TEST_F(PlaybackTest, StopAndImmediateStartLeaveOneThreadForTheNewRun)
{
    const Config config;
    rig::SpeakerRecorder recorder(recording_path());
    ASSERT_TRUE(recorder.started());
    AudioPlayback playback(flags, config, text_queue, TIMING);
    const long long first = start_run();
    playback.start_audio_output(first);
    playback.push(first, pcm::tone(300, 0.6, 24000), 24000);
    playback.push(first, pcm::tone(300, 0.6, 24000), 24000);
    // The thread has taken its first piece. Its start (the audio library
    // probing the system) can take seconds on a loaded machine, and it may
    // be on the second piece by the time we look.
    ASSERT_TRUE(rig::wait_until([&] { return playback.waiting() <= 1; }, 10s));

    // One operator action: Stop, then Start at once, while the first run's
    // thread is in the middle of a write.
    stop_run(playback);
    const long long second = start_run();
    playback.start_audio_output(second);
    EXPECT_EQ(playback.serving_threads(), 1);
    EXPECT_EQ(playback.waiting(), 0u); // the first run's leftovers and marker are gone
    // The old session thread may still deliver a late piece of its speech.
    playback.push(first, pcm::tone(500, 0.3, 24000), 24000);
    ASSERT_TRUE(rig::wait_until([&] { return playback.waiting() == 0; }, 10s)); // taken and dropped
    for (int i = 0; i < 5; ++i)
        playback.push(second, pcm::tone(880, 0.1, 24000), 24000);

    EXPECT_TRUE(rig::wait_until([&] { return playback.live_threads() == 1; }, 10s));
    EXPECT_EQ(playback.serving_threads(), 1);
    ASSERT_TRUE(rig::wait_until([&] { return playback.waiting() == 0; }, 10s));
    std::this_thread::sleep_for(PLAYED_OUT);
    const auto recording = recorder.finish();

    EXPECT_NEAR(seconds_heard(recording, 880), 0.5, 0.1);
    EXPECT_LT(seconds_heard(recording, 500), 0.05);
    EXPECT_EQ(playback.live_threads(), 1);
    EXPECT_EQ(text_queue.size(), 0u);
}

TEST_F(PlaybackTest, KeepsTheNewest61WhileTheThreadIsBlocked)
{
    const Config config;
    auto playback = std::make_unique<AudioPlayback>(flags, config, text_queue, TIMING);
    const long long gen = start_run();
    playback->start_audio_output(gen);
    playback->push(gen, pcm::tone(440, 3.0, 24000), 24000);
    ASSERT_TRUE(rig::wait_until([&] { return playback->waiting() == 0; }, 2s));
    std::this_thread::sleep_for(100ms); // inside the long write
    for (int i = 0; i < 70; ++i)
        playback->push(gen, pcm::from_samples({static_cast<std::int16_t>(i)}), 24000);
    EXPECT_EQ(playback->waiting(), 61u);

    // A Clear/Show press drops what waits; the write goes on.
    playback->flush();
    EXPECT_EQ(playback->waiting(), 0u);
    EXPECT_EQ(playback->live_threads(), 1);

    // Quitting does not wait for the rest of a long piece of speech.
    const auto before = std::chrono::steady_clock::now();
    playback.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

TEST(PlaybackQueue, CapHoldsWithoutAThread)
{
    RunFlags flags;
    const Config config;
    UiQueue text_queue;
    AudioPlayback playback(flags, config, text_queue);
    for (int i = 0; i < 70; ++i)
        playback.push(1, QByteArray(2, '\0'), 24000);
    EXPECT_EQ(playback.waiting(), 61u);
    playback.push_end_marker(); // Stop adds its marker whatever the state
    EXPECT_EQ(playback.waiting(), 62u);
}

} // namespace
