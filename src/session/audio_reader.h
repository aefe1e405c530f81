#pragma once

#include <tl/expected.hpp>

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

// The blocking side of one connection's audio: a worker thread that opens
// the input stream on the run's device and then reads one chunk each time it
// is asked to. Results are handed to callbacks on the worker thread, which
// must post them to the session loop. The stream lives and dies on the worker.
class AudioReader {
public:
    using OpenResult = std::function<void(std::optional<QString> error)>;
    using ChunkResult = std::function<void(tl::expected<QByteArray, QString> chunk)>;

    AudioReader(int device_index, OpenResult on_open, ChunkResult on_chunk);
    // Asks the worker to stop and waits for it: at most one read (64 ms), or
    // the opening of the stream.
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    // Session thread: read the next chunk.
    void request_read();
    // Any thread: end after the read in progress.
    void request_stop() { worker_.request_stop(); }
    bool done() const { return done_.load(); }

private:
    void run(std::stop_token stop, int device_index);

    OpenResult on_open_;
    ChunkResult on_chunk_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    bool want_read_ = false;
    std::atomic<bool> done_{false};
    std::jthread worker_; // last: starts after the fields above exist
};
