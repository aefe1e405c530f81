#include "session/session_runner.h"

#include "audio/capture_format.h"
#include "session/chunk_preparation.h"
#include "session/run_capture.h"
#include "session/session_log.h"
#include "settings/settings_keys.h"

#include <algorithm>
#include <cmath>
#include <utility>

SessionRunner::SessionRunner(const SessionEnvironment& env, SessionShared& shared, Run run)
    : env_(env)
    , shared_(shared)
    , run_(std::move(run))
    , ring_(static_cast<std::size_t>(std::ceil(ring_seconds(env_.config) * SAMPLE_RATE / CHUNK_SIZE)))
{
    for (int i = 0; i < run_.target_languages.size(); ++i) {
        const auto extra = static_cast<std::size_t>(i - 1);
        SessionCallbacks callbacks = i == 0       ? env_.callbacks
            : extra < env_.extra_callbacks.size() ? env_.extra_callbacks[extra]
                                                  : SessionCallbacks{};
        SessionLane::Setup setup;
        setup.gen = run_.gen;
        setup.index = i;
        setup.language = run_.target_languages[i];
        setup.several = run_.target_languages.size() > 1;
        setup.callbacks = std::move(callbacks);
        setup.config = &env_.config;
        setup.usage = env_.usage;
        // Children, so they move to the session thread with the runner.
        auto lane = std::make_unique<SessionLane>(static_cast<SessionLane::Host&>(*this), std::move(setup));
        lane->setParent(this);
        lanes_.push_back(std::move(lane));
    }
}

SessionRunner::~SessionRunner()
{
    for (auto& lane : lanes_)
        lane->setParent(nullptr); // owned by lanes_, not by the QObject tree
    lanes_.clear();
    capture_.reset();
}

double SessionRunner::ring_seconds(const Config& config)
{
    return std::max(RING_SECONDS, settings::live_silence_limit_ms(config) / 1000.0 + RING_MARGIN_S);
}

bool SessionRunner::is_current() const
{
    return !shared_.quitting.load() && env_.run_flags.is_current(run_.gen);
}

void SessionRunner::post(UiMessage message) const
{
    env_.text_queue.push(std::move(message));
}

int SessionRunner::scaled_ms(double seconds) const
{
    return std::max(0, int(std::lround(seconds * 1000.0 * env_.time_scale)));
}

double SessionRunner::now() const
{
    return env_.clock();
}

double SessionRunner::time_scale() const
{
    return env_.time_scale;
}

bool SessionRunner::quitting() const
{
    return shared_.quitting.load();
}

bool SessionRunner::speaks_for_itself() const
{
    return env_.run_flags.run_gen.load() == run_.gen && !shared_.quitting.load();
}

const QString& SessionRunner::api_key() const
{
    return *api_key_;
}

const QString& SessionRunner::credential_error() const
{
    return credential_error_;
}

const ChunkRing& SessionRunner::ring() const
{
    return ring_;
}

bool SessionRunner::other_lane_live(const SessionLane& lane) const
{
    return std::any_of(lanes_.begin(), lanes_.end(),
        [&lane](const auto& other) { return other.get() != &lane && other->live(); });
}

void SessionRunner::lane_live_changed(const SessionLane& lane)
{
    if (lane.live())
        show_live();
    else
        env_.session_ready.store(false); // nothing takes the audio as the status says
}

void SessionRunner::translate()
{
    try {
        if (lanes_.empty())
            throw std::runtime_error("No target language");
        for (auto& lane : lanes_)
            lane->prepare(build_session_config(run_.source_language, lane->language(), env_.config));
    } catch (const std::exception& e) {
        qCDebug(session_log) << "run" << run_.gen << "cannot go on:" << e.what();
        if (speaks_for_itself()) {
            if (env_.run_flags.is_running.load())
                post(ui_message::Error{QString::fromUtf8(e.what())});
            env_.run_flags.is_running.store(false);
        }
        finish();
        return;
    }
    qCDebug(session_log) << "run" << run_.gen << "starts:" << run_.source_language << "->"
                         << run_.target_languages.join(u", ") << "from input device" << run_.device_index;
    if (env_.usage != nullptr && is_current())
        env_.usage->start(run_.target_languages);
    start_capture();
    for (auto& lane : lanes_)
        lane->feed(conn::event::Start{});
}

void SessionRunner::start_capture()
{
    auto post_back = [this](auto fn) {
        // Runs on the capture's worker; the runner outlives its capture.
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
    };
    RunCapture::Events events;
    events.on_chunk = [this, post_back](QByteArray pcm, double captured_at) {
        post_back([this, pcm = std::move(pcm), captured_at]() mutable {
            on_captured(std::move(pcm), captured_at);
        });
    };
    events.on_lost
        = [this, post_back](const QString& reason) { post_back([this, reason] { on_input_lost(reason); }); };
    events.on_opened
        = [this, post_back](const QString& name) { post_back([this, name] { on_input_opened(name); }); };
    capture_
        = std::make_unique<RunCapture>(run_.device_index, std::move(events), env_.clock, env_.time_scale);
}

void SessionRunner::request_credential()
{
    // One call for every lane that waits; the answer comes back through this
    // thread's loop. A credential call that hangs in the keychain holds up
    // neither the end of the run nor quitting, and its answer is dropped with
    // the runner.
    if (std::exchange(credential_asked_, true))
        return;
    auto fail = [this](const QString& error) {
        QMetaObject::invokeMethod(
            this,
            [this, error] {
                on_credential(Credential{std::nullopt, error});
            },
            Qt::QueuedConnection);
    };
    if (!env_.credential_source) {
        fail(QStringLiteral("No credential source"));
        return;
    }
    try {
        env_.credential_source(this, [this](Credential credential) { on_credential(std::move(credential)); });
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
    }
}

void SessionRunner::on_credential(Credential credential)
{
    credential_asked_ = false;
    if (finished_)
        return;
    using Outcome = conn::event::Credential::Outcome;
    const Outcome outcome = credential.api_key ? Outcome::Read
        : credential.retry                     ? Outcome::Retry
                                               : Outcome::Missing;
    if (outcome == Outcome::Retry)
        qCDebug(session_log) << "run" << run_.gen << "could not read the keychain:" << credential.error;
    // The credential is read once per run: a keychain that fails later in
    // the run cannot end it.
    api_key_ = std::move(credential.api_key);
    credential_error_ = credential.error;
    const bool current = is_current();
    for (auto& lane : lanes_) {
        if (!lane->waiting_for_credential())
            continue;
        if (!current)
            lane->feed(conn::event::Stop{shared_.quitting.load()});
        lane->feed(conn::event::Credential{outcome});
    }
}

void SessionRunner::show_live()
{
    // A run without its input is not running, whatever the connection says;
    // with several languages it is running once every one is live.
    // A successor going live says nothing new: the status is green already.
    if (!input_open_ || !is_current())
        return;
    for (const auto& lane : lanes_) {
        if (!lane->live())
            return;
    }
    if (env_.session_ready.exchange(true))
        return;
    qCDebug(session_log) << "run" << run_.gen << "is live";
    post(ui_message::Ready{});
}

void SessionRunner::on_captured(QByteArray pcm, double captured_at)
{
    if (finished_)
        return;
    // Gain, level, mute and the gate apply as the chunk is captured: the
    // meter moves while no connection is up, and a replay sends what the
    // operator heard, not what the mute says later.
    auto prepared = prepare_chunk(std::move(pcm), env_.mic_gain.load(), env_.muted.load(), env_.config,
        env_.clock(), shared_.gate_open_until);
    if (!prepared) {
        if (!std::exchange(audio_error_said_, true) && is_current())
            post(ui_message::Error{QStringLiteral("Audio: ") + prepared.error()});
        return;
    }
    env_.audio_level.store(prepared->level);
    if (prepared->clipped && env_.audio_clipped)
        env_.audio_clipped->store(true);
    ring_.append(std::move(prepared->pcm), captured_at);
    for (auto& lane : lanes_)
        lane->pump_audio();
}

void SessionRunner::on_input_lost(const QString& reason)
{
    if (finished_)
        return;
    qCDebug(session_log) << "run" << run_.gen << "input lost:" << reason;
    input_open_ = false;
    input_was_lost_ = true;
    env_.audio_level.store(0.0);
    env_.session_ready.store(false);
    if (is_current())
        post(ui_message::Status{STATUS_INPUT_LOST + QStringLiteral(" (%1)").arg(reason)});
}

void SessionRunner::on_input_opened(const QString& device_name)
{
    if (finished_ || std::exchange(input_open_, true))
        return;
    qCDebug(session_log) << "run" << run_.gen << "input open:" << device_name;
    if (!is_current())
        return;
    // Which device came back stays said beside the status: after a replug
    // the name finds the device again, possibly at another index.
    if (std::exchange(input_was_lost_, false))
        post(ui_message::Note{QString(ui_message::NOTE_INPUT_DEVICE), STATUS_INPUT_BACK.arg(device_name)});
    // Green again once every language is live; until then their own status stands.
    show_live();
}

void SessionRunner::close_session()
{
    for (auto& lane : lanes_)
        lane->feed(conn::event::Stop{shared_.quitting.load()});
}

void SessionRunner::lane_finished()
{
    // The run ends with its last language: a language that cannot go on
    // (no credential) ends them all, since they share it.
    for (const auto& lane : lanes_) {
        if (!lane->finished())
            return;
    }
    finish();
}

void SessionRunner::finish()
{
    if (finished_)
        return;
    finished_ = true;
    qCDebug(session_log) << "run" << run_.gen << "ended";
    env_.session_ready.store(false);
    for (auto& lane : lanes_)
        lane->close_all();
    // The device is free for the idle meter (or the next run) at once.
    capture_.reset();
    if (finished)
        QMetaObject::invokeMethod(
            this, [this] { finished(); }, Qt::QueuedConnection);
}
