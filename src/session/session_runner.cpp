#include "session/session_runner.h"

#include "audio/capture_format.h"
#include "session/chunk_preparation.h"
#include "session/content_dispatch.h"
#include "session/run_capture.h"
#include "session/session_log.h"
#include "settings/settings_keys.h"

#include <algorithm>
#include <cmath>
#include <utility>

struct SessionRunner::Connection {
    long long id = 0;
    LiveClient* client = nullptr; // child of the runner
    QTimer ready_timer;
    QTimer connect_timer;
    QTimer drain_quiet; // restarted by each message while it drains
    QTimer drain_limit;
    bool error_shown = false; // its red status is out
    bool closed = false;

    void stop_timers()
    {
        ready_timer.stop();
        connect_timer.stop();
        drain_quiet.stop();
        drain_limit.stop();
    }
};

SessionRunner::SessionRunner(const SessionEnvironment& env, SessionShared& shared, Run run)
    : env_(env)
    , shared_(shared)
    , run_(std::move(run))
    , ring_(static_cast<std::size_t>(std::ceil(RING_SECONDS * SAMPLE_RATE / CHUNK_SIZE)))
    , backoff_timer_(this) // a child, so it moves to the session thread with the runner
{
    backoff_timer_.setSingleShot(true);
    backoff_timer_.setTimerType(Qt::PreciseTimer);
    connect(&backoff_timer_, &QTimer::timeout, this, [this] { feed(conn::event::RetryDue{}); });
}

SessionRunner::~SessionRunner()
{
    connections_.clear();
    capture_.reset();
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

SessionRunner::Connection* SessionRunner::connection(long long id) const
{
    const auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : it->second.get();
}

SessionRunner::Connection* SessionRunner::audio_connection() const
{
    const conn::Link* link = machine_.with_role(conn::Role::Streaming);
    return link != nullptr ? connection(link->id) : nullptr;
}

void SessionRunner::translate()
{
    try {
        config_ = build_session_config(run_.source_language, run_.target_language, env_.config);
        setup_message_ = live::encode_setup(config_);
    } catch (const std::exception& e) {
        qCDebug(session_log) << "run" << run_.gen << "cannot go on:" << e.what();
        if (env_.run_flags.run_gen.load() == run_.gen && !shared_.quitting.load()) {
            if (env_.run_flags.is_running.load())
                post(ui_message::Error{QString::fromUtf8(e.what())});
            env_.run_flags.is_running.store(false);
        }
        finish();
        return;
    }
    qCDebug(session_log) << "run" << run_.gen << "starts:" << run_.source_language << "->"
                         << run_.target_language << "from input device" << run_.device_index;
    start_capture();
    feed(conn::event::Start{});
}

void SessionRunner::feed(const conn::Event& event)
{
    if (finished_)
        return;
    // A run that is no longer current stops, whatever happened.
    const bool stop = !is_current() && !std::holds_alternative<conn::event::Stop>(event)
        && !std::holds_alternative<conn::event::Credential>(event);
    if (stop) {
        feed(conn::event::Stop{shared_.quitting.load()});
        return;
    }
    auto next = conn::step(std::move(machine_), event);
    machine_ = std::move(next.state);
    for (const conn::Action& action : next.actions) {
        if (finished_)
            return;
        carry_out(action);
    }
    if (!machine_.draining())
        deliver_held();
}

void SessionRunner::carry_out(const conn::Action& action)
{
    namespace a = conn::action;
    std::visit(
        [this](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, a::FetchCredential>) {
                request_credential();
            } else if constexpr (std::is_same_v<T, a::Open>) {
                open_connection(x);
            } else if constexpr (std::is_same_v<T, a::SendAudio>) {
                qCDebug(session_log) << "connection" << x.id << "takes the audio from chunk" << send_from_;
                pump_audio();
            } else if constexpr (std::is_same_v<T, a::Drain>) {
                if (Connection* c = connection(x.id))
                    drain(*c);
            } else if constexpr (std::is_same_v<T, a::Close>) {
                if (Connection* c = connection(x.id); c && !c->closed) {
                    c->stop_timers();
                    c->client->close_gracefully(std::chrono::milliseconds(scaled_ms(CLOSE_WAIT_S)));
                }
            } else if constexpr (std::is_same_v<T, a::RetryIn>) {
                qCDebug(session_log) << "run" << run_.gen << "tries again in" << x.seconds << "s";
                backoff_timer_.start(scaled_ms(x.seconds));
            } else if constexpr (std::is_same_v<T, a::ForgetHandle>) {
                qCDebug(session_log) << "run" << run_.gen << "could not resume; a new session follows";
                resume_handle_.clear();
            } else if constexpr (std::is_same_v<T, a::ShowLost>) {
                Connection* c = connection(x.id);
                if (c && !std::exchange(c->error_shown, true) && c->client->close_info())
                    post(
                        ui_message::Error{QStringLiteral("Receive: ") + c->client->close_info()->describe()});
            } else if constexpr (std::is_same_v<T, a::ShowReconnecting>) {
                // The service's reason (e.g. an invalid key) tells the
                // operator why the run keeps reconnecting.
                const Connection* c = connection(x.id);
                const QString reason
                    = c && c->client->close_info() ? c->client->close_info()->reason : QString();
                post(ui_message::Status{STATUS_RECONNECTING
                    + (reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason))});
            } else if constexpr (std::is_same_v<T, a::ShowKeychainRetry>) {
                post(ui_message::Status{
                    STATUS_KEYCHAIN_RETRY + QStringLiteral(" (%1)").arg(credential_error_)});
            } else if constexpr (std::is_same_v<T, a::ShowMissingCredential>) {
                // The error stays visible after a Stop (the operator still
                // needs to know), but a newer run speaks for itself.
                qCDebug(session_log) << "run" << run_.gen << "has no credential:" << credential_error_;
                if (env_.run_flags.run_gen.load() == run_.gen && !shared_.quitting.load())
                    post(ui_message::Error{credential_error_});
            } else if constexpr (std::is_same_v<T, a::ShowLive>) {
                show_live();
            } else if constexpr (std::is_same_v<T, a::NotLive>) {
                env_.session_ready.store(false);
            } else if constexpr (std::is_same_v<T, a::Finish>) {
                finish();
            }
        },
        action);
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
    // The answer comes back through this thread's loop; a credential call
    // that hangs in the keychain holds up neither the end of the run nor
    // quitting, and its answer is dropped with the runner.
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
    if (finished_ || machine_.phase != conn::Phase::FetchingCredential)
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
    if (!is_current())
        feed(conn::event::Stop{shared_.quitting.load()});
    feed(conn::event::Credential{outcome});
}

void SessionRunner::open_connection(const conn::action::Open& open)
{
    const QString& api_key = *api_key_;
    const std::optional<QString> base_url = settings::live_api_url(env_.config);

    auto owned = std::make_unique<Connection>();
    Connection& c = *owned;
    c.id = open.id;
    connections_[open.id] = std::move(owned);
    const long long id = open.id;
    LiveClient::Handlers handlers;
    handlers.on_ready = [this, id] { on_ready(id); };
    handlers.on_message = [this, id](const live::ServerMessage& m) { on_message(id, m); };
    handlers.on_bad_message = [this, id](const QString& e) { on_bad_message(id, e); };
    handlers.on_closed = [this, id](const CloseInfo&) { on_closed(id); };
    handlers.on_writable = [this, id] {
        if (const Connection* c = audio_connection(); c != nullptr && c->id == id)
            pump_audio();
    };
    const int silence_limit_ms = settings::live_silence_limit_ms(env_.config);
    LiveClient::Liveness liveness;
    liveness.limit = std::chrono::milliseconds(scaled_ms(silence_limit_ms / 1000.0));
    liveness.ping_every = std::chrono::milliseconds(scaled_ms(PING_EVERY_S));
    liveness.check_every = std::chrono::milliseconds(std::max(1, scaled_ms(LIVENESS_CHECK_S)));
    liveness.limit_shown_s = silence_limit_ms / 1000.0;
    c.client = new LiveClient(std::move(handlers), liveness, this);
    c.connect_timer.setSingleShot(true);
    connect(&c.connect_timer, &QTimer::timeout, this,
        [id] { qCDebug(session_log) << "connection" << id << "got no setupComplete in time; closing"; });
    connect(&c.connect_timer, &QTimer::timeout, c.client, &LiveClient::close);
    c.connect_timer.start(scaled_ms(CONNECT_TIMEOUT_S));
    for (QTimer* timer : {&c.drain_quiet, &c.drain_limit}) {
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, id] { feed(conn::event::Drained{id}); });
    }
    // Host and port only: the credential travels in a header, never here.
    const QUrl where = live::endpoint(api_key, base_url);
    qCDebug(session_log) << "run" << run_.gen << "connection" << id << "connecting to" << where.host()
                         << "port" << where.port(where.scheme() == u"wss" ? 443 : 80)
                         << (open.with_handle ? "to resume the session" : "");
    const QByteArray setup = open.resumption
        ? live::encode_setup(config_, {true, open.with_handle ? resume_handle_ : QString()})
        : setup_message_;
    c.client->open(live::handshake_request(api_key, base_url), setup);
}

void SessionRunner::on_ready(long long id)
{
    Connection* c = connection(id);
    if (c == nullptr || c->closed)
        return;
    c->connect_timer.stop();
    qCDebug(session_log) << "connection" << id << "setup complete";
    // The ready announcer: a connection that ends within its first second
    // never turns the status green.
    c->ready_timer.setSingleShot(true);
    c->ready_timer.setTimerType(Qt::PreciseTimer);
    connect(&c->ready_timer, &QTimer::timeout, this, [this, id] { feed(conn::event::WentLive{id}); });
    c->ready_timer.start(scaled_ms(READY_AFTER_S));
    feed(conn::event::SetUp{id});
}

void SessionRunner::show_live()
{
    // A run without its input is not running, whatever the connection says.
    // A successor going live says nothing new: the status is green already.
    if (!input_open_ || !is_current() || env_.session_ready.exchange(true))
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
    pump_audio();
}

void SessionRunner::pump_audio()
{
    Connection* c = audio_connection();
    if (c == nullptr || c->closed || !is_current())
        return;
    if (send_from_ < ring_.begin_seq()) {
        qCDebug(session_log) << "connection" << c->id << "lost" << ring_.begin_seq() - send_from_
                             << "chunks that waited longer than the ring holds";
        send_from_ = ring_.begin_seq();
    }
    while (send_from_ < ring_.end_seq() && c->client->can_send()) {
        const auto sent = c->client->send_audio(ring_.at(send_from_).pcm);
        if (!sent) {
            qCDebug(session_log) << "connection" << c->id << "audio stopped:" << sent.error();
            if (!std::exchange(c->error_shown, true))
                post(ui_message::Error{QStringLiteral("Audio: ") + sent.error()});
            c->client->close();
            return;
        }
        ++send_from_;
    }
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
    // Green again once a connection is live; until then its own status stands.
    const conn::Link* streaming = machine_.with_role(conn::Role::Streaming);
    if (streaming != nullptr && streaming->live)
        show_live();
}

void SessionRunner::on_message(long long id, const live::ServerMessage& message)
{
    Connection* c = connection(id);
    if (c == nullptr || c->closed)
        return;
    if (!is_current()) {
        feed(conn::event::Stop{shared_.quitting.load()});
        return;
    }
    const conn::Link* link = machine_.find(id);
    // Only the connection that takes the audio speaks for the session the
    // run goes on with: a drained one's handle would resume an older one.
    if (message.resumption_update && message.resumption_update->resumable
        && !message.resumption_update->new_handle.isEmpty() && link != nullptr
        && link->role == conn::Role::Streaming) {
        resume_handle_ = message.resumption_update->new_handle; // never logged: it resumes the session
        feed(conn::event::HandleKept{});
    }
    if (message.usage)
        qCDebug(session_log) << "connection" << id << "tokens so far:" << message.usage->total_tokens;
    if (message.server_content) {
        link = machine_.find(id); // found again: feeding replaced the state
        if (link != nullptr && link->role == conn::Role::Draining) {
            // What it still owes goes out before anything of its successor.
            deliver(message);
            const auto& content = *message.server_content;
            if (content.turn_complete || content.generation_complete)
                feed(conn::event::Drained{id});
            else if (Connection* still = connection(id); still && still->drain_quiet.isActive())
                still->drain_quiet.start();
        } else if (machine_.draining()) {
            held_.push_back(message);
        } else {
            deliver(message);
        }
    }
    if (message.go_away_time_left) {
        qCDebug(session_log) << "connection" << id << "goAway, time left" << *message.go_away_time_left;
        feed(conn::event::GoAway{id, live::duration_seconds(*message.go_away_time_left)});
    }
}

void SessionRunner::deliver(const live::ServerMessage& message)
{
    if (message.server_content)
        dispatch_server_content(*message.server_content, env_.callbacks);
}

void SessionRunner::deliver_held()
{
    auto held = std::exchange(held_, {});
    for (const auto& message : held)
        deliver(message);
}

void SessionRunner::drain(Connection& c)
{
    qCDebug(session_log) << "connection" << c.id << "handed over; draining";
    c.client->end_audio();
    c.drain_quiet.start(scaled_ms(DRAIN_QUIET_S));
    c.drain_limit.start(scaled_ms(DRAIN_LIMIT_S));
}

void SessionRunner::on_bad_message(long long id, const QString& error)
{
    Connection* c = connection(id);
    if (c == nullptr || c->closed)
        return;
    qCDebug(session_log) << "connection" << id << "unreadable message:" << error;
    // Without a way to read the service the connection is of no use: end
    // it, so the run reconnects instead of streaming into a connection
    // nobody listens to.
    const conn::Link* link = machine_.find(id);
    if (is_current() && (link == nullptr || link->role != conn::Role::Draining)) {
        c->error_shown = true;
        post(ui_message::Error{QStringLiteral("Receive: ") + error});
    }
    c->client->close();
}

void SessionRunner::on_closed(long long id)
{
    Connection* c = connection(id);
    if (c == nullptr || c->closed)
        return;
    c->closed = true;
    c->stop_timers();
    feed(conn::event::Closed{id, c->client->close_info() ? c->client->close_info()->code : 1006});
    c->client->deleteLater(); // we are inside one of its callbacks
    // The connection goes at the next turn of the loop, after the callback
    // that got us here has returned.
    QMetaObject::invokeMethod(
        this, [this, id] { connections_.erase(id); }, Qt::QueuedConnection);
}

void SessionRunner::close_session()
{
    feed(conn::event::Stop{shared_.quitting.load()});
}

void SessionRunner::finish()
{
    if (finished_)
        return;
    finished_ = true;
    qCDebug(session_log) << "run" << run_.gen << "ended";
    backoff_timer_.stop();
    env_.session_ready.store(false);
    for (auto& [id, c] : connections_) {
        c->stop_timers();
        if (!c->closed) {
            c->closed = true;
            c->client->close();
            c->client->deleteLater();
        }
    }
    held_.clear();
    // The device is free for the idle meter (or the next run) at once.
    capture_.reset();
    if (finished)
        QMetaObject::invokeMethod(
            this, [this] { finished(); }, Qt::QueuedConnection);
}
