#pragma once

#include "audio/audio_devices.h"
#include "audio/audio_playback.h"
#include "base/run_flags.h"
#include "base/threads/abandonable_worker.h"
#include "base/ui_message.h"
#include "captions/caption_pipeline.h"
#include "captions/layout_sink.h"
#include "control/operator_actions.h"
#include "control/run_controller.h"
#include "control/status_line.h"
#include "outputs/caption_routing.h"
#include "outputs/cloud_relay.h"
#include "outputs/obs_stream_captions.h"
#include "outputs/overlay_server.h"
#include "outputs/propresenter_link.h"
#include "outputs/self_hosted_relay.h"
#include "outputs/transcript_writer.h"
#include "outputs/youtube_captions.h"
#include "secrets/keychain_thread.h"
#include "secrets/secret_store.h"
#include "session/session_controller.h"
#include "session/target_languages.h"
#include "settings/config.h"
#include "settings/settings_file.h"
#include "settings/settings_writer.h"
#include "ui/dialogs/settings_launcher.h"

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
} // namespace dialogs

// The composition root: builds the services in order, wires the main
// window's requests to them, opens the dialogs and drains the UI message
// queue. Lives on the UI thread; every method runs there unless its comment
// says otherwise.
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

    // The settings dialog. The device lists are read off the UI thread
    // first; the dialog opens when they are in.
    void show_settings();
    // Applies a settings dialog result: stops the run, copies the result into
    // the settings, reconfigures the outputs and starts a run.
    // `input_name` names the chosen microphone for the running status; empty:
    // the saved one.
    void apply_settings_result(const Json& result, const QString& input_name = {});
    // The caption server (a failure stands beside the status until it starts
    // or is turned off), the relay and show control, as the settings say.
    void apply_output_settings();
    // One drain of the UI message queue, in the order of posting.
    void drain_queue();

    MainWindow* root() const { return root_.get(); }
    CaptionScreen* caption_screen() const { return caption_screen_.get(); }

    // The services, in the order they are made; each is destroyed before
    // what it was given.
    Config config;
    SettingsFile settings_file;
    // Key saves, written off the UI thread in order.
    UiQueue text_queue;
    SettingsWriter settings_writer{settings_file, &text_queue};
    // Every keychain call runs here (the keychain backend hangs when called
    // from several threads in turn).
    KeychainThread keychain_thread;

    // Shared with worker threads.
    RunFlags run_flags; // is_running and run_gen
    std::atomic<bool> muted{false};
    std::atomic<double> mic_gain{1.0};
    std::atomic<double> audio_level{0.0};
    std::atomic<bool> audio_clipped{false}; // a run's chunk clipped after the gain
    std::atomic<bool> _session_ready{false};
    std::atomic<bool> audio_out_enabled{false};
    RunUsage run_usage; // tokens per language, shown on the status line's tooltip
    StatusLine status_line{muted, run_flags.is_running};

    // The outputs, which the pipelines' sinks point into: made before them.
    TranscriptWriter transcripts{text_queue, MAX_TARGET_LANGUAGES};
    ProPresenterLink propresenter{text_queue};
    // The stage message's own link, on only while it shows another language
    // than the audience Message.
    ProPresenterLink propresenter_stage{text_queue};
    OverlayServer overlay_server{OverlayLimits{}, &text_queue};
    CloudRelay cloud_relay;
    // Its ingestion URL is read on its own thread, through the keychain's.
    YoutubeCaptions youtube{
        text_queue, [this] { return keychain_thread.read_secret(secrets::YOUTUBE_CAPTIONS_URL).value; }};
    ObsStreamCaptions obs_captions{
        text_queue, keychain_thread.secret_reader(secrets::OBS_WEBSOCKET_PASSWORD)};
    // Its publish token is read on the keychain's thread and answers on its own.
    SelfHostedRelay self_relay{text_queue, keychain_thread.secret_reader(secrets::SELF_RELAY_TOKEN)};
    std::unique_ptr<ShowControl> show_control;
    // Holds the sinks that show one chosen language; made after the pipelines.
    std::unique_ptr<CaptionRouting> routing;
    // Every language's captions, the primary first.
    std::vector<std::unique_ptr<CaptionPipeline>> captions;

    AudioPlayback audio_playback{run_flags, config, text_queue};
    std::unique_ptr<SessionController> session;
    std::unique_ptr<RunController> run_controller;
    std::unique_ptr<OperatorActions> actions;

private:
    void build_window();
    void connect_window();
    void connect_run();
    void update_level_bar();
    // A run starts into these languages: each output is given the one it shows.
    void route_languages(const QStringList& languages, const QString& note);
    // Gives every caption pipeline the glossary of its language.
    void apply_glossary();
    void show_screen_lane(int lane);
    void show_on_caption_screen(const captions::layout::Shown& shown);
    void toggle_overlay();
    void show_audience_page();
    void show_ai_notice();
    void check_for_update();
    // No window opens by itself while a run is on (or starting) or a window
    // fills the screen or floats over it: the projected picture stays clean.
    bool pop_ups_held() const;

    Options options_;
    std::unique_ptr<MainWindow> root_;
    std::unique_ptr<CaptionScreen> caption_screen_;
    std::unique_ptr<IdleMeter> idle_meter_;
    std::unique_ptr<GlossaryFile> glossary_;
    std::unique_ptr<dialogs::UpdatePrompt> update_prompt_;
    std::unique_ptr<UiTiming> ui_timing_;
    captions::layout::LayoutSink screen_sink_{[this](const auto& shown) { show_on_caption_screen(shown); }};
    // Which of the run's languages the caption screen shows.
    std::atomic<int> screen_lane_{0};
    QTimer meter_timer_;
    dialogs::SettingsLauncher settings_launcher_;
};
