#pragma once

#include "session/chunk_ring.h"

#include <deque>
#include <optional>
#include <utility>

// How far one language of a run runs behind live, and the bounds on it.
//
// Two lags: of the audio being sent (now − capture time of the oldest chunk
// no connection has taken), and of the newest caption (now − capture time of
// the audio it follows, estimated from the model's measured lag). After a
// (re)connection at most `max_lag` of the waiting audio is replayed, older
// audio is skipped; while live the lane never falls more than `max_lag` +
// DRIFT_TOLERANCE_S behind: it skips to live. Either skip is counted.
//
// What the service was sent but has not answered for: the model runs behind
// the audio, so after an unannounced loss the lane rewinds to the first
// chunk sent after (newest output − model lag), or after (now − model lag)
// when it answered nothing yet. The model's lag is measured as the time
// from the first chunk of a burst of speech sent to the first output after
// it, the largest of the last few: too large repeats words, too small loses them.
//
// What a lost connection was sent but never answered for is not held to the
// limit: a loss noticed late (a silent stall is found at the silence limit)
// would otherwise throw away the very speech the rewind keeps. The limit
// counts from the loss; the lane may be that much further behind until it
// has caught up.
//
// Times in are the run clock's (seconds); figures out are in the run's
// seconds, the time scale (tests) taken out. A value; session thread.
class LanePacing {
public:
    // A chunk at this RMS level (0..1) or above holds speech.
    static constexpr double VOICED_LEVEL = 0.02;
    // Quiet this long (capture time) before a voiced chunk starts a burst.
    static constexpr double BURST_GAP_S = 0.5;
    // The model's lag until it was measured.
    static constexpr double DEFAULT_MODEL_LAG_S = 3.0;
    static constexpr int MODEL_LAG_SAMPLES = 4;
    // A lane this close to live has caught up.
    static constexpr double CAUGHT_UP_S = 2.0;
    // Live, a lane may fall this much past the limit (a socket's hiccup
    // right after a replay is no reason to skip), then skips to this close to live.
    static constexpr double DRIFT_TOLERANCE_S = 1.0;
    static constexpr double SKIP_TO_S = 1.0;

    enum class Why { Connecting, ConnectionLost, StayLive };
    struct Skip {
        Why why = Why::Connecting;
        double seconds = 0.0; // of audio, in the run's seconds
    };

    LanePacing(double max_lag_s, double time_scale);

    // A connection takes the audio from `send_from`, after a loss or at the
    // run's first connection: returns the first chunk to send it, past what
    // is older than the limit.
    long long start_connection(long long send_from, const ChunkRing& ring, double now, bool after_loss);
    // Before each send while live: the first chunk to send, past what the
    // ring lost or what lies further behind than the drift limit.
    long long pace(long long send_from, const ChunkRing& ring, double now);
    // `chunk` went out to the connection that takes the audio.
    void sent(const ChunkRing::Chunk& chunk, double now);
    // That connection said something (a transcript, voice).
    void answered(const ChunkRing& ring, double now);
    // The first chunk sent to that connection at or after `at` (run clock);
    // none such: the next to send.
    long long first_sent_after(double at) const;
    // The first chunk that connection has not answered for by `now` (see above).
    long long unanswered_from(double now) const;
    // The connection that took the audio was lost at `now`; the next one
    // takes it from `rewound_to`, which that one had not answered for.
    void lost(long long rewound_to, const ChunkRing& ring, double now);

    // The skip not yet said, once.
    std::optional<Skip> take_skip() { return std::exchange(pending_skip_, std::nullopt); }

    double lag_s(long long send_from, const ChunkRing& ring, double now) const;
    double caption_lag_s() const { return caption_lag_s_; }
    double skipped_s() const { return skipped_s_; }
    double model_lag_s() const; // run seconds

private:
    struct Sent {
        long long seq;
        double at;
    };
    // Moves the cursor to the first chunk captured at or after `from_time`.
    long long skip_to(long long send_from, const ChunkRing& ring, double from_time, Why why);
    void count_skip(long long from, long long to, Why why);
    double model_lag_real() const;

    double max_lag_; // real seconds
    // Beyond max_lag_ since a loss: what the lost connection was sent and
    // did not answer for; gone once the lane is within max_lag_ again.
    double unanswered_s_ = 0.0; // real seconds
    double scale_;
    std::deque<Sent> sent_; // to the connection that takes the audio, in order
    long long first_seq_ = 0; // its first chunk
    std::optional<double> answered_at_; // its newest output
    std::optional<double> burst_at_; // sent time of a burst no output followed yet
    std::optional<double> voiced_captured_at_; // capture time of the newest voiced chunk
    std::deque<double> model_lags_; // real seconds
    double caption_lag_s_ = 0.0;
    double skipped_s_ = 0.0;
    std::optional<Skip> pending_skip_;
};
