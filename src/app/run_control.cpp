// Starting and stopping runs, and the main bar handlers that do it.
#include "app/translation_display.h"

#include "audio/find_device.h"
#include "base/product.h"
#include "captions/caption_pump.h"
#include "session/language_table.h"
#include "session/session_credential.h"
#include "settings/settings_keys.h"
#include "ui/main_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

const QString STATUS_STARTING = QStringLiteral("🟡 Starting… speak when the status turns green");
const QString STATUS_NO_INPUT = QStringLiteral("🔴 No audio input device found");

std::optional<int> resolve_input(const Config& config)
{
    const auto found = find_device(config);
    if (!found)
        return std::nullopt;
    return *found;
}

} // namespace

// Ties the session to the captions, the sound output and ProPresenter. The lambdas capture this
// object, so it must outlive whatever holds the callbacks.
SessionCallbacks TranslationDisplay::session_callbacks()
{
    SessionCallbacks callbacks;
    callbacks.on_transcript = [this](const QString& text) { caption_state.add_transcript_text(text); };
    callbacks.on_turn_complete = [this] { caption_state.end_turn(); };
    callbacks.on_interrupted = [this] { audio_playback.flush(); };
    // Speech is dropped while audio_out_enabled is false; start_translation() sets that flag anew
    // for a run.
    callbacks.on_speech = [this](const QByteArray& pcm, int rate) {
        if (audio_out_enabled)
            audio_playback.push(run_flags.run_gen.load(), pcm, rate);
    };
    // The pump is started first and then handed to the caller, who owns it. The ProPresenter limit
    // and switch are passed as functions, so they are read when called and not fixed at the start
    // of the run.
    callbacks.make_caption_pump = [this](long long gen) -> std::unique_ptr<QObject> {
        CaptionPushTarget target{[this] { return propresenter.pp_max_chars(); },
            [this] { return propresenter.pp_enabled(); },
            [this](const QString& text) { propresenter.pp_send(text); }};
        auto pump = std::make_unique<CaptionPump>(caption_state, run_flags, gen, std::move(target));
        pump->start();
        return pump;
    };
    return callbacks;
}

// Takes a new run number, clears what the last run left, and starts the session last, when censor,
// captions and sound output are ready for it. It does not end an earlier run: callers check
// is_running or call stop_translation() first.
void TranslationDisplay::start_translation(
    int device_index, const QString& source_language, const QString& target_language)
{
    run_flags.is_running = true;
    current_device = device_index;
    // The increment comes first, so gen is the new number: after run 4 this gives 5, and the sound
    // output and the session both get 5.
    const long long gen = ++run_flags.run_gen;

    root_->start_btn->setEnabled(false);
    root_->stop_btn->setEnabled(true);

    censor.build_censor(target_language, settings::profanity_filter(config));

    caption_state.reset_for_run();
    // Cleared before the session starts, so that the last run's readiness is not taken for this
    // one's.
    _session_ready = false;

    audio_out_enabled = settings::audio_out_enabled(config);
    const QString source = source_language == AUTO_DETECT ? QStringLiteral("Speech") : source_language;
    // With auto-detect, target Spanish, ProPresenter on and speech off this gives "🟢 Speech →
    // Spanish | PP→on". The four texts go in through one arg() call, so a percent sign in a name
    // is not taken for a placeholder.
    _status_base = QStringLiteral("🟢 %1 → %2%3%4")
                       .arg(source, target_language,
                           propresenter.pp_enabled() ? QStringLiteral(" | PP→on") : QString(),
                           audio_out_enabled ? QStringLiteral(" | 🔊") : QString());
    _running_status = *_status_base + QStringLiteral(" | F1 settings | F2 overlay | ESC quit");

    set_status(STATUS_STARTING);
    root_->text_display->clear();

    if (audio_out_enabled)
        audio_playback.start_audio_output(gen);

    session->start(gen, device_index, source_language, target_language);
}

void TranslationDisplay::stop_translation()
{
    // Reads the old value and clears it in one step. The stopped text is for a run that was really
    // on; stopping an idle display leaves its status as it is, but the rest below still runs.
    const bool was_running = run_flags.is_running.exchange(false);
    root_->start_btn->setEnabled(true);
    root_->stop_btn->setEnabled(false);
    if (was_running)
        set_status(product::STATUS_STOPPED);
    audio_playback.push_end_marker();
    session->stop();
}

void TranslationDisplay::quick_start()
{
    if (run_flags.is_running)
        return;
    const auto device = resolve_input(config);
    if (!device) {
        set_status(STATUS_NO_INPUT);
        return;
    }
    // Comes before the start, which asks pp_enabled() for the status text.
    propresenter.setup_propresenter(*config.snapshot());
    start_translation(*device, settings::source_language(config), settings::target_language(config));
}

void TranslationDisplay::restart_run(const QString& target_language)
{
    // Settled before the stop: the device of the last run, or a fresh search if there was none. If
    // neither gives a device, the run stays stopped.
    const std::optional<int> device = current_device ? current_device : resolve_input(config);
    stop_translation();
    if (device)
        start_translation(*device, settings::source_language(config), target_language);
}

void TranslationDisplay::_quick_lang_changed()
{
    const QString language = root_->lang_menu->currentText();
    config.set(settings::TARGET_LANGUAGE.name, settings::utf8(language));
    _save_config_key(settings::TARGET_LANGUAGE.name, settings::utf8(language));
    // The session gets its target language when it starts, so a run in progress has to start
    // again.
    if (run_flags.is_running)
        restart_run(language);
    // lineEdit() is null when the combo box is not editable.
    if (QLineEdit* edit = root_->lang_menu->lineEdit())
        edit->deselect();
}

void TranslationDisplay::_quick_speak_changed()
{
    const bool speak = root_->speak_chk->isChecked();
    config.set(settings::AUDIO_OUT_ENABLED.name, speak);
    _save_config_key(settings::AUDIO_OUT_ENABLED.name, speak);
    // A run reads the speech setting once, in start_translation(), so the change needs a new run
    // to take effect.
    if (run_flags.is_running)
        restart_run(settings::target_language(config));
}
