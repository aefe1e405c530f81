#pragma once

#include "audio/find_device.h"
#include "base/threads/abandonable_worker.h"
#include "captions/censor_builds.h"
#include "session/session_environment.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <optional>
#include <vector>

class AudioPlayback;
class CaptionPipeline;
class OverlayServer;
class Config;
class ProPresenterLink;
class SessionController;
struct RunFlags;

// Starts, stops and restarts live runs, and forms the texts the status line
// shows about them. Knows no widget: it tells the window through its signals.
// The input device is looked up off the UI thread (listing devices blocks
// while the audio library probes its host interfaces). UI thread only.
class RunController : public QObject {
    Q_OBJECT
public:
    // What a run uses; every part must outlive the controller.
    struct Parts {
        Config& config;
        RunFlags& run_flags;
        CaptionPipeline& captions;
        ProPresenterLink& propresenter;
        AudioPlayback& audio_playback;
        SessionController& session;
        std::atomic<bool>& session_ready;
        std::atomic<bool>& audio_out_enabled;
        // The pipelines of a run's further languages, in order; a run
        // translates into at most this many besides the primary.
        std::vector<CaptionPipeline*> extra_captions = {};
    };

    explicit RunController(Parts parts, QObject* parent = nullptr);
    ~RunController() override;

    // Starts the run at once with these choices. `device_name`, when known,
    // is named in the running status: the operator sees which input is used.
    void start_translation(int device_index, const QString& source_language, const QString& target_language,
        const QString& device_name = {});
    void stop_translation();
    // ▶ Start: when no run is active, looks up the input device and starts a
    // run with the saved languages, or says that there is no input device.
    void quick_start();
    // Stop, then a new run at once with the recorded device.
    void restart_run(const QString& target_language);
    // Whether a device lookup for a start is under way.
    bool starting() const { return lookup_pending_; }

    // The recorded input device of the last run; absent before the first.
    std::optional<int> current_device;
    // "Saved microphone 'X' not found — using 'Y'" when the last ▶ Start
    // used another input than the saved one; absent otherwise. The saved
    // choice stays as it was.
    std::optional<QString> device_note;
    QString current_device_name; // empty when not known
    // The running status without its key hints, and with them.
    std::optional<QString> _status_base;
    std::optional<QString> _running_status;

signals:
    // Any status the run sets on the UI thread (starting, stopped, no input).
    void status_changed(const QString& status);
    void running_changed(bool running);
    // A run is starting: the caption area is emptied.
    void run_starting();
    // ▶ Start used another input device than the saved one (see device_note).
    void device_substituted(const QString& note);
    // A run starts into these languages, the primary first; `note` says what
    // of the saved extra languages was ignored (empty when nothing was).
    void run_languages(const QStringList& languages, const QString& note);

private:
    // Looks up the input device off the UI thread, then `then` on this one.
    void look_up_device(std::function<void(const InputChoice&)> then);

    Parts parts_;
    CensorBuilds censor_builds_;
    AbandonableWorker device_lookup_;
    bool lookup_pending_ = false;
};

// How a run's primary language reports: to its captions, to the phones
// listening to it and, while "Speak" is on, to the speaker. The referenced
// objects must outlive every run.
SessionCallbacks run_callbacks(CaptionPipeline& captions, OverlayServer& phones,
    AudioPlayback& audio_playback, const RunFlags& run_flags, const std::atomic<bool>& audio_out_enabled);
// How a further language of a run (lane > 0) reports: to its captions and
// to the phones listening to it; the speaker plays the primary's alone.
SessionCallbacks language_callbacks(CaptionPipeline& captions, OverlayServer& phones, int index);
