#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// The PulseAudio side of the test rig (scripts/with-test-env): virtual
// devices "mic" (its monitor is the default source) and "speaker" (the
// default sink). Tests that need it skip when not run inside the rig.
namespace rig {

// True inside scripts/with-test-env.
bool available();

// Runs a program to its end; true on exit status 0.
bool run(const QString& program, const QStringList& args, int timeout_ms = 30000);

// Stops the daemon and waits until it is gone.
bool kill_pulse();
// Starts the daemon exactly as the rig does and sets its defaults.
bool start_pulse();

// Writes spoken English to a WAV file with espeak-ng.
bool speech_wav(const QString& path, const QString& text);
// Writes a 440 Hz sine of `seconds` at 16 kHz to a WAV file with sox.
bool tone_wav(const QString& path, double seconds);

// Plays a WAV file into the virtual mic; the process runs on its own.
std::unique_ptr<QProcess> play_into_mic(const QString& wav);

// Records speaker.monitor as 24 kHz mono s16le while alive.
class SpeakerRecorder {
public:
    explicit SpeakerRecorder(const QString& path);
    ~SpeakerRecorder();
    SpeakerRecorder(const SpeakerRecorder&) = delete;
    SpeakerRecorder& operator=(const SpeakerRecorder&) = delete;

    bool started() const { return started_; }
    // Stops recording and returns the samples.
    std::vector<std::int16_t> finish();

private:
    QString path_;
    QProcess process_;
    bool started_ = false;
};

// Polls `condition` every 10 ms until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Amplitude of the `frequency` component in each window of `window` samples
// (Goertzel), for a recording at `rate` Hz.
std::vector<double> tone_amplitudes(
    const std::vector<std::int16_t>& samples, double frequency, int rate, int window);

} // namespace rig
