#include "audio/portaudio_session.h"

#include "audio/audio_log.h"
#include "audio/quiet_stderr.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {
// PortAudio keeps its initialisation count in a plain int and builds or tears
// down its host interfaces inside these calls: they must not run on two
// threads at once (the idle meter, a run's connection, playback and the
// settings dialog each hold their own instance). The same lock guards the
// count of live instances, so that a fresh listing sees it reach zero.
struct Instances {
    std::mutex mutex;
    std::condition_variable released;
    int live = 0; // guarded by mutex
    int releasing = 0; // of them, owned with OnRescan::release; guarded by mutex
    std::atomic<int> rescans_wanted{0};
};

Instances& instances()
{
    static Instances shared;
    return shared;
}

// Under the lock: starts the library, quietly (probing ALSA and JACK prints
// noise that is no concern of the operator).
PaError initialise_locked(Instances& all, bool releasing)
{
    QuietStderr quiet;
    const PaError error = Pa_Initialize();
    if (error == paNoError) {
        ++all.live;
        if (releasing)
            ++all.releasing;
    }
    return error;
}
} // namespace

PortAudioSession::PortAudioSession(OnRescan on_rescan)
    : on_rescan_(on_rescan)
{
    Instances& all = instances();
    {
        std::lock_guard lock(all.mutex);
        error_ = initialise_locked(all, on_rescan_ == OnRescan::release);
    }
    owns_ = error_ == paNoError;
    if (!owns_)
        qCDebug(audio_log) << "the audio library did not start:" << error_text();
}

PortAudioSession::PortAudioSession(Fresh, std::chrono::milliseconds wait)
{
    Instances& all = instances();
    ++all.rescans_wanted;
    {
        std::unique_lock lock(all.mutex);
        // Only instances that will let go are worth waiting for.
        const bool released
            = all.released.wait_for(lock, wait, [&all] { return all.live == 0 || all.live > all.releasing; });
        if (!released || all.live > 0)
            qCDebug(audio_log) << "device list read while the library is held:" << all.live << "owners";
        error_ = initialise_locked(all, false);
    }
    --all.rescans_wanted;
    owns_ = error_ == paNoError;
    if (!owns_)
        qCDebug(audio_log) << "the audio library did not start:" << error_text();
}

PortAudioSession PortAudioSession::fresh(std::chrono::milliseconds wait)
{
    return PortAudioSession(Fresh{}, wait);
}

bool PortAudioSession::rescan_wanted()
{
    return instances().rescans_wanted.load() > 0;
}

PortAudioSession::~PortAudioSession()
{
    release();
}

void PortAudioSession::release()
{
    if (!owns_)
        return;
    Instances& all = instances();
    {
        std::lock_guard lock(all.mutex);
        Pa_Terminate();
        --all.live;
        if (on_rescan_ == OnRescan::release)
            --all.releasing;
    }
    all.released.notify_all();
    owns_ = false;
}

PortAudioSession::PortAudioSession(PortAudioSession&& other) noexcept
    : error_(other.error_)
    , owns_(other.owns_)
    , on_rescan_(other.on_rescan_)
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
        on_rescan_ = other.on_rescan_;
        other.owns_ = false;
        other.error_ = paNotInitialized;
    }
    return *this;
}

QString PortAudioSession::error_text() const
{
    return QString::fromUtf8(Pa_GetErrorText(error_));
}
