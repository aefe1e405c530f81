#include "app/translation_display.h"

#include "app/show_control.h"

#include "audio/idle_meter.h"
#include "audio/level_bar_motion.h"
#include "base/product.h"
#include "base/threads/off_thread_call.h"
#include "captions/blocklist_file.h"
#include "captions/caption_constants.h"
#include "captions/glossary_file.h"
#include "captions/lane_choice_sink.h"
#include "outputs/lan_addresses.h"
#include "session/language_table.h"
#include "session/session_credential.h"
#include "session/target_languages.h"
#include "settings/settings_keys.h"
#include "settings_editor/settings_values.h"
#include "ui/caption_screen.h"
#include "ui/dialogs/ai_notice.h"
#include "ui/dialogs/audience_window.h"
#include "ui/dialogs/audio_tab.h"
#include "ui/dialogs/help_window.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/dialogs/update_prompt.h"
#include "ui/main_window.h"
#include "ui/status.h"
#include "ui/ui_timing.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <variant>

namespace {

// The web outputs name a language by its translation code.
std::vector<CaptionLanguage> caption_languages(const QStringList& names)
{
    std::vector<CaptionLanguage> languages;
    for (const QString& name : names)
        languages.push_back({LANGUAGE_CODES.value(name), name});
    return languages;
}

constexpr int GAIN_SAVE_DELAY_MS = 600;
constexpr int CLIP_HOLD_TICKS = 19; // 1.5 s of 80 ms meter ticks
constexpr int AI_NOTICE_DELAY_MS = 900;
constexpr int POP_UP_RECHECK_MS = 1000; // a held pop-up looks again this often

const QString MUTED_STATUS = QStringLiteral("🔇 Muted — nothing is translated until you press Unmute");

} // namespace

TranslationDisplay::TranslationDisplay()
    : TranslationDisplay(Options{})
{
}

TranslationDisplay::TranslationDisplay(Options options)
    : settings_file(options.settings_path)
    , cloud_relay([this] { return read_stored_secret(secrets::RELAY_CREDENTIAL).value; })
    , options_(std::move(options))
    , ui_timing_(UiTiming::from_environment())
{
    config.replace(settings_file.load());

    const double gain = settings::mic_gain(config);
    mic_gain = gain;

    MainWindow::Initial initial;
    initial.languages = LANGUAGES_SORTED;
    initial.language = settings::target_language(config);
    initial.speak = settings::audio_out_enabled(config);
    initial.gain = gain;
    root_ = std::make_unique<MainWindow>(initial);
    _set_app_icon();
    show_control = std::make_unique<ShowControl>(*this);

    meter_timer_.setInterval(METER_INTERVAL_MS);
    connect(&meter_timer_, &QTimer::timeout, this, &TranslationDisplay::_update_level_bar);
    meter_timer_.start();
    idle_meter_ = std::make_unique<IdleMeter>(run_flags, mic_gain, audio_level, config);
    SessionEnvironment env{run_flags, text_queue, config, mic_gain, audio_level, muted, _session_ready,
        run_callbacks(captions, audio_playback, run_flags, audio_out_enabled),
        keychain_credential_source(keychain_thread)};
    env.audio_clipped = &audio_clipped;
    env.usage = &run_usage;
    std::vector<CaptionPipeline*> extras;
    for (int lane = 1; lane < MAX_TARGET_LANGUAGES; ++lane) {
        CaptionPipeline::Options options;
        options.lane = lane;
        auto& pipeline = extra_captions.emplace_back(
            std::make_unique<CaptionPipeline>(text_queue, config, std::move(options)));
        extras.push_back(pipeline.get());
        env.extra_callbacks.push_back(language_callbacks(*pipeline));
    }
    session = std::make_unique<SessionController>(std::move(env));
    run_controller = std::make_unique<RunController>(RunController::Parts{config, run_flags, captions,
        propresenter, audio_playback, *session, _session_ready, audio_out_enabled, std::move(extras)});
    connect(run_controller.get(), &RunController::run_languages, this, &TranslationDisplay::route_languages);
    connect(run_controller.get(), &RunController::status_changed, this, &TranslationDisplay::set_status);
    connect(run_controller.get(), &RunController::running_changed, root_.get(), &MainWindow::set_running);
    connect(run_controller.get(), &RunController::running_changed, this, [this](bool running) {
        if (!running)
            transcripts.end_run();
    });
    connect(run_controller.get(), &RunController::run_starting, root_.get(), &MainWindow::clear_captions);
    // A stand-in microphone or speaker stays said beside the running status
    // until the next start.
    connect(run_controller.get(), &RunController::run_starting, this, [this] {
        set_note(QString(ui_message::NOTE_INPUT_DEVICE), QString());
        set_note(QString(ui_message::NOTE_OUTPUT_DEVICE), QString());
    });
    connect(run_controller.get(), &RunController::device_substituted, this, [this](const QString& note) {
        set_note(QString(ui_message::NOTE_INPUT_DEVICE), QStringLiteral("🟡 ") + note);
    });

    set_status(product::STATUS_START);

    caption_screen_ = std::make_unique<CaptionScreen>(root_.get(),
        CaptionScreen::Hooks{[this] { return lane_captions(screen_lane_).reported_caption(); },
            [this](const QString& text) { set_status(text); }, [this] { restore_idle_or_running_status(); },
            get_displays, [this] { return run_languages_; }, [this] { return screen_lane_.load(); },
            [this](int lane) { show_screen_lane(lane); }});
    connect_window();
    root_->set_status_detail([this] { return run_usage.summary(); });

    // Every output hears of a caption change when it happens; the hosted
    // relay carries the primary only, as its protocol has one caption.
    captions.add_sink(&overlay_server);
    captions.add_sink(&cloud_relay);
    for (int lane = 0; lane < MAX_TARGET_LANGUAGES; ++lane) {
        lane_captions(lane).add_sink(&transcripts.lane_sink(lane));
        lane_captions(lane).add_sink(&show_control->lane_sink(std::size_t(lane)));
    }
    for (int lane = 1; lane < MAX_TARGET_LANGUAGES; ++lane)
        lane_captions(lane).add_sink(&overlay_server.lane_sink(std::size_t(lane)));
    overlay_server.set_languages(caption_languages({settings::target_language(config)}));
    for (int lane = 0; lane < MAX_TARGET_LANGUAGES; ++lane) {
        for (auto [output, chosen] :
            {std::pair<CaptionSink*, std::atomic<int>*>{&propresenter, &audience_lane_},
                {&propresenter_stage, &stage_lane_}, {&screen_sink_, &screen_lane_}}) {
            auto& sink = lane_sinks_.emplace_back(std::make_unique<LaneChoiceSink>(*output, lane, *chosen));
            lane_captions(lane).add_sink(sink.get());
        }
    }
    glossary_ = std::make_unique<GlossaryFile>(
        options_.glossary_path.isEmpty() ? captions::GLOSSARY_FILE() : options_.glossary_path,
        LANGUAGES_SORTED);
    connect(glossary_.get(), &GlossaryFile::changed, this, &TranslationDisplay::apply_glossary);
    connect(glossary_.get(), &GlossaryFile::compiled, this, &TranslationDisplay::apply_glossary);
    apply_glossary();

    // Every post wakes a drain; no timer polls the queue.
    text_queue.set_wake([this] { wake_drain(); });
    wake_drain(); // what was posted before

    gain_save_timer_.setSingleShot(true);
    gain_save_timer_.setInterval(GAIN_SAVE_DELAY_MS);
    connect(&gain_save_timer_, &QTimer::timeout, this,
        [this] { _save_config_key(settings::MIC_GAIN.name, mic_gain.load()); });

    if (settings::obs_enabled(config))
        start_obs_server();
    if (settings::cloud_overlay_enabled(config))
        cloud_relay.start_cloud_overlay(config);
    show_control->apply_settings();
    if (!settings::ai_notice_shown(config))
        QTimer::singleShot(AI_NOTICE_DELAY_MS, this, &TranslationDisplay::_show_ai_notice);
    if (options_.check_for_update)
        _check_for_update();
}

void TranslationDisplay::connect_window()
{
    MainWindow& w = *root_;
    connect(&w, &MainWindow::start_requested, this, &TranslationDisplay::quick_start);
    connect(&w, &MainWindow::stop_requested, this, &TranslationDisplay::stop_translation);
    connect(&w, &MainWindow::clear_requested, this, &TranslationDisplay::clear_output);
    connect(&w, &MainWindow::mute_requested, this, &TranslationDisplay::toggle_mute);
    connect(&w, &MainWindow::screen_requested, this, &TranslationDisplay::toggle_caption_screen);
    connect(&w, &MainWindow::audience_requested, this, &TranslationDisplay::show_audience_page);
    connect(&w, &MainWindow::settings_requested, this, &TranslationDisplay::show_settings);
    connect(&w, &MainWindow::help_requested, this, &TranslationDisplay::show_help);
    connect(&w, &MainWindow::guide_requested, this, &TranslationDisplay::open_online_guide);
    connect(&w, &MainWindow::overlay_requested, this, &TranslationDisplay::toggle_overlay);
    connect(&w, &MainWindow::language_chosen, this, &TranslationDisplay::_quick_lang_changed);
    connect(&w, &MainWindow::speak_toggled, this, &TranslationDisplay::_quick_speak_changed);
    connect(&w, &MainWindow::shown_language_chosen, this, &TranslationDisplay::show_window_lane);
    connect(&w, &MainWindow::gain_moved, this,
        [this](double gain) { _gain_changed(QString::number(gain, 'f', 1)); });
    // The slider reports its start value once when the window is first shown.
    connect(&w, &MainWindow::first_shown, this,
        [this] { _gain_changed(QString::number(root_->gain(), 'f', 1)); });
    connect(&w, &MainWindow::close_requested, this, &TranslationDisplay::quit);
}

TranslationDisplay::~TranslationDisplay()
{
    text_queue.set_wake(nullptr);
    flush_gain_save();
    run_flags.is_running = false;
    run_controller.reset();
    session.reset();
    idle_meter_.reset();
}

int TranslationDisplay::run()
{
    root_->show();
    return QApplication::exec();
}

void TranslationDisplay::quit()
{
    run_flags.is_running = false;
    flush_gain_save();
    if (ui_timing_)
        ui_timing_->write();
    // The window goes at once; the run's threads wind down behind it, after
    // one more turn of the event loop, which sends the hiding to the display.
    root_->hide();
    // Nothing the operator changed is lost to the quit.
    settings_writer.flush();
    QTimer::singleShot(0, this, [this] {
        if (session)
            session->shutdown();
        QCoreApplication::quit();
    });
}

void TranslationDisplay::flush_gain_save()
{
    // The last gain must not be lost to a quit inside the 600 ms wait.
    if (gain_save_timer_.isActive()) {
        gain_save_timer_.stop();
        _save_config_key(settings::MIC_GAIN.name, mic_gain.load());
    }
}

void TranslationDisplay::toggle_fullscreen()
{
    root_->toggle_fullscreen();
}

void TranslationDisplay::_set_app_icon()
{
    const QString base
        = options_.resource_dir.isEmpty() ? QCoreApplication::applicationDirPath() : options_.resource_dir;
    for (const QString& candidate :
        {QStringLiteral("assets/icon-192.png"), QStringLiteral("website/assets/icon-192.png")}) {
        const QString path = QDir(base).filePath(candidate);
        if (!QFileInfo::exists(path))
            continue;
        QImage image;
        if (image.load(path, "PNG")) {
            _icon_img = image;
            const QIcon icon(QPixmap::fromImage(_icon_img));
            root_->setWindowIcon(icon);
            QApplication::setWindowIcon(icon);
        }
        return;
    }
}

void TranslationDisplay::set_status(const QString& text)
{
    status_var_ = text;
    show_status_line();
}

void TranslationDisplay::set_note(const QString& key, const QString& text)
{
    if (notes_.set(key, text))
        show_status_line();
}

void TranslationDisplay::show_status_line()
{
    const StatusView view = compose_status(status_var_, muted && run_flags.is_running, notes_);
    status_text_var_ = view.text;
    status_colour_ = view.dot_colour;
    root_->show_status(view);
    if (show_control)
        show_control->publish();
}

void TranslationDisplay::drain_queue()
{
    while (auto message = text_queue.try_pop()) {
        std::visit(
            [this](auto&& m) {
                using T = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<T, ui_message::Error>) {
                    set_status(QStringLiteral("🔴 ") + m.text);
                } else if constexpr (std::is_same_v<T, ui_message::Status>) {
                    set_status(QStringLiteral("🟡 ") + m.text);
                } else if constexpr (std::is_same_v<T, ui_message::Note>) {
                    set_note(m.key, m.text);
                } else if constexpr (std::is_same_v<T, ui_message::Ready>) {
                    // A run's Ready drained after its Stop must not turn the line green.
                    const auto& running = run_controller->_running_status;
                    if (run_flags.is_running && running && !running->isEmpty())
                        set_status(*running);
                } else if (m.lane == window_lane_ && !captions.captions_hidden()) {
                    root_->append_caption(m.text);
                    if (ui_timing_)
                        ui_timing_->caption_shown();
                }
            },
            *message);
    }
}

void TranslationDisplay::wake_drain()
{
    // One queued drain for any number of posts before it runs.
    if (drain_woken_.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            drain_woken_ = false;
            drain_queue();
        },
        Qt::QueuedConnection);
}

CaptionPipeline& TranslationDisplay::lane_captions(int lane)
{
    return lane == 0 ? captions : *extra_captions.at(std::size_t(lane - 1));
}

void TranslationDisplay::apply_glossary()
{
    for (int lane = 0; lane < MAX_TARGET_LANGUAGES; ++lane) {
        QString language = run_languages_.value(lane);
        if (lane == 0 && language.isEmpty())
            language = settings::target_language(config);
        lane_captions(lane).set_glossary(language.isEmpty() ? nullptr : glossary_->ready_for(language));
    }
    const QString& note = glossary_->note();
    set_note(QString(ui_message::NOTE_GLOSSARY), note.isEmpty() ? QString() : QStringLiteral("🟡 ") + note);
}

void TranslationDisplay::route_languages(const QStringList& languages, const QString& note)
{
    // A language chosen for the screen stays chosen while the run has it.
    const QString screen_language = run_languages_.value(screen_lane_);
    run_languages_ = languages;
    screen_lane_ = std::max(0, int(languages.indexOf(screen_language)));
    set_note(
        QString(ui_message::NOTE_LANGUAGES), note.isEmpty() ? QString() : QStringLiteral("🟡 ") + note);
    root_->set_run_languages(languages);
    apply_glossary();
    overlay_server.set_languages(caption_languages(languages));
    window_lane_ = 0;
    // ProPresenter: one link for both targets while they show one language;
    // the stage gets a link of its own when it shows another. A language the
    // run does not translate into shows as the primary.
    const auto lane_of
        = [&languages](const QString& name) { return std::max(0, int(languages.indexOf(name))); };
    const Json cfg = *config.snapshot();
    if (settings::transcripts_enabled(cfg))
        transcripts.start_run(settings::transcripts_folder(cfg), languages);
    else
        transcripts.end_run();
    const int audience = lane_of(settings::pp_audience_language(cfg));
    const int stage = lane_of(settings::pp_stage_language(cfg));
    const bool split = audience != stage && settings::pp_enabled(cfg);
    if (split || split_propresenter_) {
        propresenter.setup_propresenter(cfg, PpTargets{!split, true});
        propresenter_stage.setup_propresenter(cfg, PpTargets{split, false});
    }
    split_propresenter_ = split;
    audience_lane_ = split ? audience : stage;
    stage_lane_ = stage;
}

void TranslationDisplay::show_window_lane(int lane)
{
    if (lane < 0 || lane >= run_languages_.size() || lane == window_lane_)
        return;
    // The caption area starts over in the language chosen.
    window_lane_ = lane;
    root_->clear_captions();
}

void TranslationDisplay::show_screen_lane(int lane)
{
    if (lane < 0 || lane >= run_languages_.size())
        return;
    screen_lane_ = lane;
    caption_screen_->show_caption(lane_captions(lane).reported_caption());
    set_status(QStringLiteral("🖥 Caption screen: %1").arg(run_languages_[lane]));
}

void TranslationDisplay::show_on_caption_screen(const QString& text)
{
    caption_screen_->show_caption(text);
}

void TranslationDisplay::_update_level_bar()
{
    // The meter's tick is the UI thread's one timer that always runs: how
    // late it comes shows whether the thread was held up.
    if (ui_timing_)
        ui_timing_->tick_started();
    const MeterFrame frame = meter_frame(_meter_shown, audio_level.load());
    _meter_shown = frame.shown;
    root_->show_level(frame.width_px, QColor(frame.colour));
    // The clip light stays on a while after the last clipped chunk, long
    // enough to be seen.
    bool clipped = audio_clipped.exchange(false);
    if (idle_meter_ && idle_meter_->take_clipped())
        clipped = true;
    clip_ticks_ = clipped ? CLIP_HOLD_TICKS : std::max(0, clip_ticks_ - 1);
    root_->show_clip(clip_ticks_ > 0);
    show_control->tick();
    if (ui_timing_)
        ui_timing_->tick_scheduled(METER_INTERVAL_MS);
}

void TranslationDisplay::start_translation(
    int device_index, const QString& source_language, const QString& target_language)
{
    run_controller->start_translation(device_index, source_language, target_language);
}

void TranslationDisplay::stop_translation()
{
    run_controller->stop_translation();
}

void TranslationDisplay::quick_start()
{
    run_controller->quick_start();
}

void TranslationDisplay::_quick_lang_changed(const QString& language)
{
    config.set(settings::TARGET_LANGUAGE.name, settings::utf8(language));
    _save_config_key(settings::TARGET_LANGUAGE.name, settings::utf8(language));
    if (run_flags.is_running)
        run_controller->restart_run(language);
    show_control->publish();
}

void TranslationDisplay::_quick_speak_changed(bool speak)
{
    config.set(settings::AUDIO_OUT_ENABLED.name, speak);
    _save_config_key(settings::AUDIO_OUT_ENABLED.name, speak);
    if (run_flags.is_running)
        run_controller->restart_run(settings::target_language(config));
}

void TranslationDisplay::toggle_mute()
{
    muted = !muted;
    root_->set_muted(muted);
    const auto& running = run_controller->_running_status;
    if (muted && run_flags.is_running && _session_ready && running)
        set_status(*running); // shown marked muted, with what the run does
    else if (muted)
        set_status(MUTED_STATUS);
    else
        restore_idle_or_running_status();
}

void TranslationDisplay::_gain_changed(const QString& value)
{
    bool ok = false;
    const double gain = value.toDouble(&ok);
    if (!ok)
        return;
    mic_gain = gain;
    root_->show_gain(gain);
    config.set(settings::MIC_GAIN.name, gain);
    gain_save_timer_.start();
}

void TranslationDisplay::_save_config_key(const std::string& key, const Json& value)
{
    settings_writer.save_key(key, value);
}

void TranslationDisplay::toggle_overlay()
{
    overlay_mode = !overlay_mode;
    if (auto error = root_->set_overlay_mode(overlay_mode)) {
        overlay_mode = false;
        set_status(QStringLiteral("🔴 Transparency not supported: ") + *error);
    }
}

void TranslationDisplay::clear_output()
{
    root_->clear_captions();
    const bool hidden = captions.toggle_hidden();
    for (auto& extra : extra_captions)
        extra->toggle_hidden();
    audio_playback.flush();
    propresenter._clear_propresenter();
    propresenter_stage._clear_propresenter();
    root_->set_captions_hidden(hidden);
    if (hidden)
        set_status(captions::STATUS_CAPTIONS_HIDDEN);
    else
        restore_idle_or_running_status();
}

void TranslationDisplay::restore_idle_or_running_status()
{
    // While a run is still connecting the status stays as it is.
    if (run_flags.is_running && _session_ready) {
        if (run_controller->_running_status)
            set_status(*run_controller->_running_status);
    } else if (!run_flags.is_running) {
        set_status(product::STATUS_READY);
    }
}

// A failure stands beside the status until the server starts or is turned off.
void TranslationDisplay::start_obs_server()
{
    set_note(QString(ui_message::NOTE_OVERLAY), overlay_server.start_obs_server(config).value_or(QString()));
}

void TranslationDisplay::restart_obs_server()
{
    set_note(
        QString(ui_message::NOTE_OVERLAY), overlay_server.restart_obs_server(config).value_or(QString()));
}

void TranslationDisplay::toggle_caption_screen()
{
    caption_screen_->toggle_caption_screen();
}

void TranslationDisplay::show_settings()
{
    if (settings_pending_)
        return;
    // The dialog writes the file itself: the saves of keys before it come first.
    flush_gain_save();
    settings_pending_ = true;
    call_off_thread(
        device_listing_, this,
        []() -> std::optional<AudioDeviceList> {
            auto devices = list_audio_devices();
            return devices ? std::optional(std::move(*devices)) : std::nullopt;
        },
        [this](std::optional<AudioDeviceList> devices) { open_settings(devices); });
}

void TranslationDisplay::open_settings(const std::optional<AudioDeviceList>& devices)
{
    dialogs::SettingsDialogInputs inputs;
    inputs.config = *config.snapshot();
    inputs.languages = LANGUAGES_SORTED;
    if (devices) {
        inputs.inputs = devices->inputs();
        inputs.outputs = devices->outputs();
        inputs.default_output = devices->default_output;
    }
    inputs.settings_file = &settings_file;
    inputs.blocklist_path = captions::BLOCKLIST_FILE();
    inputs.glossary_path = glossary_->path();
    inputs.keychain_thread = &keychain_thread;

    settings_writer.flush();
    dialogs::SettingsDialog dialog(std::move(inputs), root_.get());
    dialog.exec();
    settings_pending_ = false;
    if (dialog.result_map()) {
        // The microphone chosen, which may stand in for a saved one that is
        // not saved over: the running status names the one the run uses.
        apply_settings_result(*dialog.result_map(),
            dialogs::split_device_label(dialog.audio_tab()->microphone->currentText()).name);
        const QStringList notes = dialog.status_notes();
        set_note(QString(ui_message::NOTE_SETTINGS),
            notes.isEmpty() ? QString() : QStringLiteral("🟡 ") + notes.join(QStringLiteral(" · ")));
    } else {
        // The token may have been replaced in the dialog, which keeps it at once.
        show_control->apply_settings();
    }
}

void TranslationDisplay::apply_settings_result(const Json& result, const QString& input_name)
{
    stop_translation();
    for (const auto& [key, value] : result.items())
        config.set(key, value);
    // Programmatic changes: neither handler runs, so nothing is saved or restarted here.
    root_->set_language(settings::target_language(config));
    root_->set_speak(settings::audio_out_enabled(config));
    propresenter.setup_propresenter(result);
    restart_obs_server();
    cloud_relay.restart_cloud_overlay(config);
    show_control->apply_settings();
    if (const auto device = settings::device_index(config))
        run_controller->start_translation(static_cast<int>(*device), settings::source_language(config),
            settings::target_language(config),
            input_name.isEmpty() ? settings::audio_in_name(config) : input_name);
}

void TranslationDisplay::show_audience_page()
{
    dialogs::show_audience_window(root_.get(),
        dialogs::AudienceInfo{overlay_server.is_running(), overlay_server.port(), lan_ipv4_addresses()});
}

void TranslationDisplay::show_help()
{
    dialogs::show_help(root_.get());
}

void TranslationDisplay::open_online_guide()
{
    dialogs::open_online_guide();
}

bool TranslationDisplay::pop_ups_held() const
{
    const QWidget* screen = caption_screen_ ? caption_screen_->window() : nullptr;
    return run_flags.is_running || run_controller->starting() || overlay_mode || root_->isFullScreen()
        || (screen && screen->isFullScreen());
}

void TranslationDisplay::_show_ai_notice()
{
    // Not over a live picture: it waits for the run to stop.
    if (pop_ups_held()) {
        QTimer::singleShot(POP_UP_RECHECK_MS, this, &TranslationDisplay::_show_ai_notice);
        return;
    }
    dialogs::show_ai_notice(root_.get(), [this] {
        config.set(settings::AI_NOTICE_SHOWN.name, true);
        _save_config_key(settings::AI_NOTICE_SHOWN.name, true);
    });
}

void TranslationDisplay::_check_for_update()
{
    update_prompt_ = std::make_unique<dialogs::UpdatePrompt>(
        root_.get(), [this](const QString& text) { set_note(QString(ui_message::NOTE_UPDATE), text); },
        dialogs::MessageBoxes::standard(), nullptr, [this] { return pop_ups_held(); },
        std::chrono::milliseconds(POP_UP_RECHECK_MS));
    update_prompt_->start(settings::server_base(config), product::APP_VERSION);
}

secrets::ReadResult TranslationDisplay::read_stored_secret(const QString& key)
{
    auto result = keychain_thread.call<secrets::ReadResult>(
        [key] { return secrets::read_secret(key); }, std::chrono::seconds(5));
    return result.value_or(secrets::ReadResult{});
}
