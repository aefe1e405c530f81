/*
 * Takes a translation run through its life on the UI thread. start_translation() raises the run
 * flags, readies a caption pipeline for each language, announces the texts and starts the session
 * last; stop_translation() ends the same parts. quick_start() and restart_run() both lead into
 * start_translation(), the first after a device lookup off the thread, the second with the device
 * recorded by the previous start. The callbacks built at the end route a session's text to the
 * captions and its speech to the phones and the speaker.
 */
#include "control/run_controller.h"

#include "audio/audio_playback.h"
#include "audio/find_device.h"
#include "base/product.h"
#include "base/run_flags.h"
#include "base/threads/off_thread_call.h"
#include "captions/caption_pipeline.h"
#include "outputs/overlay_server.h"
#include "outputs/propresenter_link.h"
#include "session/language_table.h"
#include "session/session_controller.h"
#include "session/target_languages.h"
#include "settings/config.h"
#include "settings/settings_keys.h"

#include <algorithm>

namespace {

const QString STATUS_STARTING = QStringLiteral("🟡 Starting… speak when the status turns green");
const QString STATUS_NO_INPUT = QStringLiteral("🔴 No audio input device found");

} // namespace

RunController::RunController(Parts parts, QObject* parent)
    : QObject(parent)
    , parts_(parts)
    , censor_builds_(parts.captions.censor().blocklist_path())
{
}

RunController::~RunController() = default;

void RunController::start_translation(int device_index, const QString& source_language,
    const QString& target_language, const QString& device_name)
{
    // Set before running_changed is emitted, so a slot that reads the flag already sees the new
    // run.
    parts_.run_flags.is_running = true;
    current_device = device_index;
    current_device_name = device_name;
    // Numbers this run's audio: the output is started with it, and run_callbacks() pushes speech
    // with the number current at that moment.
    const long long gen = ++parts_.run_flags.run_gen;
    emit running_changed(true);

    const TargetLanguages targets = target_languages(target_language, parts_.config);
    // Cut to the pipelines at hand: with two extra ones, five names become the first three. The
    // indexing of extra_captions below relies on this.
    const QStringList languages = targets.names.mid(0, 1 + qsizetype(parts_.extra_captions.size()));
    // Each language's captions are filtered with its own list, built off
    // this thread; a caption waits for its filter, never passes without it.
    const auto filters = censor_builds_.build(languages, settings::profanity_filter(parts_.config));
    for (qsizetype i = 0; i < languages.size(); ++i) {
        CaptionPipeline& pipeline = i == 0 ? parts_.captions : *parts_.extra_captions[std::size_t(i - 1)];
        // Handed over before the session starts, so no caption of this run can come ahead of its
        // filter.
        pipeline.censor().set_pending(filters[std::size_t(i)]);
        pipeline.start_run();
    }
    emit run_languages(languages, targets.note);
    // Lowered before the session starts: ShowControl takes a running session with this flag set as
    // live, and a value left by the last run would answer a start too early.
    parts_.session_ready = false;

    const bool speak = settings::audio_out_enabled(parts_.config);
    parts_.audio_out_enabled = speak;
    const QString source = source_language == AUTO_DETECT ? QStringLiteral("Speech") : source_language;
    // Optional parts bring their own separator, so absent ones leave no gap: "🟢 Speech → German,
    // French | 🔊" has neither device nor PP. One arg() call substitutes all five in a single pass,
    // so a device name containing %1 stays as it is.
    _status_base = QStringLiteral("🟢 %1 → %2%3%4%5")
                       .arg(source, languages.join(QStringLiteral(", ")),
                           device_name.isEmpty() ? QString() : QStringLiteral(" | 🎙 ") + device_name,
                           parts_.propresenter.pp_enabled() ? QStringLiteral(" | PP→on") : QString(),
                           speak ? QStringLiteral(" | 🔊") : QString());
    _running_status = *_status_base + QStringLiteral(" | F1 settings | F2 overlay | ESC quit");

    emit status_changed(STATUS_STARTING);
    emit run_starting();

    if (speak)
        parts_.audio_playback.start_audio_output(gen);

    parts_.session.start(gen, device_index, source_language, languages);
}

void RunController::stop_translation()
{
    // exchange() tells whether a run was active. A stop while idle still goes through every part
    // below, but leaves the status text as it stands.
    const bool was_running = parts_.run_flags.is_running.exchange(false);
    emit running_changed(false);
    if (was_running)
        emit status_changed(product::STATUS_STOPPED);
    parts_.audio_playback.push_end_marker();
    parts_.captions.end_run();
    for (CaptionPipeline* extra : parts_.extra_captions)
        extra->end_run();
    parts_.session.stop();
}

void RunController::quick_start()
{
    // A second press during a lookup is dropped. The flag is tested again when the answer comes,
    // as the lookup leaves time for another start.
    if (parts_.run_flags.is_running || lookup_pending_)
        return;
    look_up_device([this](const InputChoice& choice) {
        // A run started meanwhile (the settings dialog) wins.
        if (parts_.run_flags.is_running)
            return;
        // A failed lookup ends here too, since look_up_device() turns its error into an empty
        // choice.
        if (!choice.index) {
            emit status_changed(STATUS_NO_INPUT);
            return;
        }
        // Must precede start_translation(), which reads pp_enabled() for the status text.
        parts_.propresenter.setup_propresenter(*parts_.config.snapshot());
        start_translation(*choice.index, settings::source_language(parts_.config),
            settings::target_language(parts_.config), choice.name);
        // Never saved in the saved one's place: it may be back next time.
        device_note.reset();
        if (choice.missing) {
            device_note = choice.substitution_note();
            emit device_substituted(*device_note);
        }
    });
}

void RunController::restart_run(const QString& target_language)
{
    // Every started run recorded its device, so a restart needs no lookup.
    const std::optional<int> device = current_device;
    // Device and name are copied before the stop, whose signals run other code while these public
    // members are open to change.
    const QString name = current_device_name;
    stop_translation();
    if (device)
        start_translation(*device, settings::source_language(parts_.config), target_language, name);
}

void RunController::look_up_device(std::function<void(const InputChoice&)> then)
{
    lookup_pending_ = true;
    // The lookup owns its copy of the settings: it may outlive this object.
    call_off_thread(
        device_lookup_, this,
        [snapshot = parts_.config.snapshot()]() -> InputChoice {
            auto found = find_input(Config(*snapshot));
            return found ? std::move(*found) : InputChoice{};
        },
        [this, then = std::move(then)](InputChoice choice) {
            // Cleared before `then`: ShowControl counts a start as failed only with no lookup
            // pending, so a no-input status emitted from there must find this false.
            lookup_pending_ = false;
            then(choice);
        });
}

SessionCallbacks language_callbacks(CaptionPipeline& captions, OverlayServer& phones, int index)
{
    const auto lane = std::size_t(index);
    SessionCallbacks callbacks;
    callbacks.on_transcript = [&captions](const QString& text) { captions.on_transcript(text); };
    callbacks.on_turn_complete = [&captions] { captions.on_turn_complete(); };
    callbacks.on_interrupted = [&phones, lane] { phones.speech_interrupted(lane); };
    callbacks.on_speech
        = [&phones, lane](const QByteArray& pcm, int rate) { phones.speech(lane, pcm, rate); };
    return callbacks;
}

SessionCallbacks run_callbacks(CaptionPipeline& captions, OverlayServer& phones,
    AudioPlayback& audio_playback, const RunFlags& run_flags, const std::atomic<bool>& audio_out_enabled)
{
    // What every language does, and the speaker besides.
    SessionCallbacks callbacks = language_callbacks(captions, phones, 0);
    // The capture copies the phones' callback before the assignment replaces it, so the new one
    // extends the old instead of calling itself.
    callbacks.on_interrupted = [to_phones = callbacks.on_interrupted, &audio_playback] {
        to_phones();
        audio_playback.flush();
    };
    callbacks.on_speech = [to_phones = callbacks.on_speech, &audio_playback, &run_flags, &audio_out_enabled](
                              const QByteArray& pcm, int rate) {
        to_phones(pcm, rate);
        // Both atomics are read for each chunk, not captured once: the speaker can be switched
        // during a run, and the callbacks can serve later runs with their own numbers.
        if (audio_out_enabled)
            audio_playback.push(run_flags.run_gen.load(), pcm, rate);
    };
    return callbacks;
}
