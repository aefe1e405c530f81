#include "session/audio_reader.h"

#include "audio/audio_streams.h"

AudioReader::AudioReader(int device_index, OpenResult on_open, ChunkResult on_chunk)
    : on_open_(std::move(on_open))
    , on_chunk_(std::move(on_chunk))
    , worker_([this, device_index](std::stop_token stop) { run(std::move(stop), device_index); })
{
}

AudioReader::~AudioReader()
{
    worker_.request_stop();
    if (worker_.joinable())
        worker_.join();
}

void AudioReader::request_read()
{
    {
        std::lock_guard lock(mutex_);
        want_read_ = true;
    }
    wake_.notify_one();
}

void AudioReader::run(std::stop_token stop, int device_index)
{
    auto stream = InputStream::open(device_index);
    if (!stream) {
        on_open_(stream.error());
        done_ = true;
        return;
    }
    on_open_(std::nullopt);
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [this] { return want_read_; }))
                break;
            want_read_ = false;
        }
        auto chunk = stream->read_chunk();
        const bool failed = !chunk;
        on_chunk_(std::move(chunk));
        if (failed)
            break;
    }
    done_ = true;
}
