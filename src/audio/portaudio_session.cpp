#include "audio/portaudio_session.h"

#include "audio/audio_log.h"
#include "audio/quiet_stderr.h"

#include <mutex>

namespace {
// PortAudio keeps its initialisation count in a plain int and builds or tears
// down its host interfaces inside these calls: they must not run on two
// threads at once (the idle meter, a run's connection, playback and the
// settings dialog each hold their own instance).
std::mutex& init_mutex()
{
    static std::mutex mutex;
    return mutex;
}
} // namespace

PortAudioSession::PortAudioSession()
{
    // Probing ALSA and JACK prints noise that is no concern of the operator.
    {
        std::lock_guard lock(init_mutex());
        QuietStderr quiet;
        error_ = Pa_Initialize();
    }
    owns_ = error_ == paNoError;
    if (!owns_)
        qCDebug(audio_log) << "the audio library did not start:" << error_text();
}

PortAudioSession::~PortAudioSession()
{
    release();
}

void PortAudioSession::release()
{
    if (!owns_)
        return;
    std::lock_guard lock(init_mutex());
    Pa_Terminate();
    owns_ = false;
}

PortAudioSession::PortAudioSession(PortAudioSession&& other) noexcept
    : error_(other.error_)
    , owns_(other.owns_)
{
    other.owns_ = false;
    other.error_ = paNotInitialized;
}

PortAudioSession& PortAudioSession::operator=(PortAudioSession&& other) noexcept
{
    if (this != &other) {
        release();
        error_ = other.error_;
        owns_ = other.owns_;
        other.owns_ = false;
        other.error_ = paNotInitialized;
    }
    return *this;
}

QString PortAudioSession::error_text() const
{
    return QString::fromUtf8(Pa_GetErrorText(error_));
}
