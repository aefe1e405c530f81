#include "session/audio_reader.h"

#include "audio/audio_streams.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

struct AudioReader::Shared {
    std::mutex mutex;
    std::condition_variable wake; // the worker waits for a read request or stop
    std::condition_variable finished; // the owner waits for the worker's end
    bool want_read = false;
    bool stop = false;
    bool done = false;
    OpenResult on_open;
    ChunkResult on_chunk;
};

namespace {

void run(const std::shared_ptr<AudioReader::Shared>& s, int device_index);

} // namespace

AudioReader::AudioReader(int device_index, OpenResult on_open, ChunkResult on_chunk)
    : shared_(std::make_shared<Shared>())
{
    shared_->on_open = std::move(on_open);
    shared_->on_chunk = std::move(on_chunk);
    std::thread([s = shared_, device_index] { run(s, device_index); }).detach();
}

AudioReader::~AudioReader()
{
    request_stop();
    std::unique_lock lock(shared_->mutex);
    shared_->finished.wait_for(
        lock, std::chrono::milliseconds(JOIN_WAIT_MS), [this] { return shared_->done; });
}

void AudioReader::request_read()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->want_read = true;
    }
    shared_->wake.notify_one();
}

void AudioReader::request_stop()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
        // Callbacks hold the owner's pointers: drop them here, under the
        // lock the worker takes to call them.
        shared_->on_open = nullptr;
        shared_->on_chunk = nullptr;
    }
    shared_->wake.notify_one();
}

bool AudioReader::done() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->done;
}

namespace {

void finish(const std::shared_ptr<AudioReader::Shared>& s)
{
    {
        std::lock_guard lock(s->mutex);
        s->done = true;
    }
    s->finished.notify_all();
}

void run(const std::shared_ptr<AudioReader::Shared>& s, int device_index)
{
    {
        auto stream = InputStream::open(device_index);
        {
            std::lock_guard lock(s->mutex);
            if (s->on_open)
                s->on_open(stream ? std::nullopt : std::optional<QString>(stream.error()));
        }
        while (stream) {
            {
                std::unique_lock lock(s->mutex);
                s->wake.wait(lock, [&] { return s->want_read || s->stop; });
                if (s->stop)
                    break;
                s->want_read = false;
            }
            auto chunk = stream->read_chunk();
            const bool failed = !chunk;
            {
                std::lock_guard lock(s->mutex);
                if (s->on_chunk)
                    s->on_chunk(std::move(chunk));
            }
            if (failed)
                break;
        }
    } // the stream closes here, on this thread
    finish(s);
}

} // namespace
