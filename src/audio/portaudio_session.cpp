#include "audio/portaudio_session.h"

#include "audio/quiet_stderr.h"

PortAudioSession::PortAudioSession()
{
    // Probing ALSA and JACK prints noise that is no concern of the operator.
    QuietStderr quiet;
    error_ = Pa_Initialize();
    owns_ = error_ == paNoError;
}

PortAudioSession::~PortAudioSession()
{
    if (owns_)
        Pa_Terminate();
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
        if (owns_)
            Pa_Terminate();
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
