#include "audio/capture_format.h"
#include "session/lane_pacing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr double CHUNK_S = double(CHUNK_SIZE) / SAMPLE_RATE;

// A chunk of a steady tone at `level` (0: silence).
QByteArray chunk_at(double level)
{
    QByteArray pcm(CHUNK_BYTES, '\0');
    const auto value = static_cast<std::int16_t>(level * 32767.0);
    for (int i = 0; i < CHUNK_SIZE; ++i) {
        const std::int16_t s = (i % 2 == 0) ? value : static_cast<std::int16_t>(-value);
        std::memcpy(pcm.data() + 2 * i, &s, 2);
    }
    return pcm;
}

// `seconds` of audio captured up to `until` (run clock), `level` loud.
ChunkRing ring_of(double seconds, double until, double level = 0.3, std::size_t capacity = 1000)
{
    ChunkRing ring(capacity);
    const auto n = static_cast<long long>(seconds / CHUNK_S);
    for (long long i = 0; i < n; ++i)
        ring.append(chunk_at(level), until - double(n - 1 - i) * CHUNK_S);
    return ring;
}

} // namespace

// How much of what waited is sent, and what is skipped and why: at most the
// limit after a (re)connection, and live at most the limit and its
// tolerance; time-scaled runs alike, in their own seconds.
TEST(LanePacing, SkipsWhatLiesBeyondTheLimit)
{
    struct Case {
        const char* name;
        double scale;
        double waited_s; // age of the oldest chunk no connection took, run seconds
        enum { First, AfterLoss, Live } when;
        double skipped_s; // expected, run seconds
        LanePacing::Why why;
    };
    const Case cases[] = {
        {"a short reconnection sends all", 1.0, 5.0, Case::AfterLoss, 0.0, {}},
        {"a 30 s outage keeps the last 8 s", 1.0, 30.0, Case::AfterLoss, 22.0,
            LanePacing::Why::ConnectionLost},
        {"a slow first connection", 1.0, 12.0, Case::First, 4.0, LanePacing::Why::Connecting},
        {"live within the tolerance", 1.0, 8.9, Case::Live, 0.0, {}},
        {"live beyond it skips to a second behind", 1.0, 12.0, Case::Live, 11.0, LanePacing::Why::StayLive},
        {"scaled: an outage", 0.1, 30.0, Case::AfterLoss, 22.0, LanePacing::Why::ConnectionLost},
        {"scaled: live", 0.1, 12.0, Case::Live, 11.0, LanePacing::Why::StayLive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double now = 100.0;
        const ChunkRing ring = ring_of(c.waited_s * c.scale, now, 0.3, 100000);
        LanePacing pacing(8.0, c.scale);
        const long long from = c.when == Case::Live
            ? pacing.pace(ring.begin_seq(), ring, now)
            : pacing.start_connection(ring.begin_seq(), ring, now, c.when == Case::AfterLoss);
        const double tolerance = 2 * CHUNK_S / c.scale; // the ring is whole chunks
        EXPECT_NEAR(pacing.skipped_s(), c.skipped_s, tolerance);
        EXPECT_NEAR(double(from - ring.begin_seq()) * CHUNK_S / c.scale, c.skipped_s, tolerance);
        const auto skip = pacing.take_skip();
        ASSERT_EQ(skip.has_value(), c.skipped_s > 0.0);
        if (skip) {
            EXPECT_EQ(skip->why, c.why);
            EXPECT_NEAR(skip->seconds, c.skipped_s, tolerance);
        }
        EXPECT_FALSE(pacing.take_skip()); // said once
        EXPECT_NEAR(pacing.lag_s(from, ring, now), c.waited_s - c.skipped_s, tolerance);
        EXPECT_EQ(pacing.lag_s(ring.end_seq(), ring, now), 0.0);
    }
}

// What the ring dropped before a connection took it is skipped too, by its
// number of chunks.
TEST(LanePacing, CountsWhatTheRingDropped)
{
    const ChunkRing ring = ring_of(4.0, 50.0, 0.3, 40);
    LanePacing pacing(8.0, 1.0);
    const long long from = pacing.pace(ring.begin_seq() - 10, ring, 50.0);
    EXPECT_EQ(from, ring.begin_seq());
    EXPECT_NEAR(pacing.skipped_s(), 10 * CHUNK_S, 1e-9);
}

// After an unannounced loss the lane goes back to the first chunk the model
// has not answered for: the newest output answered for the audio sent the
// model's lag before it, the lag being measured from a burst of speech to
// the output that follows it.
TEST(LanePacing, FindsWhatTheModelDidNotAnswerFor)
{
    const double lag = 3.0;
    ChunkRing ring(10000);
    LanePacing pacing(8.0, 1.0);
    double t = 0.0;
    const auto send = [&](double level) {
        ring.append(chunk_at(level), t);
        pacing.sent(ring.at(ring.end_seq() - 1), t);
        t += CHUNK_S;
    };
    pacing.start_connection(0, ring, 0.0, false);
    // Nothing answered yet: the default lag's worth is owed.
    for (int i = 0; i < 80; ++i)
        send(0.0);
    const double before_speech = t;
    EXPECT_NEAR(double(pacing.unanswered_from(t)) * CHUNK_S, t - LanePacing::DEFAULT_MODEL_LAG_S, CHUNK_S);
    // Speech, answered `lag` after it began, then answered on as it goes.
    std::vector<double> answers;
    while (t < before_speech + 10.0) {
        send(0.3);
        if (t >= before_speech + lag && (answers.empty() || t - answers.back() >= 0.5)) {
            pacing.answered(ring, t);
            answers.push_back(t);
        }
    }
    EXPECT_NEAR(pacing.model_lag_s(), lag, 2 * CHUNK_S);
    const long long from = pacing.unanswered_from(t + 1.0);
    EXPECT_NEAR(double(from) * CHUNK_S, answers.back() - lag, 2 * CHUNK_S);
    EXPECT_NEAR(pacing.caption_lag_s(), lag, 2 * CHUNK_S);
    // A new connection starts over: it owes nothing it was not sent.
    const long long next = pacing.start_connection(ring.end_seq(), ring, t, true);
    EXPECT_EQ(pacing.unanswered_from(t), next);
}

// A loss noticed late (a stall is found at the silence limit): what the lost
// connection was sent and never answered for is replayed whole, and the lane
// is not skipped to live while it catches up; once within the limit again,
// the limit holds as before.
TEST(LanePacing, ALossNoticedLateReplaysWhatTheConnectionSwallowed)
{
    const double now = 100.0;
    const ChunkRing ring = ring_of(24.0, now, 0.3, 100000);
    LanePacing pacing(8.0, 1.0);
    pacing.start_connection(ring.begin_seq(), ring, now - 24.0, false);
    pacing.lost(ring.begin_seq(), ring, now - 1.0); // swallowed 23 s, then a second to reconnect
    const long long from = pacing.start_connection(ring.begin_seq(), ring, now, true);
    EXPECT_EQ(from, ring.begin_seq());
    EXPECT_EQ(pacing.pace(from, ring, now), from);
    EXPECT_FALSE(pacing.take_skip());
    // Caught up to within the limit, then falling behind again: skipped.
    const long long near_live = ring.end_seq() - static_cast<long long>(5.0 / CHUNK_S);
    EXPECT_EQ(pacing.pace(near_live, ring, now), near_live);
    EXPECT_GT(pacing.pace(ring.begin_seq(), ring, now), ring.begin_seq());
    ASSERT_TRUE(pacing.take_skip());
}
