// The voice streams' pacing and keeping, without a server: the caption
// server's I/O thread is stood in for by calling tick() by hand.
#include "outputs/voice_lanes.h"

#include "mp3_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// `seconds` of a sine of `hz` at `rate`, 16-bit mono.
QByteArray tone(double hz, double seconds, int rate = VoiceLanes::RATE)
{
    QByteArray pcm;
    const int n = int(seconds * rate);
    for (int i = 0; i < n; ++i) {
        const auto s = std::int16_t(8000 * std::sin(2 * std::numbers::pi * hz * i / rate));
        pcm.append(reinterpret_cast<const char*>(&s), 2);
    }
    return pcm;
}

std::string all_bytes(const VoiceLanes& voice, std::size_t lane)
{
    std::string bytes;
    for (const auto& chunk : voice.after(lane, 0))
        bytes += chunk->bytes;
    return bytes;
}

} // namespace

TEST(VoiceLanes, ALivelanelistenedToIsPacedOutAsFortyKbitMp3AlsoThroughSilence)
{
    VoiceLanes voice;
    voice.set_live(true);
    voice.add_listener(1);
    voice.speech(1, tone(440, 0.3), VoiceLanes::RATE);
    // One second of ticks: the speech and then silence, without a gap.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(voice.tick(), std::vector<std::size_t>{1});
    const std::string bytes = all_bytes(voice, 1);
    const auto frames = mp3_frames(bytes);
    ASSERT_TRUE(frames.has_value()) << bytes.size();
    EXPECT_EQ(frames->kbps, VoiceLanes::KBPS);
    EXPECT_EQ(frames->rate, VoiceLanes::RATE);
    // 24 ms a frame: a second of audio less what the encoder still holds.
    EXPECT_GE(frames->frames, 35u);
    EXPECT_LE(frames->frames, 42u);
    // Every chunk is whole frames, so a listener may start at any of them.
    for (const auto& chunk : voice.after(1, 0))
        EXPECT_TRUE(mp3_frames(chunk->bytes).has_value()) << chunk->seq;
}

TEST(VoiceLanes, NothingIsEncodedForNobodyOrBetweenRuns)
{
    VoiceLanes voice;
    voice.add_listener(0);
    voice.speech(0, tone(440, 0.5), VoiceLanes::RATE);
    EXPECT_TRUE(voice.tick().empty()) << "not live";
    voice.set_live(true);
    voice.speech(2, tone(440, 0.5), VoiceLanes::RATE);
    EXPECT_EQ(voice.tick(), std::vector<std::size_t>{0}) << "lane 2 has no listener";
    EXPECT_TRUE(voice.after(2, std::nullopt).empty());
    voice.remove_listener(0);
    EXPECT_TRUE(voice.tick().empty());
    EXPECT_EQ(voice.listeners(0), 0u);
}

TEST(VoiceLanes, AListenerGetsWhatItMissedOrTheNewestWhenTooFarBehind)
{
    VoiceLanes voice;
    voice.set_live(true);
    voice.add_listener(0);
    EXPECT_TRUE(voice.after(0, std::nullopt).empty());
    const std::size_t ticks = VoiceLanes::KEPT_CHUNKS + 5;
    for (std::size_t i = 0; i < ticks; ++i)
        voice.tick();
    const std::uint64_t newest = ticks;
    struct Case {
        std::optional<std::uint64_t> had;
        std::vector<std::uint64_t> gets;
    };
    const std::uint64_t oldest_kept = newest - VoiceLanes::KEPT_CHUNKS + 1;
    const Case cases[] = {
        {std::nullopt, {newest}}, // a new listener starts at the newest
        {newest, {}},
        {newest - 2, {newest - 1, newest}},
        {oldest_kept - 1, {}}, // everything kept is new to it: filled below
        {oldest_kept - 2, {newest}}, // a gap: skips ahead
        {0, {newest}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint64_t> got;
        for (const auto& chunk : voice.after(0, c.had))
            got.push_back(chunk->seq);
        if (c.had == oldest_kept - 1)
            EXPECT_EQ(got.size(), VoiceLanes::KEPT_CHUNKS);
        else
            EXPECT_EQ(got, c.gets) << (c.had ? *c.had : 0);
    }
}

TEST(VoiceLanes, ResamplingKeepsTheDurationAndTheShape)
{
    const QByteArray at16k = tone(200, 0.5, 16000);
    const std::vector<std::int16_t> at24k = resample_pcm(at16k, 16000, 24000);
    EXPECT_EQ(at24k.size(), 12000u);
    // The same sine at the new rate, give or take the straight lines (the
    // last sample has nothing after it to draw towards).
    const QByteArray expected = tone(200, 0.5, 24000);
    const auto* e = reinterpret_cast<const std::int16_t*>(expected.constData());
    int worst = 0;
    for (std::size_t i = 0; i + 1 < at24k.size(); ++i)
        worst = std::max(worst, std::abs(int(at24k[i]) - int(e[i])));
    EXPECT_LT(worst, 200);
    EXPECT_EQ(resample_pcm(at16k, 16000, 16000).size(), 8000u);
    EXPECT_TRUE(resample_pcm(QByteArray("\x01", 1), 16000, 24000).empty());
}
