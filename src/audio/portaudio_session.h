#pragma once

#include <portaudio.h>

#include <QString>

#include <chrono>

// Owns one Pa_Initialize/Pa_Terminate pair. Move-only; ok() tells whether
// the library came up. PortAudio counts initialisations, so several owners on
// several threads may coexist; the pairs are serialised process-wide because
// the library's own count is not thread-safe. Any thread.
//
// The library reads the system's devices only when its count goes from 0 to
// 1. A device list that must be fresh (devices plugged in or out since) asks
// for a rescan: owners that can let go (the idle meter) see rescan_wanted()
// and release their instance, and the list waits for that.
class PortAudioSession {
public:
    // Whether this owner lets go of its instance when a rescan is wanted.
    enum class OnRescan { hold, release };

    explicit PortAudioSession(OnRescan on_rescan = OnRescan::hold);
    ~PortAudioSession();
    PortAudioSession(PortAudioSession&& other) noexcept;
    PortAudioSession& operator=(PortAudioSession&& other) noexcept;
    PortAudioSession(const PortAudioSession&) = delete;
    PortAudioSession& operator=(const PortAudioSession&) = delete;

    // An instance that has read the devices anew: waits up to `wait` for the
    // releasing owners to let go. When an owner that holds (a run's capture
    // or playback) keeps the library up, it comes at once and lists what the
    // library read when that owner started.
    static PortAudioSession fresh(std::chrono::milliseconds wait);
    // Whether a fresh instance is waiting for releasing owners. Any thread.
    static bool rescan_wanted();

    bool ok() const { return error_ == paNoError; }
    PaError error() const { return error_; }
    QString error_text() const;

private:
    struct Fresh { };
    PortAudioSession(Fresh, std::chrono::milliseconds wait);
    void release();

    PaError error_ = paNotInitialized;
    bool owns_ = false;
    OnRescan on_rescan_ = OnRescan::hold;
};
