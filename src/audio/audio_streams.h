#pragma once

#include "audio/portaudio_session.h"

#include <portaudio.h>
#include <tl/expected.hpp>

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// Stops and closes a PortAudio stream, ignoring errors.
struct PaStreamCloser {
    void operator()(PaStream* stream) const;
};
using PaStreamPtr = std::unique_ptr<PaStream, PaStreamCloser>;

// A blocking capture stream in the capture format on one input device,
// together with the library instance it needs. Used by one thread at a time;
// it must not be destroyed while another thread is inside read_chunk().
class InputStream {
public:
    // `on_rescan`: whether the stream's library instance is one that lets go
    // when a fresh device list is wanted (its owner then closes the stream).
    static tl::expected<InputStream, QString> open(
        int device_index, PortAudioSession::OnRescan on_rescan = PortAudioSession::OnRescan::hold);

    // Reads CHUNK_SIZE frames; an input overflow is not an error. Blocks
    // until the frames have arrived (the first read after opening may wait
    // a second or two while a sound server starts the stream).
    tl::expected<QByteArray, QString> read_chunk();

private:
    InputStream(PortAudioSession session, PaStreamPtr stream);

    PortAudioSession session_; // destroyed after the stream
    PaStreamPtr stream_;
};

// A blocking 16-bit mono playback stream at one rate, on a device or on the
// system's default output. Same threading rules as InputStream.
class OutputStream {
public:
    static tl::expected<OutputStream, QString> open(std::optional<int> device_index, int rate);

    int rate() const { return rate_; }
    // Blocks until the device has taken the samples.
    tl::expected<void, QString> write(const QByteArray& pcm);
    // Blocks until what was written has been heard: closing a stream drops
    // what the device still holds.
    tl::expected<void, QString> play_out();
    // Drops what the device still holds (up to the output latency) instead
    // of letting it play out when the stream closes.
    void discard();

private:
    OutputStream(PortAudioSession session, PaStreamPtr stream, int rate);

    PortAudioSession session_;
    PaStreamPtr stream_;
    int rate_;
};
