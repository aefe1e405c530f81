/*
 * Turns bursts of speech into one evenly paced MP3 stream per lane. speech() converts the PCM to
 * RATE and queues it under the lane's mutex; tick() takes at most one tick of samples from that
 * queue, encodes them and keeps the result as a numbered chunk, which after() hands out. The
 * queues are where the two threads meet, so only they are locked; encoders and kept chunks stay on
 * the I/O thread. Nothing here keeps time: the pace is right only when tick() is called once per
 * TICK.
 */
#include "outputs/voice_lanes.h"

#include "outputs/outputs_log.h"

#include <algorithm>
#include <cstring>

namespace {

// 24000 * 100 / 1000 = 2400 samples; multiplying first keeps the integer division exact.
constexpr std::size_t TICK_SAMPLES = std::size_t(VoiceLanes::RATE) * VoiceLanes::TICK.count() / 1000;
constexpr std::size_t MAX_PENDING_SAMPLES = std::size_t(VoiceLanes::RATE) * VoiceLanes::MAX_PENDING.count();

std::vector<std::int16_t> samples_of(const QByteArray& pcm)
{
    // Halving the byte count drops an odd last byte, so the copy never reads half a sample.
    std::vector<std::int16_t> samples(std::size_t(pcm.size()) / 2);
    if (!samples.empty())
        std::memcpy(samples.data(), pcm.constData(), samples.size() * 2);
    return samples;
}

} // namespace

std::vector<std::int16_t> resample_pcm(const QByteArray& pcm, int from_rate, int to_rate)
{
    std::vector<std::int16_t> in = samples_of(pcm);
    if (from_rate == to_rate || from_rate <= 0 || to_rate <= 0 || in.empty())
        return in;
    const std::size_t n = std::size_t(static_cast<long long>(in.size()) * to_rate / from_rate);
    std::vector<std::int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Position of output sample i in the input. From 16000 to 24000, 4 samples become 6; i = 5
        // falls at 3.33, where a and b are both clamped to 3 and the last sample is repeated
        // instead of reading past the end.
        const double at = double(i) * from_rate / to_rate;
        const std::size_t a = std::min(std::size_t(at), in.size() - 1);
        const std::size_t b = std::min(a + 1, in.size() - 1);
        const double t = at - double(a);
        out[i] = std::int16_t(double(in[a]) * (1 - t) + double(in[b]) * t);
    }
    return out;
}

VoiceLanes::VoiceLanes() = default;

void VoiceLanes::set_live(bool live)
{
    live_ = live;
    if (live)
        return;
    for (Pending& p : pending_) {
        std::lock_guard lock(p.mutex);
        p.samples.clear();
    }
}

void VoiceLanes::speech(std::size_t lane, const QByteArray& pcm, int rate)
{
    if (lane >= MAX_CAPTION_LANES || !live_ || listeners(lane) == 0)
        return;
    const std::vector<std::int16_t> samples = resample_pcm(pcm, rate, RATE);
    Pending& p = pending_[lane];
    std::lock_guard lock(p.mutex);
    p.samples.insert(p.samples.end(), samples.begin(), samples.end());
    // With 190000 samples queued, 4800 more make 194800; the limit is 8 s or 192000, so the oldest
    // 2800 go.
    if (p.samples.size() > MAX_PENDING_SAMPLES)
        p.samples.erase(
            p.samples.begin(), p.samples.begin() + std::ptrdiff_t(p.samples.size() - MAX_PENDING_SAMPLES));
}

void VoiceLanes::interrupted(std::size_t lane)
{
    if (lane >= MAX_CAPTION_LANES)
        return;
    Pending& p = pending_[lane];
    std::lock_guard lock(p.mutex);
    p.samples.clear();
}

std::vector<std::size_t> VoiceLanes::tick()
{
    std::vector<std::size_t> changed;
    if (!live_)
        return changed;
    std::vector<std::int16_t> next(TICK_SAMPLES);
    for (std::size_t lane = 0; lane < MAX_CAPTION_LANES; ++lane) {
        Stream& s = streams_[lane];
        // Nothing clears `failed`, so a lane whose encoder gave an error is skipped from then on,
        // which also keeps on_failure to one call per lane.
        if (listeners(lane) == 0 || s.failed) {
            // The next listener hears the room as it is, not what was said
            // to nobody.
            Pending& p = pending_[lane];
            std::lock_guard lock(p.mutex);
            p.samples.clear();
            continue;
        }
        // Zeroed for each lane, as the buffer is shared: with 1000 samples queued, the other 1400
        // are silence and not the previous lane's speech.
        std::fill(next.begin(), next.end(), std::int16_t(0));
        {
            // The lock covers only the copy, so speech() never waits for the encoder.
            Pending& p = pending_[lane];
            std::lock_guard lock(p.mutex);
            const std::size_t n = std::min(p.samples.size(), TICK_SAMPLES);
            std::copy_n(p.samples.begin(), n, next.begin());
            p.samples.erase(p.samples.begin(), p.samples.begin() + std::ptrdiff_t(n));
        }
        if (!s.encoder)
            s.encoder = std::make_unique<Mp3Encoder>(RATE, KBPS);
        auto chunk = std::make_shared<Chunk>();
        if (auto done = s.encoder->encode(next, chunk->bytes); !done) {
            s.failed = true;
            qCWarning(outputs_log) << "voice stream of lane" << lane << "stopped:" << done.error();
            if (on_failure)
                on_failure(lane, done.error());
            continue;
        }
        // Numbered only after a successful encode, so the kept chunks have consecutive numbers.
        chunk->seq = s.next_seq++;
        s.kept.push_back(std::move(chunk));
        // 30 chunks of 100 ms are 3 s of audio.
        while (s.kept.size() > KEPT_CHUNKS)
            s.kept.pop_front();
        changed.push_back(lane);
    }
    return changed;
}

std::vector<std::shared_ptr<const VoiceLanes::Chunk>> VoiceLanes::after(
    std::size_t lane, std::optional<std::uint64_t> seq) const
{
    const auto& kept = streams_.at(lane).kept;
    if (kept.empty())
        return {};
    // With 11 to 40 kept, a listener at 10 gets all 30, while one at 9 has missed chunk 10 and
    // gets just 40.
    if (!seq || *seq + 1 < kept.front()->seq)
        return {kept.back()};
    std::vector<std::shared_ptr<const Chunk>> found;
    for (const auto& chunk : kept) {
        if (chunk->seq > *seq)
            found.push_back(chunk);
    }
    return found;
}
