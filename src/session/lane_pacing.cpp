#include "session/lane_pacing.h"

#include "audio/capture_format.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr double CHUNK_S = double(CHUNK_SIZE) / SAMPLE_RATE;
// Enough sends to cover any ring the run keeps.
constexpr std::size_t MAX_SENT = 1 << 13;

double rms_level(const QByteArray& pcm)
{
    const auto samples = std::size_t(pcm.size()) / 2;
    if (samples == 0)
        return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < samples; ++i) {
        std::int16_t s = 0;
        std::memcpy(&s, pcm.constData() + 2 * i, 2);
        sum += double(s) * double(s);
    }
    return std::sqrt(sum / double(samples)) / 32768.0;
}

} // namespace

LanePacing::LanePacing(double max_lag_s, double time_scale)
    : max_lag_(max_lag_s * time_scale)
    , scale_(time_scale > 0.0 ? time_scale : 1.0)
{
}

long long LanePacing::start_connection(
    long long send_from, const ChunkRing& ring, double now, bool after_loss)
{
    sent_.clear();
    answered_at_.reset();
    burst_at_.reset();
    voiced_captured_at_.reset();
    if (!after_loss)
        unanswered_s_ = 0.0;
    first_seq_ = skip_to(
        send_from, ring, now - max_lag_ - unanswered_s_, after_loss ? Why::ConnectionLost : Why::Connecting);
    return first_seq_;
}

long long LanePacing::pace(long long send_from, const ChunkRing& ring, double now)
{
    while (!sent_.empty() && sent_.front().seq < ring.begin_seq())
        sent_.pop_front();
    if (send_from < ring.begin_seq())
        send_from = skip_to(send_from, ring, 0.0, Why::StayLive);
    if (send_from < ring.end_seq()) {
        const double behind = now - ring.at(send_from).captured_at;
        if (behind <= max_lag_)
            unanswered_s_ = 0.0;
        else if (behind > max_lag_ + unanswered_s_ + DRIFT_TOLERANCE_S * scale_)
            send_from = skip_to(send_from, ring, now - SKIP_TO_S * scale_, Why::StayLive);
    }
    return send_from;
}

long long LanePacing::skip_to(long long send_from, const ChunkRing& ring, double from_time, Why why)
{
    long long to = std::max(send_from, ring.begin_seq());
    while (to < ring.end_seq() && ring.at(to).captured_at < from_time)
        ++to;
    count_skip(send_from, to, why);
    return to;
}

void LanePacing::count_skip(long long from, long long to, Why why)
{
    if (to <= from)
        return;
    // Every chunk is CHUNK_S of audio, also those the ring no longer holds.
    const double seconds = double(to - from) * CHUNK_S / scale_;
    skipped_s_ += seconds;
    if (pending_skip_)
        pending_skip_->seconds += seconds;
    else
        pending_skip_ = Skip{why, seconds};
}

void LanePacing::sent(const ChunkRing::Chunk& chunk, double now)
{
    sent_.push_back({chunk.seq, now});
    if (sent_.size() > MAX_SENT)
        sent_.pop_front();
    if (rms_level(chunk.pcm) < VOICED_LEVEL)
        return;
    const bool after_quiet
        = !voiced_captured_at_ || chunk.captured_at - *voiced_captured_at_ >= BURST_GAP_S * scale_;
    if (!burst_at_ && after_quiet)
        burst_at_ = now;
    voiced_captured_at_ = chunk.captured_at;
}

void LanePacing::answered(const ChunkRing& ring, double now)
{
    answered_at_ = now;
    if (burst_at_) {
        model_lags_.push_back(now - *burst_at_);
        if (model_lags_.size() > MODEL_LAG_SAMPLES)
            model_lags_.pop_front();
        burst_at_.reset();
    }
    if (sent_.empty())
        return;
    // The audio behind this output went out about the model's lag ago.
    const double behind = now - model_lag_real();
    auto it = std::lower_bound(
        sent_.begin(), sent_.end(), behind, [](const Sent& s, double t) { return s.at < t; });
    if (it == sent_.end())
        --it;
    if (it->seq >= ring.begin_seq() && it->seq < ring.end_seq())
        caption_lag_s_ = std::max(0.0, now - ring.at(it->seq).captured_at) / scale_;
}

long long LanePacing::unanswered_from(double now) const
{
    // Without an output yet, as if one had come just now: what the model
    // may not have reached is its lag's worth, the newest of it.
    return first_sent_after(answered_at_.value_or(now) - model_lag_real());
}

long long LanePacing::first_sent_after(double at) const
{
    const auto it
        = std::lower_bound(sent_.begin(), sent_.end(), at, [](const Sent& s, double t) { return s.at < t; });
    if (it != sent_.end())
        return it->seq;
    return sent_.empty() ? first_seq_ : sent_.back().seq + 1;
}

void LanePacing::lost(long long rewound_to, const ChunkRing& ring, double now)
{
    const long long from = std::max(rewound_to, ring.begin_seq());
    unanswered_s_ = from < ring.end_seq() ? std::max(0.0, now - ring.at(from).captured_at) : 0.0;
}

double LanePacing::lag_s(long long send_from, const ChunkRing& ring, double now) const
{
    if (send_from >= ring.end_seq())
        return 0.0;
    if (send_from < ring.begin_seq())
        return double(ring.end_seq() - send_from) * CHUNK_S / scale_;
    return std::max(0.0, now - ring.at(send_from).captured_at) / scale_;
}

double LanePacing::model_lag_real() const
{
    if (model_lags_.empty())
        return std::min(DEFAULT_MODEL_LAG_S * scale_, max_lag_);
    return std::min(*std::max_element(model_lags_.begin(), model_lags_.end()), max_lag_);
}

double LanePacing::model_lag_s() const
{
    return model_lag_real() / scale_;
}
