#pragma once

#include "audio/audio_playback.h"
#include "base/clock.h"
#include "base/run_flags.h"
#include "base/text_queue.h"
#include "captions/caption_state.h"
#include "captions/censor.h"
#include "outputs/cloud_relay.h"
#include "outputs/overlay_server.h"
#include "outputs/propresenter_link.h"
#include "secrets/keychain_thread.h"
#include "secrets/secret_store.h"
#include "session/session_controller.h"
#include "settings/config.h"
#include "settings/settings_file.h"
#include "ui/ui_timing.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>

class CaptionScreen;
namespace dialogs {
class UpdatePrompt;
}
class IdleMeter;
class MainWindow;

// The application object: owns the main window, the settings map and the
// run state, and wires the subsystems together. Lives on the UI thread;
// every method runs there unless its comment says otherwise.
class TranslationDisplay : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString settings_path = SettingsFile::default_path();
        QString resource_dir; // where assets/ is looked up; the program's folder when empty
        bool check_for_update = true; // off in tests, which must not reach outside hosts
    };

    TranslationDisplay();
    explicit TranslationDisplay(Options options);
    ~TranslationDisplay() override;

    // Shows the main window and runs the event loop until quit().
    int run();
    void quit();
    void toggle_fullscreen();
    void toggle_overlay();

    // Status line: status_var is the full text with its indicator.
    void set_status(const QString& text);
    const QString& status_var() const { return status_var_; }
    const QString& status_text_var() const { return status_text_var_; }

    // One drain of the UI message queue (normally run by its timer).
    void poll_queue();

    // Runs (UI thread).
    void start_translation(int device_index, const QString& source_language, const QString& target_language);
    void stop_translation();

    // Main bar handlers.
    void quick_start();
    void _quick_lang_changed();
    void _quick_speak_changed();
    void toggle_mute();
    // The Clear/Show toggle.
    void clear_output();

    void start_obs_server();
    void restart_obs_server();
    void toggle_caption_screen();

    // Settings and auxiliary windows.
    void show_settings();
    // Applies a settings dialog result: stops the run, copies the result into
    // the settings, reconfigures the outputs and starts a run.
    void apply_settings_result(const Json& result);
    void show_help();
    void open_online_guide();
    void _show_ai_notice();
    void _check_for_update();
    CaptionScreen* caption_screen() const { return caption_screen_.get(); }
    void _gain_changed(const QString& value);

    MainWindow* root() const { return root_.get(); }

    Config config;
    SettingsFile settings_file;
    TextQueue text_queue;
    // Every keychain call runs here (the keychain backend hangs when called
    // from several threads in turn).
    KeychainThread keychain_thread;
    Censor censor;
    CaptionState caption_state{text_queue, censor};
    ProPresenterLink propresenter{text_queue};
    OverlayServer overlay_server;
    CloudRelay cloud_relay;

    // Shared with worker threads.
    RunFlags run_flags; // is_running and run_gen
    std::atomic<bool> muted{false};
    std::atomic<double> mic_gain{1.0};
    std::atomic<double> audio_level{0.0};
    std::atomic<bool> _session_ready{false};

    // Declared after the fields it reads, so it is destroyed before them.
    AudioPlayback audio_playback{run_flags, config, text_queue};

    bool overlay_mode = false;
    std::optional<int> current_device;
    std::atomic<bool> audio_out_enabled{false};
    std::optional<QString> _status_base;
    std::optional<QString> _running_status;
    // Declared last among the run's collaborators: destroyed first.
    std::unique_ptr<SessionController> session;

private:
    void _set_app_icon();
    void _update_status_dot();
    void _update_level_bar();
    void _save_config_key(const std::string& key, const Json& value);
    void append_caption(const QString& text);
    void flush_gain_save();
    // Unmute, Show and closing the caption screen: the running status while a
    // live run is ready, the ready status without a run.
    void restore_idle_or_running_status();
    SessionCallbacks session_callbacks();
    // Worker threads: a stored secret, read on the keychain thread.
    secrets::ReadResult read_stored_secret(const QString& key);
    // Stop, then a new run at once with the recorded or a resolved device.
    void restart_run(const QString& target_language);

    Options options_;
    std::unique_ptr<MainWindow> root_;
    std::unique_ptr<CaptionScreen> caption_screen_;
    std::unique_ptr<IdleMeter> idle_meter_;
    std::unique_ptr<dialogs::UpdatePrompt> update_prompt_;
    QImage _icon_img;
    double _meter_shown = 0.0;
    QString status_var_;
    QString status_text_var_;
    QTimer poll_timer_;
    std::unique_ptr<UiTiming> ui_timing_ = UiTiming::from_environment();
    QTimer meter_timer_;
    QTimer gain_save_timer_;
};
