/*
 * Drives the PulseAudio command-line tools and measures what was played. Short commands go through
 * run(), which blocks until they end, while playing into the mic and recording the speaker use
 * processes that stay alive beside the test. A SpeakerRecorder must exist before the sound is
 * played; finish() then ends the recording and returns samples that tone_amplitudes can search for
 * a frequency. Changes in the daemon's state are awaited by polling with wait_until.
 */
#include "pulse_rig.h"

#include <QFile>
#include <QThread>

#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

namespace rig {

bool available()
{
    // The variable is tested first, so outside the rig no process is started.
    return qEnvironmentVariableIsSet("DZ_RIG_DIR") && run(QStringLiteral("pactl"), {QStringLiteral("info")});
}

bool run(const QString& program, const QStringList& args, int timeout_ms)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, args);
    // Also false when the program could not be started, in which case the kill has nothing to do.
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it is tried at least once, and once more after
    // a sleep that passes the deadline.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

namespace {
// Asks as available() does but drops the error output, because failures are expected while polling
// a daemon that is starting or stopping.
bool pulse_up()
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return process.waitForFinished(5000) && process.exitCode() == 0;
}
} // namespace

bool kill_pulse()
{
    // The result is ignored: what counts is that the daemon stops answering, which also holds if
    // none was running.
    run(QStringLiteral("pulseaudio"), {QStringLiteral("--kill")});
    return wait_until([] { return !pulse_up(); }, std::chrono::seconds(10));
}

bool start_pulse()
{
    // With -n the default startup script is not read, so just the modules named here are loaded.
    // The command returns once the daemon is in the background, and the negative idle time keeps
    // it running without clients.
    const bool started = run(QStringLiteral("pulseaudio"),
        {QStringLiteral("--daemonize=yes"), QStringLiteral("--exit-idle-time=-1"),
            QStringLiteral("--disallow-exit"), QStringLiteral("-n"),
            QStringLiteral("--load=module-native-protocol-unix"),
            QStringLiteral("--load=module-null-sink sink_name=mic"),
            QStringLiteral("--load=module-null-sink sink_name=speaker"),
            QStringLiteral("--load=module-always-sink")});
    // The defaults below can be set only once the daemon answers.
    if (!started || !wait_until(pulse_up, std::chrono::seconds(10)))
        return false;
    return run(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("mic.monitor")})
        && run(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), QStringLiteral("speaker")});
}

bool speech_wav(const QString& path, const QString& text)
{
    return run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), path, text});
}

bool tone_wav(const QString& path, double seconds)
{
    // For sox the order matters: format options stand before the output path they apply to,
    // effects after it. The leading -n means there is no input file.
    return run(QStringLiteral("sox"),
        {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
            QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("synth"),
            QString::number(seconds), QStringLiteral("sine"), QStringLiteral("440"), QStringLiteral("vol"),
            QStringLiteral("0.5")});
}

std::unique_ptr<QProcess> play_into_mic(const QString& wav)
{
    // The caller must keep the returned object while the sound plays, since destroying a QProcess
    // kills its running program.
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("mic"), wav});
    process->waitForStarted();
    return process;
}

SpeakerRecorder::SpeakerRecorder(const QString& path)
    : path_(path)
{
    process_.setStandardOutputFile(path_);
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(QStringLiteral("parec"),
        {QStringLiteral("-d"), QStringLiteral("speaker.monitor"), QStringLiteral("--format=s16le"),
            QStringLiteral("--rate=24000"), QStringLiteral("--channels=1"),
            QStringLiteral("--latency-msec=20")});
    started_ = process_.waitForStarted();
    // Give the recording stream a moment to connect before anything plays,
    // and wake the speaker with a moment of silence: the first stream on a
    // sound server that has just (re)started loses its first tenths of a
    // second, which is the rig's, not the player's.
    QThread::msleep(300);
    // 9600 bytes are 4800 samples, or 0.2 s at 24 kHz. run() waits for pacat to end, so the
    // constructor returns after the silence was sent.
    run(QStringLiteral("sh"),
        {QStringLiteral("-c"),
            QStringLiteral(
                "head -c 9600 /dev/zero | pacat -d speaker --format=s16le --rate=24000 --channels=1")});
}

SpeakerRecorder::~SpeakerRecorder()
{
    // Reached with a live process when a test ends before calling finish().
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished();
    }
}

std::vector<std::int16_t> SpeakerRecorder::finish()
{
    // The recorder is asked to end, and killed only if it has not after 5 s. It must be gone
    // before the file is read, or the end of the recording could be missing.
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished();
    }
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // Half a sample at the end, from a write cut short, is dropped.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(bytes.size() / 2));
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

std::vector<double> tone_amplitudes(
    const std::vector<std::int16_t>& samples, double frequency, int rate, int window)
{
    std::vector<double> amplitudes;
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
    // Windows do not overlap and an incomplete last one is left out: 1000 samples with a window of
    // 480 give two results.
    for (std::size_t start = 0; start + static_cast<std::size_t>(window) <= samples.size();
         start += static_cast<std::size_t>(window)) {
        // The filter state starts afresh so that no window carries sound over from the one before.
        double s1 = 0.0;
        double s2 = 0.0;
        for (int i = 0; i < window; ++i) {
            const double s0 = samples[start + static_cast<std::size_t>(i)] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        // Rounding can push the power slightly below zero, where the root would be NaN. A sine of
        // amplitude A sums to about A * window / 2, so the factor 2 / window restores A: 8000 over
        // 480 samples gives 1920000 and then 8000 again.
        amplitudes.push_back(2.0 * std::sqrt(std::max(0.0, power)) / window);
    }
    return amplitudes;
}

} // namespace rig
