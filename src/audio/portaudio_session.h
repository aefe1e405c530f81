#pragma once

#include <portaudio.h>

#include <QString>

// Owns one Pa_Initialize/Pa_Terminate pair. Move-only; ok() tells whether
// the library came up. PortAudio counts initialisations, so several owners on
// several threads may coexist; the pairs are serialised process-wide because
// the library's own count is not thread-safe. Any thread.
class PortAudioSession {
public:
    PortAudioSession();
    ~PortAudioSession();
    PortAudioSession(PortAudioSession&& other) noexcept;
    PortAudioSession& operator=(PortAudioSession&& other) noexcept;
    PortAudioSession(const PortAudioSession&) = delete;
    PortAudioSession& operator=(const PortAudioSession&) = delete;

    bool ok() const { return error_ == paNoError; }
    PaError error() const { return error_; }
    QString error_text() const;

private:
    void release();

    PaError error_ = paNotInitialized;
    bool owns_ = false;
};
