#pragma once

#include "outputs/caption_lanes.h"
#include "outputs/mp3_encoder.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The translated voice of each language of a run, as phones hear it: one
// MP3 stream per lane, encoded once for all of its listeners.
//
// The service speaks in bursts, faster than real time, with silence
// between sentences. The stream is paced instead: every TICK the next TICK
// of speech is encoded, silence when there is none, so a player never runs
// dry (it would stall and fall behind) and the stream never runs ahead.
//
// Speech comes in on the session thread; everything else runs on the caption
// server's I/O thread, except set_live and listeners (any thread). A lane
// nobody listens to is not encoded: its speech is dropped as it comes.
class VoiceLanes {
public:
    static constexpr int RATE = 24000; // the service's voice
    static constexpr int KBPS = 40;
    static constexpr std::chrono::milliseconds TICK{100};
    // Speech waiting to be paced out; the oldest gives way beyond it, so a
    // stream cannot drift behind the room.
    static constexpr std::chrono::seconds MAX_PENDING{8};
    // Encoded audio kept for listeners that are behind; one further back
    // skips to the newest.
    static constexpr std::size_t KEPT_CHUNKS = 30;

    // TICK of encoded stream (whole frames; may be empty while the encoder
    // fills its first frame).
    struct Chunk {
        std::uint64_t seq = 0;
        std::string bytes;
    };

    VoiceLanes();

    // Any thread: the run starts (true) or ends. While not live, speech is
    // dropped and no lane serves a stream.
    void set_live(bool live);
    bool live() const { return live_.load(); }

    // Session thread: translated speech of `lane` (16-bit mono PCM at `rate`).
    void speech(std::size_t lane, const QByteArray& pcm, int rate);
    // Session thread: the service dropped what it was saying.
    void interrupted(std::size_t lane);

    // I/O thread: encodes the next TICK of every listened lane. Returns the
    // lanes that have a new chunk.
    std::vector<std::size_t> tick();

    // I/O thread: chunks of `lane` after `seq`, oldest first; just the newest
    // when `seq` is none or too far behind.
    std::vector<std::shared_ptr<const Chunk>> after(std::size_t lane, std::optional<std::uint64_t> seq) const;

    // I/O thread for changes, any thread for reading.
    void add_listener(std::size_t lane) { ++listeners_.at(lane); }
    void remove_listener(std::size_t lane) { --listeners_.at(lane); }
    std::size_t listeners(std::size_t lane) const { return listeners_.at(lane).load(); }

    // I/O thread: told once per failing lane, with the reason.
    std::function<void(std::size_t lane, const QString& reason)> on_failure;

private:
    struct Pending {
        std::mutex mutex;
        std::deque<std::int16_t> samples;
    };
    struct Stream {
        std::unique_ptr<Mp3Encoder> encoder;
        std::deque<std::shared_ptr<const Chunk>> kept;
        std::uint64_t next_seq = 1;
        bool failed = false;
    };

    std::atomic<bool> live_{false};
    std::array<Pending, MAX_CAPTION_LANES> pending_;
    std::array<Stream, MAX_CAPTION_LANES> streams_; // I/O thread
    std::array<std::atomic<std::size_t>, MAX_CAPTION_LANES> listeners_{};
};

// 16-bit mono PCM from `from_rate` to `to_rate`, by straight lines between
// samples (speech only; the service speaks at RATE anyway).
std::vector<std::int16_t> resample_pcm(const QByteArray& pcm, int from_rate, int to_rate);
