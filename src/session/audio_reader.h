#pragma once

#include "base/threads/abandonable_worker.h"

#include <tl/expected.hpp>

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The blocking side of one connection's audio: a worker thread that opens
// the input stream on the run's device and then reads one chunk each time it
// is asked to. Results are handed to callbacks on the worker thread, which
// must post them to the session loop. The stream lives and dies on the worker.
class AudioReader {
public:
    using OpenResult = std::function<void(std::optional<QString> error)>;
    using ChunkResult = std::function<void(tl::expected<QByteArray, QString> chunk)>;

    AudioReader(int device_index, OpenResult on_open, ChunkResult on_chunk);
    // Session thread. No callback runs once this returns. Waits up to
    // THREAD_EXIT_WAIT for the worker (one read normally takes 64 ms); a
    // device that blocks longer (an idle virtual source can) is left to
    // finish its read on its own and then closes the stream itself, so
    // quitting is never held up.
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    // Session thread: read the next chunk.
    void request_read();
    // Session thread: no further reads or callbacks.
    void request_stop();
    // Any thread: the worker has closed the stream and ended.
    bool done() const;

    struct Requests; // between the owner and its worker

private:
    std::shared_ptr<Requests> requests_;
    AbandonableWorker worker_; // lent: the callbacks
};
