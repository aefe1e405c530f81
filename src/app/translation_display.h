#pragma once

#include "audio/audio_devices.h"
#include "audio/audio_playback.h"
#include "base/run_flags.h"
#include "base/threads/abandonable_worker.h"
#include "base/ui_message.h"
#include "captions/caption_pipeline.h"
#include "captions/queued_caption_sink.h"
#include "control/run_controller.h"
#include "outputs/cloud_relay.h"
#include "outputs/overlay_server.h"
#include "outputs/propresenter_link.h"
#include "outputs/transcript_writer.h"
#include "secrets/keychain_thread.h"
#include "secrets/secret_store.h"
#include "session/session_controller.h"
#include "session/target_languages.h"
#include "settings/config.h"
#include "settings/settings_file.h"
#include "settings/settings_writer.h"
#include "ui/status.h"

#include <QImage>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class CaptionScreen;
class GlossaryFile;
class ShowControl;
class IdleMeter;
class MainWindow;
class UiTiming;
namespace dialogs {
class UpdatePrompt;
}

// The composition root: builds the services in order, wires the main
// window's requests to them and drains the UI message queue. Lives on the UI
// thread; every method runs there unless its comment says otherwise.
class TranslationDisplay : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString settings_path = SettingsFile::default_path();
        QString resource_dir; // where assets/ is looked up; the program's folder when empty
        bool check_for_update = true; // off in tests, which must not reach outside hosts
        QString glossary_path; // the file in the home directory when empty
    };

    TranslationDisplay();
    explicit TranslationDisplay(Options options);
    ~TranslationDisplay() override;

    // Shows the main window and runs the event loop until quit().
    int run();
    void quit();
    void toggle_fullscreen();
    void toggle_overlay();

    // Status line: status_var is the full text with its indicator;
    // status_text_var what the line shows (the status, marked muted during a
    // muted run, then the standing notes).
    void set_status(const QString& text);
    const QString& status_var() const { return status_var_; }
    const QString& status_text_var() const { return status_text_var_; }
    // The status dot's colour (a product colour).
    const QString& status_colour() const { return status_colour_; }
    // The languages of the current or last run, the primary first.
    const QStringList& run_languages() const { return run_languages_; }
    // A standing note beside the status under `key` (ui_message::NOTE_*),
    // e.g. "🟡 Saved microphone 'X' not found — using 'Y'"; an empty text
    // clears it. Worker threads post a ui_message::Note instead.
    void set_note(const QString& key, const QString& text);

    // One drain of the UI message queue, in the order of posting.
    void drain_queue();

    // Runs.
    void start_translation(int device_index, const QString& source_language, const QString& target_language);
    void stop_translation();

    // Main bar handlers.
    void quick_start();
    void _quick_lang_changed(const QString& language);
    void _quick_speak_changed(bool speak);
    void toggle_mute();
    // The Clear/Show toggle.
    void clear_output();
    void _gain_changed(const QString& value);

    void start_obs_server();
    void restart_obs_server();
    void toggle_caption_screen();

    // Settings and auxiliary windows. The device lists are read off the UI
    // thread first; the dialog opens when they are in.
    void show_settings();
    // Applies a settings dialog result: stops the run, copies the result into
    // the settings, reconfigures the outputs and starts a run.
    // `input_name` names the chosen microphone for the running status; empty:
    // the saved one.
    void apply_settings_result(const Json& result, const QString& input_name = {});
    // The audience page's addresses and QR code.
    void show_audience_page();
    void show_help();
    void open_online_guide();
    void _show_ai_notice();
    void _check_for_update();

    MainWindow* root() const { return root_.get(); }
    CaptionScreen* caption_screen() const { return caption_screen_.get(); }

    Config config;
    SettingsFile settings_file;
    // Key saves, written off the UI thread in order.
    SettingsWriter settings_writer{settings_file};
    UiQueue text_queue;
    // Every keychain call runs here (the keychain backend hangs when called
    // from several threads in turn).
    KeychainThread keychain_thread;
    // Before the pipelines, whose sinks it holds: destroyed after them.
    TranscriptWriter transcripts{text_queue, MAX_TARGET_LANGUAGES};
    // Show control (HTTP and OSC); before the pipelines, whose sinks it holds.
    std::unique_ptr<ShowControl> show_control;
    CaptionPipeline captions{text_queue, config}; // of the primary language
    // Of a run's further languages, in order.
    std::vector<std::unique_ptr<CaptionPipeline>> extra_captions;
    ProPresenterLink propresenter{text_queue};
    // The stage message's own link, on only while it shows another language
    // than the audience Message.
    ProPresenterLink propresenter_stage{text_queue};
    OverlayServer overlay_server;
    CloudRelay cloud_relay;

    // Shared with worker threads.
    RunFlags run_flags; // is_running and run_gen
    std::atomic<bool> muted{false};
    std::atomic<double> mic_gain{1.0};
    std::atomic<double> audio_level{0.0};
    std::atomic<bool> audio_clipped{false}; // a run's chunk clipped after the gain
    std::atomic<bool> _session_ready{false};
    std::atomic<bool> audio_out_enabled{false};
    RunUsage run_usage; // tokens per language, shown on the status line's tooltip

    // Declared after the fields it reads, so it is destroyed before them.
    AudioPlayback audio_playback{run_flags, config, text_queue};

    bool overlay_mode = false;
    // Declared last among the run's collaborators: destroyed first.
    std::unique_ptr<SessionController> session;
    std::unique_ptr<RunController> run_controller;

private:
    void connect_window();
    void _set_app_icon();
    void _update_level_bar();
    void _save_config_key(const std::string& key, const Json& value);
    void flush_gain_save();
    // Unmute, Show and closing the caption screen: the running status while a
    // live run is ready, the ready status without a run.
    void restore_idle_or_running_status();
    void open_settings(const std::optional<AudioDeviceList>& devices);
    // Any thread: drains the UI message queue at once on the UI thread (a
    // post waits for no timer).
    void wake_drain();
    void show_on_caption_screen(const QString& text);
    // A run starts into these languages: each output is given the one it shows.
    void route_languages(const QStringList& languages, const QString& note);
    CaptionPipeline& lane_captions(int lane);
    // Gives every caption pipeline the glossary of its language.
    void apply_glossary();
    void show_window_lane(int lane);
    void show_screen_lane(int lane);
    // Worker threads: a stored secret, read on the keychain thread.
    secrets::ReadResult read_stored_secret(const QString& key);

    Options options_;
    std::unique_ptr<MainWindow> root_;
    std::unique_ptr<CaptionScreen> caption_screen_;
    std::unique_ptr<IdleMeter> idle_meter_;
    std::unique_ptr<GlossaryFile> glossary_;
    std::unique_ptr<dialogs::UpdatePrompt> update_prompt_;
    std::unique_ptr<UiTiming> ui_timing_;
    QImage _icon_img;
    double _meter_shown = 0.0;
    int clip_ticks_ = 0;
    void show_status_line();
    // No window opens by itself while a run is on (or starting) or a window
    // fills the screen or floats over it: the projected picture stays clean.
    bool pop_ups_held() const;

    QString status_var_;
    QString status_text_var_;
    QString status_colour_;
    StatusNotes notes_;
    std::atomic<bool> drain_woken_{false};
    QueuedCaptionSink screen_sink_{this, [this](const QString& text) { show_on_caption_screen(text); }};
    // Which of the run's languages the main window and the caption screen show.
    int window_lane_ = 0;
    std::atomic<int> screen_lane_{0};
    std::atomic<int> audience_lane_{0}; // ProPresenter's audience Message (both targets when one language)
    std::atomic<int> stage_lane_{0}; // ProPresenter's stage message while on its own link
    QStringList run_languages_{QString()}; // of the current or last run, the primary first
    std::vector<std::unique_ptr<CaptionSink>> lane_sinks_;
    bool split_propresenter_ = false; // the stage is on its own link
    QTimer meter_timer_;
    QTimer gain_save_timer_;
    // Reads the device lists for the settings dialog.
    AbandonableWorker device_listing_;
    bool settings_pending_ = false;
};
