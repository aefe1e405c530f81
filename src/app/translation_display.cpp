/*
 * Builds the program's services, joins them with signals, and carries worker results back to the
 * window. An operator's request leaves MainWindow as a signal, reaches OperatorActions or
 * RunController, and comes back as a signal to the window or the status line. A starting run
 * announces its languages, and one handler then sets the lanes, glossaries and outputs to match.
 * Text from the workers arrives through `text_queue` and is drained on this object's thread.
 * Construction order matters: controllers come before the window, whose connections take raw
 * pointers to them, and teardown lets go of each user before what it refers to.
 */
#include "app/translation_display.h"

#include "audio/idle_meter.h"
#include "audio/level_bar_motion.h"
#include "base/failure_text.h"
#include "base/product.h"
#include "captions/blocklist_file.h"
#include "captions/glossary_file.h"
#include "control/show_control.h"
#include "outputs/lan_addresses.h"
#include "session/language_table.h"
#include "session/session_credential.h"
#include "settings/settings_keys.h"
#include "ui/caption_screen.h"
#include "ui/dialogs/ai_notice.h"
#include "ui/dialogs/audience_window.h"
#include "ui/dialogs/help_window.h"
#include "ui/dialogs/settings_dialog_inputs.h"
#include "ui/dialogs/update_prompt.h"
#include "ui/main_window.h"
#include "ui/ui_timing.h"

#include <QApplication>

#include <algorithm>
#include <variant>

namespace {

// Counted from the constructor; the timer can fire only once an event loop is running.
constexpr int AI_NOTICE_DELAY_MS = 900;
constexpr int POP_UP_RECHECK_MS = 1000; // a held pop-up looks again this often

// An empty note stays empty, so callers can pass a cleared note straight through without leaving a
// bare mark beside the status.
QString amber(const QString& note)
{
    return note.isEmpty() ? QString() : QStringLiteral("🟡 ") + note;
}

} // namespace

TranslationDisplay::TranslationDisplay()
    : TranslationDisplay(Options{})
{
}

// Members are initialised in declaration order, not in the order listed: settings_file reads
// `options.settings_path` before options_, declared much later, moves the whole struct away.
// Moving options_ up in the class would hand settings_file an emptied path.
TranslationDisplay::TranslationDisplay(Options options)
    : settings_file(options.settings_path)
    , cloud_relay([this] { return keychain_thread.read_secret(secrets::RELAY_CREDENTIAL).value; })
    , options_(std::move(options))
    , ui_timing_(UiTiming::from_environment())
{
    // The saved settings come in before their first readers below: the gain, the pipelines, the
    // primary language and the window's starting values.
    config.replace(settings_file.load());
    mic_gain = settings::mic_gain(config);

    // The run: every language's captions, the session and its controller.
    SessionEnvironment env{run_flags, text_queue, config, mic_gain, audio_level, muted, _session_ready, {},
        keychain_credential_source(keychain_thread)};
    // The flag is passed by address and stays set until update_level_bar() takes and clears it, so
    // a short clip between two ticks still shows.
    env.audio_clipped = &audio_clipped;
    env.usage = &run_usage;
    // Raw pointers into `captions`. Each pipeline lives on the heap, so growth of that vector
    // moves only the owning pointers and these stay valid until the destructor clears it.
    std::vector<CaptionPipeline*> lanes;
    // Every possible lane gets its pipeline now, whatever the number of languages a run will use;
    // a run then fills the first ones. Lane 0 is the primary language.
    for (int lane = 0; lane < MAX_TARGET_LANGUAGES; ++lane) {
        CaptionPipeline::Options pipeline_options;
        pipeline_options.lane = lane;
        lanes.push_back(captions
                            .emplace_back(std::make_unique<CaptionPipeline>(
                                text_queue, config, std::move(pipeline_options)))
                            .get());
        // Only lane 0 is tied to the spoken audio and the run flags. The others land in
        // `extra_callbacks` one place lower: lane 1 at index 0, lane 2 at index 1.
        if (lane == 0)
            env.callbacks
                = run_callbacks(*lanes.back(), overlay_server, audio_playback, run_flags, audio_out_enabled);
        else
            env.extra_callbacks.push_back(language_callbacks(*lanes.back(), overlay_server, lane));
    }
    // `env` is moved from here, so every callback and pointer must be in it by now.
    session = std::make_unique<SessionController>(std::move(env));
    // The primary lane is passed by itself and the rest as a list that starts at lane 1, so at
    // least one lane must exist.
    run_controller = std::make_unique<RunController>(
        RunController::Parts{config, run_flags, *lanes.front(), propresenter, audio_playback, *session,
            _session_ready, audio_out_enabled, {lanes.begin() + 1, lanes.end()}});
    actions = std::make_unique<OperatorActions>(OperatorActions::Parts{config, settings_writer, run_flags,
        muted, mic_gain, _session_ready, *run_controller, lanes, audio_playback,
        {&propresenter, &propresenter_stage}, status_line, transcripts});
    show_control = std::make_unique<ShowControl>(ShowControl::Parts{config, keychain_thread, status_line,
        *actions, *run_controller, run_flags, _session_ready, overlay_server});

    // Which output shows which language.
    routing = std::make_unique<CaptionRouting>(lanes,
        CaptionRouting::Outputs{overlay_server, cloud_relay, transcripts, propresenter, propresenter_stage,
            youtube, obs_captions, self_relay, LANGUAGE_CODES});
    // The lambda dereferences show_control, which is why that object is made before the routing.
    routing->add_every_language(
        [this](int lane) -> CaptionSink& { return show_control->lane_sink(std::size_t(lane)); });
    routing->add_chosen_language(screen_sink_, screen_lane_);
    routing->show_primary(settings::target_language(config));

    // The order of these two calls is fixed: build_window() needs `actions` and `run_controller`
    // for its connections, and connect_run() needs the window that build_window() makes.
    build_window();
    connect_run();
    status_line.set_status(product::STATUS_START);

    glossary_ = std::make_unique<GlossaryFile>(
        options_.glossary_path.isEmpty() ? captions::GLOSSARY_FILE() : options_.glossary_path,
        LANGUAGES_SORTED);
    connect(glossary_.get(), &GlossaryFile::changed, this, &TranslationDisplay::apply_glossary);
    connect(glossary_.get(), &GlossaryFile::compiled, this, &TranslationDisplay::apply_glossary);
    // The signals above tell only of later events, so the first pass is made by hand.
    apply_glossary();

    // Every post wakes a drain; no timer polls the queue.
    text_queue.drain_on(this, [this] { drain_queue(); });

    idle_meter_ = std::make_unique<IdleMeter>(run_flags, mic_gain, audio_level, config);
    meter_timer_.setInterval(METER_INTERVAL_MS);
    connect(&meter_timer_, &QTimer::timeout, this, &TranslationDisplay::update_level_bar);
    meter_timer_.start();

    // Left until the window, routing and show control exist, since a failing output is reported
    // through the status line and all three take part.
    apply_output_settings();
    if (!settings::ai_notice_shown(config))
        QTimer::singleShot(AI_NOTICE_DELAY_MS, this, &TranslationDisplay::show_ai_notice);
    if (options_.check_for_update)
        check_for_update();
}

TranslationDisplay::~TranslationDisplay()
{
    // Comes first: a post from a worker during teardown would otherwise wake drain_queue(), which
    // uses `actions` after it is gone.
    text_queue.set_wake(nullptr);
    run_flags.is_running = false;
    actions.reset(); // saves a gain still waiting
    // `actions` held a reference to this controller, and this one holds a reference to the
    // session, so the three go in that order.
    run_controller.reset();
    session.reset();
    idle_meter_.reset();
    // The pipelines go before the sinks they hold.
    captions.clear();
}

void TranslationDisplay::build_window()
{
    // The starting values go in with the constructor, before any signal is connected, so setting
    // them runs no handler and saves nothing.
    MainWindow::Initial initial;
    initial.languages = LANGUAGES_SORTED;
    initial.language = settings::target_language(config);
    initial.speak = settings::audio_out_enabled(config);
    initial.gain = mic_gain;
    root_ = std::make_unique<MainWindow>(initial);
    root_->load_icon(
        options_.resource_dir.isEmpty() ? QCoreApplication::applicationDirPath() : options_.resource_dir);
    // The hooks look up `routing` and `actions` through `this` when called, not now.
    caption_screen_ = std::make_unique<CaptionScreen>(root_.get(),
        CaptionScreen::Hooks{[this] { return routing->lane(screen_lane_).reported_caption(); },
            [this](const QString& text) { status_line.set_status(text); },
            [this] { actions->restore_status(); }, get_displays, [this] { return status_line.languages(); },
            [this] { return screen_lane_.load(); }, [this](int lane) { show_screen_lane(lane); }});
    connect_window();
    root_->set_status_detail([this] { return run_usage.summary(); });
    connect(&status_line, &StatusLine::changed, root_.get(),
        [this] { root_->show_status(status_line.view().text, status_line.view().dot_colour); });
}

// The pointers are read once here, so both controllers must already exist and must not be replaced
// while the window lives.
void TranslationDisplay::connect_window()
{
    MainWindow& w = *root_;
    OperatorActions* a = actions.get();
    RunController* runs = run_controller.get();
    connect(&w, &MainWindow::start_requested, runs, &RunController::quick_start);
    connect(&w, &MainWindow::stop_requested, runs, &RunController::stop_translation);
    connect(&w, &MainWindow::clear_requested, a, &OperatorActions::toggle_captions);
    connect(&w, &MainWindow::mute_requested, a, &OperatorActions::toggle_mute);
    connect(&w, &MainWindow::language_chosen, a, &OperatorActions::choose_language);
    connect(&w, &MainWindow::speak_toggled, a, &OperatorActions::set_speak);
    connect(&w, &MainWindow::gain_moved, a, &OperatorActions::set_gain);
    // The slider reports its start value once when the window is first shown.
    connect(&w, &MainWindow::first_shown, a, [this] { actions->set_gain(root_->gain()); });
    connect(&w, &MainWindow::screen_requested, caption_screen_.get(), &CaptionScreen::toggle_caption_screen);
    connect(&w, &MainWindow::audience_requested, this, &TranslationDisplay::show_audience_page);
    connect(&w, &MainWindow::settings_requested, this, &TranslationDisplay::show_settings);
    connect(&w, &MainWindow::help_requested, this, [this] { dialogs::show_help(root_.get()); });
    connect(&w, &MainWindow::guide_requested, this, [] { dialogs::open_online_guide(); });
    connect(&w, &MainWindow::overlay_requested, this, &TranslationDisplay::toggle_overlay);
    connect(&w, &MainWindow::close_requested, this, &TranslationDisplay::quit);

    // The window is told of a change by the service and does not assume it, so a mute or language
    // change made by another holder of `actions` shows here too.
    connect(a, &OperatorActions::muted_changed, &w, &MainWindow::set_muted);
    // The status line reads `muted` by itself, but an atomic announces nothing when it changes, so
    // it has to be asked to look again.
    connect(a, &OperatorActions::muted_changed, &status_line, &StatusLine::refresh);
    connect(a, &OperatorActions::captions_hidden_changed, &w, &MainWindow::set_captions_hidden);
    connect(&w, &MainWindow::speaker_entered, a, &OperatorActions::set_speaker);
    connect(a, &OperatorActions::speaker_changed, &w, &MainWindow::show_speaker);
    connect(a, &OperatorActions::language_changed, &w, &MainWindow::set_language);
    connect(a, &OperatorActions::gain_changed, &w, &MainWindow::show_gain);
}

void TranslationDisplay::connect_run()
{
    RunController* runs = run_controller.get();
    connect(runs, &RunController::run_languages, this, &TranslationDisplay::route_languages);
    connect(runs, &RunController::status_changed, &status_line, &StatusLine::set_status);
    connect(runs, &RunController::running_changed, root_.get(), &MainWindow::set_running);
    connect(runs, &RunController::running_changed, this, [this](bool running) {
        if (!running) {
            routing->end_run();
            status_line.stop_languages();
        }
    });
    connect(runs, &RunController::run_starting, root_.get(), &MainWindow::clear_captions);
    // A stand-in microphone or speaker stays said beside the running status
    // until the next start.
    connect(runs, &RunController::run_starting, this, [this] {
        // An empty text under the same key takes the last run's note away.
        status_line.set_note(QString(ui_message::NOTE_INPUT_DEVICE), QString());
        status_line.set_note(QString(ui_message::NOTE_OUTPUT_DEVICE), QString());
    });
    connect(runs, &RunController::device_substituted, this, [this](const QString& note) {
        status_line.set_note(QString(ui_message::NOTE_INPUT_DEVICE), amber(note));
    });
}

// The event loop's exit code is returned, which main() passes on as the process status.
int TranslationDisplay::run()
{
    root_->show();
    return QApplication::exec();
}

void TranslationDisplay::quit()
{
    run_flags.is_running = false;
    // A gain change still waiting must reach the writer before the flush further down, or that
    // flush would miss it.
    actions->flush_gain_save();
    if (ui_timing_)
        ui_timing_->write();
    // The window goes at once; the run's threads wind down behind it, after
    // one more turn of the event loop, which sends the hiding to the display.
    root_->hide();
    // Nothing the operator changed is lost to the quit.
    settings_writer.flush();
    // The session shuts down before the loop is told to end, and run() returns only after both.
    QTimer::singleShot(0, this, [this] {
        if (session)
            session->shutdown();
        QCoreApplication::quit();
    });
}

void TranslationDisplay::drain_queue()
{
    // The batch is taken once, so a message posted while these are handled waits for another
    // drain.
    for (UiMessage& message : text_queue.take_all()) {
        // The type is chosen at compile time. The last branch takes every kind not named before it
        // and reads `lane` and `text`, so a new message kind without those fields needs its own
        // branch to compile. The decay is needed because `m` is deduced as a reference, which
        // would match none of the comparisons.
        std::visit(
            [this](auto&& m) {
                using T = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<T, ui_message::Error>) {
                    status_line.set_status(QStringLiteral("🔴 ") + m.text);
                } else if constexpr (std::is_same_v<T, ui_message::Status>) {
                    status_line.set_status(QStringLiteral("🟡 ") + m.text);
                } else if constexpr (std::is_same_v<T, ui_message::Note>) {
                    status_line.set_note(m.key, m.text);
                } else if constexpr (std::is_same_v<T, ui_message::Ready>) {
                    actions->show_ready();
                } else if constexpr (ui_message::is_lane_report<T>) {
                    // A stopped run's last words are not the next run's.
                    if (m.gen == run_flags.run_gen)
                        status_line.report(m);
                } else if (m.lane == root_->shown_lane() && !actions->captions_hidden()) {
                    // A caption for another lane, or one that comes while captions are hidden, is
                    // dropped here and not kept for later: with lane 1 shown, a text for lane 0
                    // never reaches the window.
                    root_->append_caption(m.text);
                    if (ui_timing_)
                        ui_timing_->caption_shown();
                }
            },
            message);
    }
}

void TranslationDisplay::apply_glossary()
{
    const QStringList languages = status_line.languages();
    // Lanes beyond the run's languages get an empty name and so a null glossary, replacing one
    // from an earlier run. With no languages yet, lane 0 falls back to the saved target language;
    // with two, lanes 0 and 1 get theirs and the rest get null.
    for (int lane = 0; lane < routing->lanes(); ++lane) {
        QString language = languages.value(lane);
        if (lane == 0 && language.isEmpty())
            language = settings::target_language(config);
        routing->lane(lane).set_glossary(language.isEmpty() ? nullptr : glossary_->ready_for(language));
    }
    status_line.set_note(QString(ui_message::NOTE_GLOSSARY), amber(glossary_->note()));
}

void TranslationDisplay::route_languages(const QStringList& languages, const QString& note)
{
    // A language chosen for the screen stays chosen while the run has it.
    const QString screen_language = status_line.languages().value(screen_lane_);
    // Replaces the list that the screen's language was just read from, so the two steps cannot be
    // swapped.
    status_line.start_languages(languages);
    // A missing language gives -1, which becomes lane 0. If the screen showed French and the new
    // run has Spanish, German and French, it moves to lane 2; if the run has only Spanish, it
    // shows lane 0.
    screen_lane_ = std::max(0, int(languages.indexOf(screen_language)));
    status_line.set_note(QString(ui_message::NOTE_LANGUAGES), amber(note));
    root_->set_run_languages(languages);
    // Reads the languages back from the status line, so it must follow start_languages().
    apply_glossary();
    routing->start_run(*config.snapshot(), languages);
}

void TranslationDisplay::show_screen_lane(int lane)
{
    const QStringList languages = status_line.languages();
    // The limit is the run's own language count, not the number of pipelines: with two languages,
    // lane 2 is ignored even where a pipeline for it exists.
    if (lane < 0 || lane >= languages.size())
        return;
    screen_lane_ = lane;
    // Starts from the new lane's present caption, so the screen need not wait for the next words
    // to change language.
    screen_sink_.restart(routing->lane(lane).reported_caption());
    status_line.set_status(QStringLiteral("🖥 Caption screen: %1").arg(languages[lane]));
}

void TranslationDisplay::show_on_caption_screen(const captions::layout::Shown& shown)
{
    caption_screen_->show(shown);
}

void TranslationDisplay::toggle_overlay()
{
    if (auto changed = root_->set_overlay_mode(!root_->overlay_mode()); !changed)
        status_line.set_status(QStringLiteral("🔴 Transparency not supported: ") + changed.error());
}

void TranslationDisplay::update_level_bar()
{
    // The meter's tick is the UI thread's one timer that always runs: how
    // late it comes shows whether the thread was held up.
    if (ui_timing_)
        ui_timing_->tick_started();
    // Reading and clearing in one step keeps a clip that a worker reports in between. The idle
    // meter's own flag is taken even when this one was set, so it cannot light the next tick as
    // well.
    bool clipped = audio_clipped.exchange(false);
    if (idle_meter_ && idle_meter_->take_clipped())
        clipped = true;
    root_->show_meter(audio_level.load(), clipped);
    show_control->tick();
    if (ui_timing_)
        ui_timing_->tick_scheduled(METER_INTERVAL_MS);
}

void TranslationDisplay::apply_output_settings()
{
    // Written on every call: a success gives an empty text, which removes the note of an earlier
    // failure.
    status_line.set_note(QString(ui_message::NOTE_OVERLAY), failure_text(routing->apply_settings(config)));
    show_control->apply_settings();
    screen_sink_.set_style(captions::layout::screen_style(config));
}

void TranslationDisplay::show_settings()
{
    // The dialog writes the file itself: the saves of keys before it come first.
    actions->flush_gain_save();
    // Called when the dialog is about to open, after the device lists are in, so the flush inside
    // also covers keys saved during that wait.
    const auto inputs = [this] {
        settings_writer.flush();
        dialogs::SettingsDialogInputs inputs;
        // A copy: edits in the dialog leave the live settings alone until the result is applied.
        inputs.config = *config.snapshot();
        inputs.languages = LANGUAGES_SORTED;
        inputs.settings_file = &settings_file;
        inputs.blocklist_path = captions::BLOCKLIST_FILE();
        inputs.glossary_path = glossary_->path();
        inputs.keychain_thread = &keychain_thread;
        return inputs;
    };
    // Two notes "a" and "b" show as one amber "a · b"; none gives an empty text, which clears the
    // previous note.
    const auto chosen = [this](const dialogs::SettingsChoice& choice) {
        apply_settings_result(choice.result, choice.input_name);
        status_line.set_note(
            QString(ui_message::NOTE_SETTINGS), amber(choice.notes.join(QStringLiteral(" · "))));
    };
    // The token may have been replaced in a cancelled dialog, which keeps it at once.
    settings_launcher_.open(root_.get(), inputs, chosen, [this] { show_control->apply_settings(); });
}

void TranslationDisplay::apply_settings_result(const Json& result, const QString& input_name)
{
    // Stopped first, because the keys below are changed one by one and a live run could see a
    // mixture of old and new. Keys absent from the result keep their values.
    run_controller->stop_translation();
    for (const auto& [key, value] : result.items())
        config.set(key, value);
    // Programmatic changes: neither handler runs, so nothing is saved or restarted here.
    root_->set_language(settings::target_language(config));
    root_->set_speak(settings::audio_out_enabled(config));
    propresenter.setup_propresenter(result);
    // Done before the start below, so the new run begins on outputs that already follow the new
    // settings.
    apply_output_settings();
    // Tests that a device is saved, not its number, so index 0 counts as a choice. With none
    // saved, the run stays stopped.
    if (const auto device = settings::device_index(config))
        run_controller->start_translation(static_cast<int>(*device), settings::source_language(config),
            settings::target_language(config),
            input_name.isEmpty() ? settings::audio_in_name(config) : input_name);
}

void TranslationDisplay::show_audience_page()
{
    dialogs::show_audience_window(root_.get(),
        dialogs::AudienceInfo{overlay_server.is_running(), overlay_server.port(), lan_ipv4_addresses(),
            [this] { return overlay_server.listening(); }, config.snapshot(), caption_screen_.get()});
}

bool TranslationDisplay::pop_ups_held() const
{
    // Null until the caption screen has a window, hence the check before its full-screen state is
    // read.
    const QWidget* screen = caption_screen_ ? caption_screen_->window() : nullptr;
    return run_flags.is_running || run_controller->starting() || root_->overlay_mode()
        || root_->isFullScreen() || (screen && screen->isFullScreen());
}

void TranslationDisplay::show_ai_notice()
{
    // Not over a live picture: it waits for the run to stop.
    if (pop_ups_held()) {
        // Asks again each second until nothing holds it. With a first look at 0.9 s and a run that
        // stops at 2.5 s, the looks at 0.9 and 1.9 s are put off and the one at 2.9 s shows the
        // notice.
        QTimer::singleShot(POP_UP_RECHECK_MS, this, &TranslationDisplay::show_ai_notice);
        return;
    }
    // The flag is set in memory and on disk only from this callback, so a notice that never
    // reaches it comes again at the next start.
    dialogs::show_ai_notice(root_.get(), [this] {
        config.set(settings::AI_NOTICE_SHOWN.name, true);
        settings_writer.save_key(settings::AI_NOTICE_SHOWN.name, true);
    });
}

void TranslationDisplay::check_for_update()
{
    // Kept as a member because the answer arrives after this method returns. It is given the same
    // hold test and recheck interval as the AI notice.
    update_prompt_ = std::make_unique<dialogs::UpdatePrompt>(
        root_.get(),
        [this](const QString& text) { status_line.set_note(QString(ui_message::NOTE_UPDATE), text); },
        dialogs::MessageBoxes::standard(), nullptr, [this] { return pop_ups_held(); },
        std::chrono::milliseconds(POP_UP_RECHECK_MS));
    update_prompt_->start(settings::server_base(config), product::APP_VERSION);
}
