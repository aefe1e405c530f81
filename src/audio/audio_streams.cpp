/*
 * Opens blocking capture and playback streams on PortAudio and moves 16-bit mono samples through
 * them. Each open() first starts a library session, then checks the device, opens and starts the
 * stream, and only then hands both to the returned object, so a failure at any step undoes the
 * earlier ones and comes back as text. Reading and writing tolerate overflow and underflow; other
 * errors are logged and returned. play_out() is built on write(), pushing silence behind the
 * speech.
 */
#include "audio/audio_streams.h"

#include "audio/audio_log.h"
#include "audio/capture_format.h"
#include "audio/quiet_stderr.h"

#include <algorithm>

namespace {
// The translated voice trails the speaker by seconds anyway; a deep buffer
// in large periods lets the sound server wake the player a few times a
// second instead of every few milliseconds.
constexpr double OUTPUT_LATENCY_S = 0.2;
// Room for a few chunks: a reader held up for a moment loses nothing, and
// the sound server hands over whole chunks.
constexpr double INPUT_LATENCY_S = 0.25;
// At 24000 Hz this makes periods of 2400 frames, 100 ms each, so the 0.2 s latency spans two of
// them.
constexpr int OUTPUT_PERIODS_PER_SECOND = 10;

QString pa_error(PaError error)
{
    return QString::fromUtf8(Pa_GetErrorText(error));
}

// Logs a stream that did not open and passes its error on.
tl::unexpected<QString> open_failed(const char* direction, int device, const QString& error)
{
    qCDebug(audio_log) << direction << "device" << device << "did not open:" << error;
    return tl::unexpected(error);
}
} // namespace

void PaStreamCloser::operator()(PaStream* stream) const
{
    // unique_ptr skips its deleter for a null pointer; this covers direct calls.
    if (stream == nullptr)
        return;
    // The result is ignored because the stream may not be running: its start may have failed, or
    // discard() may have stopped it already. It has to be closed either way.
    Pa_StopStream(stream);
    Pa_CloseStream(stream);
}

InputStream::InputStream(PortAudioSession session, PaStreamPtr stream)
    : session_(std::move(session))
    , stream_(std::move(stream))
{
}

tl::expected<InputStream, QString> InputStream::open(int device_index, PortAudioSession::OnRescan on_rescan)
{
    // Must come before any other library call, and being declared first it is released last on
    // every early return below.
    PortAudioSession session(on_rescan);
    if (!session.ok())
        return open_failed("input", device_index, session.error_text());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device_index);
    // The info is null for an index out of range, for instance one saved before a device went
    // away.
    if (info == nullptr || info->maxInputChannels < CHANNELS)
        return open_failed("input", device_index, QStringLiteral("Invalid device"));
    PaStreamParameters params{};
    params.device = device_index;
    params.channelCount = CHANNELS;
    params.sampleFormat = FORMAT;
    // The device's own default only counts when it is larger: 0.04 s becomes 0.25 s, 0.5 s stays.
    params.suggestedLatency = std::max(info->defaultHighInputLatency, INPUT_LATENCY_S);
    PaStream* raw = nullptr;
    {
        QuietStderr quiet;
        // No output parameters and no callback: this makes the stream capture only and read with
        // blocking calls.
        const PaError error
            = Pa_OpenStream(&raw, &params, nullptr, SAMPLE_RATE, CHUNK_SIZE, paClipOff, nullptr, nullptr);
        if (error != paNoError)
            return open_failed("input", device_index, pa_error(error));
    }
    // Owned from here on, so a failed start closes the stream, and does so before the session ends
    // the library.
    PaStreamPtr stream(raw);
    if (const PaError error = Pa_StartStream(raw); error != paNoError)
        return open_failed("input", device_index, pa_error(error));
    qCDebug(audio_log) << "input device" << device_index << QString::fromUtf8(info->name) << "opened at"
                       << SAMPLE_RATE << "Hz";
    return InputStream(std::move(session), std::move(stream));
}

tl::expected<QByteArray, QString> InputStream::read_chunk()
{
    QByteArray chunk(CHUNK_BYTES, Qt::Uninitialized);
    const PaError error = Pa_ReadStream(stream_.get(), chunk.data(), CHUNK_SIZE);
    // An overflow means samples were lost before this read; the chunk itself is still filled, so
    // it is passed on.
    if (error != paNoError && error != paInputOverflowed) {
        qCDebug(audio_log) << "input lost:" << pa_error(error);
        return tl::unexpected(pa_error(error));
    }
    return chunk;
}

OutputStream::OutputStream(PortAudioSession session, PaStreamPtr stream, int rate)
    : session_(std::move(session))
    , stream_(std::move(stream))
    , rate_(rate)
{
}

tl::expected<OutputStream, QString> OutputStream::open(std::optional<int> device_index, int rate)
{
    PortAudioSession session;
    if (!session.ok())
        return open_failed("output", device_index.value_or(paNoDevice), session.error_text());
    const PaDeviceIndex device = device_index ? *device_index : Pa_GetDefaultOutputDevice();
    // Without a default output the device is paNoDevice, which then fails the same check as an
    // unknown index.
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    if (info == nullptr || info->maxOutputChannels < 1)
        return open_failed("output", device, QStringLiteral("Invalid device"));
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = 1;
    params.sampleFormat = paInt16;
    params.suggestedLatency = std::max(info->defaultHighOutputLatency, OUTPUT_LATENCY_S);
    PaStream* raw = nullptr;
    {
        QuietStderr quiet;
        // One period in frames: a rate of 44100 gives 4410.
        const auto frames = static_cast<unsigned long>(rate / OUTPUT_PERIODS_PER_SECOND);
        const PaError error
            = Pa_OpenStream(&raw, nullptr, &params, rate, frames, paClipOff, nullptr, nullptr);
        if (error != paNoError)
            return open_failed("output", device, pa_error(error));
    }
    PaStreamPtr stream(raw);
    if (const PaError error = Pa_StartStream(raw); error != paNoError)
        return open_failed("output", device, pa_error(error));
    qCDebug(audio_log) << "output device" << device << QString::fromUtf8(info->name) << "opened at" << rate
                       << "Hz";
    return OutputStream(std::move(session), std::move(stream), rate);
}

tl::expected<void, QString> OutputStream::write(const QByteArray& pcm)
{
    // One mono frame is two bytes, so 4800 bytes are 2400 frames; an odd last byte is left out.
    const auto frames = static_cast<unsigned long>(pcm.size() / 2);
    if (frames == 0)
        return {};
    const PaError error = Pa_WriteStream(stream_.get(), pcm.constData(), frames);
    // An underflow reports a gap before these samples, which the device has taken all the same.
    if (error != paNoError && error != paOutputUnderflowed) {
        qCDebug(audio_log) << "playback failed:" << pa_error(error);
        return tl::unexpected(pa_error(error));
    }
    return {};
}

tl::expected<void, QString> OutputStream::play_out()
{
    // Silence as long as the device's buffer pushes the last samples out.
    const PaStreamInfo* info = Pa_GetStreamInfo(stream_.get());
    // The latency the stream really got may differ from the one suggested at opening, so the
    // constant is only the fallback.
    const double seconds = info != nullptr ? info->outputLatency : OUTPUT_LATENCY_S;
    // 0.2 s at 24000 Hz gives 4801 frames, or 9602 bytes. The extra frame makes up for the
    // truncation and keeps write() from returning early on an empty buffer.
    const auto frames = static_cast<qsizetype>(seconds * rate_) + 1;
    return write(QByteArray(frames * 2, '\0'));
}

void OutputStream::discard()
{
    // Unlike a normal stop, an abort does not wait for pending buffers. The stream is stopped
    // afterwards, and nothing here starts it again.
    Pa_AbortStream(stream_.get());
}
