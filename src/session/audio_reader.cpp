/*
 * Captures audio on a worker thread, one chunk per request. The worker opens the stream, reports
 * the outcome, then sleeps until request_read() sets the flag in Requests; a failed open or read
 * ends it. Requests is held by shared_ptr, so a worker that outlasts its owner still has a valid
 * mutex and flag.
 */
#include "session/audio_reader.h"

#include "audio/audio_streams.h"
#include "base/threads/thread_name.h"

#include <condition_variable>
#include <mutex>

struct AudioReader::Requests {
    std::mutex mutex;
    std::condition_variable_any wake; // the worker waits for a read request or the stop
    // A flag and not a count: two requests made before the worker wakes give one read.
    bool want_read = false; // guarded by mutex
};

namespace {

void run(std::stop_token stop, AbandonableWorker::Loan& loan, AudioReader::Requests& requests,
    int device_index, const AudioReader::OpenResult& on_open, const AudioReader::ChunkResult& on_chunk)
{
    name_this_thread("capture");
    auto stream = InputStream::open(device_index);
    loan.with_lent([&] { on_open(stream ? std::nullopt : std::optional<QString>(stream.error())); });
    while (stream) {
        {
            std::unique_lock lock(requests.mutex);
            // Waiting with the stop token lets a stop wake the worker without a notify. The stop
            // is checked before the flag is used, so a request still pending is not served after
            // it.
            requests.wake.wait(lock, stop, [&] { return requests.want_read; });
            if (stop.stop_requested())
                break;
            // Cleared before the read, so a request that comes during it is kept for the next
            // round.
            requests.want_read = false;
        }
        auto chunk = stream->read_chunk();
        // Noted now because the chunk is moved away below.
        const bool failed = !chunk;
        loan.with_lent([&] { on_chunk(std::move(chunk)); });
        if (failed)
            break;
    }
    // The stream closes here, on this thread.
}

} // namespace

AudioReader::AudioReader(int device_index, OpenResult on_open, ChunkResult on_chunk)
    : requests_(std::make_shared<Requests>())
    , worker_([requests = requests_, device_index, on_open = std::move(on_open),
                  on_chunk = std::move(on_chunk)](std::stop_token stop, AbandonableWorker::Loan& loan) {
        run(std::move(stop), loan, *requests, device_index, on_open, on_chunk);
    })
{
}

AudioReader::~AudioReader() = default; // the worker's own bounded wait

void AudioReader::request_read()
{
    {
        std::lock_guard lock(requests_->mutex);
        requests_->want_read = true;
    }
    requests_->wake.notify_one();
}

void AudioReader::request_stop()
{
    worker_.request_stop();
    // The callbacks hold the runner's pointers.
    worker_.revoke();
}

bool AudioReader::done() const
{
    return worker_.done();
}
