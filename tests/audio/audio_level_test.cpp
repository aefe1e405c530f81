/*
 * Checks the volume arithmetic for 16-bit PCM chunks and the meter drawn from it. Table rows go
 * through chunk_level, apply_gain and meter_frame, and the expected values fix the scale, the
 * rounding and the thresholds. The meter keeps no state of its own here: each call is handed the
 * level shown before, so a fall over time is tested by feeding frame.shown back in.
 */
#include "audio/audio_level.h"
#include "audio/level_bar_motion.h"
#include "pcm.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

struct LevelCase {
    const char* name;
    QByteArray chunk;
    double level;
};

TEST(ChunkLevel, MapsRmsToThePerceptualScale)
{
    // The non-silent rows fit sqrt(rms / 8000) held at 1.0: 2000 / 8000 is 0.25, whose root is
    // 0.5, and 500 gives 0.25. An odd byte count cannot be whole samples and reads as silence.
    const std::vector<LevelCase> cases = {
        {"empty", QByteArray(), 0.0},
        {"odd byte count", QByteArray("\x10\x20\x30", 3), 0.0},
        {"silence", pcm::square(1024, 0), 0.0},
        {"rms 8000", pcm::square(1024, 8000), 1.0},
        {"rms 2000", pcm::square(1024, 2000), 0.5},
        {"rms 500", pcm::square(1024, 500), 0.25},
        {"full scale", pcm::square(1024, 32767), 1.0},
        {"negative full scale", pcm::from_samples(std::vector<std::int16_t>(1024, -32768)), 1.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(chunk_level(c.chunk), c.level) << c.name;
}

struct GainCase {
    const char* name;
    double gain;
    std::vector<std::int16_t> in;
    std::vector<std::int16_t> out;
    bool clipped = false;
};

TEST(ApplyGain, ScalesTruncatesAndClips)
{
    // Products lose their fraction toward zero: -3 * 1.5 is -4.5 and becomes -4. Gains within
    // 0.005 of 1.0 change nothing, while 1.01 already scales. Reaching 32767 is no clip; only
    // going past the range is.
    const std::vector<GainCase> cases = {
        {"clip at 2.0", 2.0, {20000, -20000, 100}, {32767, -32768, 200}, true},
        {"clip below only", 2.0, {100, -20000}, {200, -32768}, true},
        {"full scale at 1.0 is no clip", 1.0, {32767, -32768}, {32767, -32768}},
        {"loud but within at 5.0", 5.0, {6553, -6553}, {32765, -32765}},
        {"truncate toward zero at 1.5", 1.5, {-3, 3, -1, 1}, {-4, 4, -1, 1}},
        {"1.01 scales", 1.01, {1000, -1000}, {1010, -1010}},
        {"1.005 is unity", 1.005, {1000, -1000}, {1000, -1000}},
        {"0.995 is unity", 0.995, {1000, -1000}, {1000, -1000}},
        {"0 leaves the chunk alone", 0.0, {1000, -1000}, {1000, -1000}},
        {"0.5 halves", 0.5, {1001, -1001}, {500, -500}},
        {"NaN leaves the chunk alone", std::numeric_limits<double>::quiet_NaN(), {7, -7}, {7, -7}},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so a row passes only if apply_gain writes
        // the flag, even when it leaves the samples alone.
        bool clipped = !c.clipped;
        EXPECT_EQ(pcm::to_samples(apply_gain(pcm::from_samples(c.in), c.gain, &clipped)), c.out) << c.name;
        EXPECT_EQ(clipped, c.clipped) << c.name;
    }
}

TEST(ApplyGain, OddByteCountComesBackUnchanged)
{
    const QByteArray odd("\x10\x20\x30", 3);
    EXPECT_EQ(apply_gain(odd, 2.0), odd);
    EXPECT_EQ(apply_gain(QByteArray(), 2.0), QByteArray());
}

TEST(ApplyGain, LeavesTheCallersBufferAlone)
{
    const QByteArray original = pcm::from_samples({100, 200});
    const QByteArray copy = original;
    const QByteArray scaled = apply_gain(copy, 3.0);
    EXPECT_EQ(pcm::to_samples(scaled), (std::vector<std::int16_t>{300, 600}));
    EXPECT_EQ(copy, original);
}

struct MeterCase {
    double level;
    int width;
    const char* colour;
};

TEST(MeterFrame, WidthAndColourFollowTheShownLevel)
{
    // The width is the level times 110 with the fraction dropped: 0.75 gives 82.5 and so 82. Amber
    // already includes 0.75 itself.
    const std::vector<MeterCase> cases = {
        {0.0, 0, "#22c55e"},
        {0.74, 81, "#22c55e"},
        {0.75, 82, "#f59e0b"},
        {0.92, 101, "#ef4444"},
        {1.0, 110, "#ef4444"},
    };
    for (const auto& c : cases) {
        const MeterFrame frame = meter_frame(0.0, c.level);
        EXPECT_EQ(frame.width_px, c.width) << c.level;
        EXPECT_EQ(frame.colour, QLatin1StringView(c.colour)) << c.level;
    }
}

TEST(MeterFrame, FallsByAQuarterPerTickAndRisesAtOnce)
{
    MeterFrame frame = meter_frame(0.0, 1.0);
    // With silence coming in, the shown level keeps three quarters per call: 1.0, 0.75, 0.5625.
    // The colour follows this shown level, not the incoming 0.0.
    frame = meter_frame(frame.shown, 0.0);
    EXPECT_DOUBLE_EQ(frame.shown, 0.75);
    EXPECT_EQ(frame.colour, QLatin1StringView("#f59e0b"));
    frame = meter_frame(frame.shown, 0.0);
    EXPECT_DOUBLE_EQ(frame.shown, 0.5625);
    EXPECT_EQ(frame.colour, QLatin1StringView("#22c55e"));
    frame = meter_frame(frame.shown, 0.9);
    EXPECT_DOUBLE_EQ(frame.shown, 0.9);
}

} // namespace
