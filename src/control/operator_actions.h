#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <vector>

class AudioPlayback;
class CaptionPipeline;
class Config;
class ProPresenterLink;
class RunController;
class SettingsWriter;
class StatusLine;
class TranscriptWriter;
struct RunFlags;

// What the operator does during an event, whoever asks: the main window's
// controls and show control call the same actions, so the statuses and the
// settings written are the same. Knows no widget: it tells the window
// through its signals. UI thread only.
class OperatorActions : public QObject {
    Q_OBJECT
public:
    static constexpr int GAIN_SAVE_DELAY_MS = 600;

    // Every part must outlive the actions.
    struct Parts {
        Config& config;
        SettingsWriter& settings;
        const RunFlags& run_flags;
        std::atomic<bool>& muted;
        std::atomic<double>& mic_gain;
        const std::atomic<bool>& session_ready;
        RunController& runs;
        // Every language's captions, the primary first.
        std::vector<CaptionPipeline*> captions;
        AudioPlayback& playback;
        // The ProPresenter links, emptied by Clear.
        std::vector<ProPresenterLink*> propresenter;
        StatusLine& status;
        TranscriptWriter& transcripts;
    };

    explicit OperatorActions(Parts parts, QObject* parent = nullptr);
    // Saves a gain still waiting for its delay.
    ~OperatorActions() override;

    void toggle_mute();
    bool muted() const;
    // Clear/Show: hides every language's captions on every output, or shows
    // them again.
    void toggle_captions();
    bool captions_hidden() const;
    // "Translate to": saved, and a running run restarts into it.
    void choose_language(const QString& language);
    // The same; `saved` hears on the writing thread whether the choice got
    // into the settings file.
    void choose_language_then(const QString& language, std::function<void(bool saved)> saved);
    // Who speaks: named in the transcripts from the next caption on (cleaned
    // to one short line; "" for nobody). Kept until the application closes.
    void set_speaker(const QString& name);
    QString speaker() const { return speaker_; }
    // 🔊 Speak: saved, and a running run restarts with it.
    void set_speak(bool speak);
    // The input gain: used at once, saved once it has rested a moment.
    void set_gain(double gain);
    // Saves a gain that is waiting for its delay now.
    void flush_gain_save();

    // The current run is live: the running status, unless a newer Stop came.
    void show_ready();
    // After an unmute, a Show or a closed caption screen: the running status
    // while a live run is ready, the ready status without a run; a run still
    // connecting keeps its status.
    void restore_status();

signals:
    void muted_changed(bool muted);
    void captions_hidden_changed(bool hidden);
    // The language was chosen elsewhere than the window's menu (show control).
    void language_changed(const QString& language);
    void gain_changed(double gain);
    void speaker_changed(const QString& name);

private:
    Parts parts_;
    QTimer gain_save_timer_;
    QString speaker_;
};
