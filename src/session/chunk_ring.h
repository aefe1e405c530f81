#pragma once

#include <QByteArray>

#include <cstddef>
#include <deque>

// The run's captured audio, ready to send, numbered in capture order: the
// newest `capacity` chunks, so a connection that comes up after a drop is
// sent what its predecessor could not take. Session thread only.
class ChunkRing {
public:
    struct Chunk {
        long long seq = 0;
        double captured_at = 0.0;
        QByteArray pcm;
    };

    explicit ChunkRing(std::size_t capacity)
        : capacity_(capacity)
    {
    }

    // Adds the newest chunk, dropping the oldest beyond the capacity.
    void append(QByteArray pcm, double captured_at)
    {
        chunks_.push_back(Chunk{end_seq_++, captured_at, std::move(pcm)});
        while (chunks_.size() > capacity_)
            chunks_.pop_front();
    }

    // The oldest chunk held; equal to end_seq() when empty.
    long long begin_seq() const { return end_seq_ - static_cast<long long>(chunks_.size()); }
    // One past the newest chunk.
    long long end_seq() const { return end_seq_; }
    // The chunk numbered `seq`, which must lie in [begin_seq(), end_seq()).
    const Chunk& at(long long seq) const { return chunks_[static_cast<std::size_t>(seq - begin_seq())]; }

private:
    std::size_t capacity_;
    std::deque<Chunk> chunks_;
    long long end_seq_ = 0;
};
