/*
 * Carries out the operator's actions on the parts it was given. An action changes the shared
 * values first, then signals the window, and mute and Clear/Show settle the status line last.
 * Settings go both to the config in memory and to the writer for the file; a new language or
 * speech setting also restarts a running run. The gain alone is written late, through a timer that
 * each change starts again.
 */
#include "control/operator_actions.h"

#include "audio/audio_playback.h"
#include "base/product.h"
#include "base/run_flags.h"
#include "captions/caption_constants.h"
#include "captions/caption_pipeline.h"
#include "control/run_controller.h"
#include "control/status_line.h"
#include "outputs/propresenter_link.h"
#include "outputs/transcript.h"
#include "outputs/transcript_writer.h"
#include "settings/config.h"
#include "settings/settings_keys.h"
#include "settings/settings_writer.h"

namespace {

const QString MUTED_STATUS = QStringLiteral("🔇 Muted — nothing is translated until you press Unmute");

} // namespace

OperatorActions::OperatorActions(Parts parts, QObject* parent)
    : QObject(parent)
    , parts_(std::move(parts))
{
    gain_save_timer_.setSingleShot(true);
    gain_save_timer_.setInterval(GAIN_SAVE_DELAY_MS);
    // Reads the gain when the timer fires, not when it was started, so the newest value is the one
    // saved.
    connect(&gain_save_timer_, &QTimer::timeout, this,
        [this] { parts_.settings.save_key(settings::MIC_GAIN.name, parts_.mic_gain.load()); });
}

OperatorActions::~OperatorActions()
{
    flush_gain_save();
}

void OperatorActions::toggle_mute()
{
    parts_.muted = !parts_.muted;
    emit muted_changed(parts_.muted);
    const auto& running = parts_.runs._running_status;
    // Only a live run with a known status shows that status again; without a run, or while one is
    // still connecting, the general muted text is shown.
    if (parts_.muted && parts_.run_flags.is_running && parts_.session_ready && running)
        parts_.status.set_status(*running); // shown marked muted, with what the run does
    else if (parts_.muted)
        parts_.status.set_status(MUTED_STATUS);
    else
        restore_status();
}

bool OperatorActions::muted() const
{
    return parts_.muted;
}

void OperatorActions::toggle_captions()
{
    // The languages hide and show together.
    const bool hidden = parts_.captions.front()->toggle_hidden();
    // These are toggled, not set to `hidden`, so they match the first pipeline only while nothing
    // else toggles one of them alone. The list must not be empty, as the first one's answer stands
    // for all.
    for (std::size_t i = 1; i < parts_.captions.size(); ++i)
        parts_.captions[i]->toggle_hidden();
    parts_.playback.flush();
    for (ProPresenterLink* link : parts_.propresenter)
        link->_clear_propresenter();
    emit captions_hidden_changed(hidden);
    if (hidden)
        parts_.status.set_status(captions::STATUS_CAPTIONS_HIDDEN);
    else
        restore_status();
}

bool OperatorActions::captions_hidden() const
{
    return parts_.captions.front()->captions_hidden();
}

void OperatorActions::choose_language(const QString& language)
{
    choose_language_then(language, {});
}

void OperatorActions::choose_language_then(const QString& language, std::function<void(bool saved)> saved)
{
    const Json name = settings::utf8(language);
    // Set before the signal and the restart, so both find the new language in the config. Choosing
    // the current language again still saves it and restarts a running run.
    parts_.config.set(settings::TARGET_LANGUAGE.name, name);
    parts_.settings.save_key(settings::TARGET_LANGUAGE.name, name, std::move(saved));
    emit language_changed(language);
    if (parts_.run_flags.is_running)
        parts_.runs.restart_run(language);
}

void OperatorActions::set_speaker(const QString& name)
{
    const QString cleaned = transcript::speaker_name(name);
    // Compared after cleaning, so a name that differs only in what the cleaning removes neither
    // reaches the transcripts nor signals.
    if (cleaned == speaker_)
        return;
    speaker_ = cleaned;
    parts_.transcripts.set_speaker(cleaned);
    emit speaker_changed(cleaned);
}

void OperatorActions::set_speak(bool speak)
{
    parts_.config.set(settings::AUDIO_OUT_ENABLED.name, speak);
    parts_.settings.save_key(settings::AUDIO_OUT_ENABLED.name, speak);
    if (parts_.run_flags.is_running)
        parts_.runs.restart_run(settings::target_language(parts_.config));
}

// Rounds through text: 1.26 becomes "1.3" and then 1.3, and that value is used, signalled and
// saved alike.
void OperatorActions::set_gain(double gain)
{
    // Kept to the one decimal the slider shows, as saved.
    gain = QString::number(gain, 'f', 1).toDouble();
    parts_.mic_gain = gain;
    parts_.config.set(settings::MIC_GAIN.name, gain);
    emit gain_changed(gain);
    // Starting an active timer begins its wait again, so a slider drag ends in one write, 600 ms
    // after its last step.
    gain_save_timer_.start();
}

void OperatorActions::flush_gain_save()
{
    // The last gain must not be lost to a quit inside the wait.
    if (gain_save_timer_.isActive()) {
        // Stopped first, so the timer does not save the same gain a second time.
        gain_save_timer_.stop();
        parts_.settings.save_key(settings::MIC_GAIN.name, parts_.mic_gain.load());
    }
}

void OperatorActions::show_ready()
{
    // A run's Ready drained after its Stop must not turn the line green.
    const auto& running = parts_.runs._running_status;
    if (parts_.run_flags.is_running && running && !running->isEmpty())
        parts_.status.set_status(*running);
}

void OperatorActions::restore_status()
{
    if (parts_.run_flags.is_running && parts_.session_ready) {
        // A live run that has no status yet leaves the line as it is, and does not fall through to
        // the ready text meant for no run.
        if (parts_.runs._running_status)
            parts_.status.set_status(*parts_.runs._running_status);
    } else if (!parts_.run_flags.is_running) {
        parts_.status.set_status(product::STATUS_READY);
    }
}
