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
    std::vector<live::ServerMessage> early_messages; // between setup and the start of the tasks
    bool tasks_started = false;
    bool live = false; // the ready announcer has run
    bool sent_resumption = false; // its setup asked for a resumable session
    bool sent_handle = false; // … and resumed one
    bool retry_at_once = false;
    bool sender_active = false;
    bool receiver_active = false;
    bool ended = false;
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
    connect(&backoff_timer_, &QTimer::timeout, this, &SessionRunner::attempt);
}

SessionRunner::~SessionRunner()
{
    connection_.reset();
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

void SessionRunner::translate()
{
    try {
        config_ = build_session_config(run_.source_language, run_.target_language, env_.config);
        setup_message_ = live::encode_setup(config_);
    } catch (const std::exception& e) {
        fatal(QString::fromUtf8(e.what()));
        return;
    }
    qCDebug(session_log) << "run" << run_.gen << "starts:" << run_.source_language << "->"
                         << run_.target_language << "from input device" << run_.device_index;
    backoff_ = 1.0;
    start_capture();
    attempt();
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

void SessionRunner::attempt()
{
    if (finished_)
        return;
    if (!is_current()) {
        finish();
        return;
    }
    // The credential is read once per run: a keychain that fails later in
    // the run cannot end it.
    if (api_key_)
        connect_once();
    else
        request_credential();
}

void SessionRunner::request_credential()
{
    waiting_credential_ = true;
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
    if (finished_ || !waiting_credential_)
        return;
    waiting_credential_ = false;
    if (!credential.api_key && credential.retry && is_current()) {
        qCDebug(session_log) << "run" << run_.gen << "could not read the keychain:" << credential.error;
        post(ui_message::Status{STATUS_KEYCHAIN_RETRY + QStringLiteral(" (%1)").arg(credential.error)});
        start_backoff();
        return;
    }
    if (!credential.api_key) {
        qCDebug(session_log) << "run" << run_.gen << "has no credential:" << credential.error;
        // The error stays visible after a Stop (the operator still needs to
        // know), but a newer run speaks for itself.
        if (env_.run_flags.run_gen.load() == run_.gen && !shared_.quitting.load())
            post(ui_message::Error{credential.error});
        finish();
        return;
    }
    if (!is_current()) {
        finish();
        return;
    }
    api_key_ = std::move(credential.api_key);
    connect_once();
}

void SessionRunner::connect_once()
{
    const QString& api_key = *api_key_;
    const std::optional<QString> base_url = settings::live_api_url(env_.config);

    connection_ = std::make_unique<Connection>();
    auto& c = *connection_;
    c.id = ++next_connection_id_;
    LiveClient::Handlers handlers;
    handlers.on_ready = [this] { on_ready(); };
    handlers.on_message = [this](const live::ServerMessage& m) { on_message(m); };
    handlers.on_bad_message = [this](const QString& e) { on_bad_message(e); };
    handlers.on_closed = [this](const CloseInfo& info) { on_closed(info); };
    handlers.on_writable = [this] { pump_audio(); };
    const int silence_limit_ms = settings::live_silence_limit_ms(env_.config);
    LiveClient::Liveness liveness;
    liveness.limit = std::chrono::milliseconds(scaled_ms(silence_limit_ms / 1000.0));
    liveness.ping_every = std::chrono::milliseconds(scaled_ms(PING_EVERY_S));
    liveness.check_every = std::chrono::milliseconds(std::max(1, scaled_ms(LIVENESS_CHECK_S)));
    liveness.limit_shown_s = silence_limit_ms / 1000.0;
    c.client = new LiveClient(std::move(handlers), liveness, this);
    c.connect_timer.setSingleShot(true);
    connect(&c.connect_timer, &QTimer::timeout, this, [id = c.id] {
        qCDebug(session_log) << "connection" << id << "got no setupComplete in time; closing";
    });
    connect(&c.connect_timer, &QTimer::timeout, c.client, &LiveClient::close);
    c.connect_timer.start(scaled_ms(CONNECT_TIMEOUT_S));
    // Host and port only: the credential travels in a header, never here.
    const QUrl where = live::endpoint(api_key, base_url);
    qCDebug(session_log) << "run" << run_.gen << "connection" << c.id << "connecting to" << where.host()
                         << "port" << where.port(where.scheme() == u"wss" ? 443 : 80);
    c.sent_resumption = resumption_on_;
    c.sent_handle = resumption_on_ && !resume_handle_.isEmpty();
    const QByteArray setup
        = resumption_on_ ? live::encode_setup(config_, {true, resume_handle_}) : setup_message_;
    c.client->open(live::handshake_request(api_key, base_url), setup);
}

void SessionRunner::on_ready()
{
    auto& c = *connection_;
    c.connect_timer.stop();
    qCDebug(session_log) << "connection" << c.id << "setup complete; sending from chunk" << send_from_;
    backoff_ = 1.0;
    start_tasks();
}

void SessionRunner::start_tasks()
{
    auto& c = *connection_;
    c.tasks_started = true;
    c.sender_active = true;
    c.receiver_active = true;
    c.ready_timer.setSingleShot(true);
    c.ready_timer.setTimerType(Qt::PreciseTimer);
    connect(&c.ready_timer, &QTimer::timeout, this, &SessionRunner::announce_ready);
    c.ready_timer.start(scaled_ms(READY_AFTER_S));
    auto early = std::move(c.early_messages);
    for (const auto& message : early) {
        if (!connection_ || !connection_->receiver_active)
            break;
        on_message(message);
    }
    pump_audio();
}

void SessionRunner::announce_ready()
{
    // A connection that ends within the first second never turns the status green.
    if (!is_current() || !connection_)
        return;
    connection_->live = true;
    // A run without its input is not running, whatever the connection says.
    if (!input_open_)
        return;
    env_.session_ready.store(true);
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
    if (!connection_ || !connection_->sender_active || !is_current())
        return;
    auto& c = *connection_;
    if (send_from_ < ring_.begin_seq()) {
        qCDebug(session_log) << "connection" << c.id << "lost" << ring_.begin_seq() - send_from_
                             << "chunks that waited longer than the ring holds";
        send_from_ = ring_.begin_seq();
    }
    while (send_from_ < ring_.end_seq() && c.client->can_send()) {
        const auto sent = c.client->send_audio(ring_.at(send_from_).pcm);
        if (!sent) {
            // A connection that is already down has been reported by the receiver.
            end_sender(c.receiver_active ? std::optional<QString>(sent.error()) : std::nullopt);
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
    // Green again once a connection is live; until then its own status stands.
    if (connection_ && connection_->live && !connection_->ended && is_current()) {
        env_.session_ready.store(true);
        post(ui_message::Ready{});
    }
}

void SessionRunner::on_message(const live::ServerMessage& message)
{
    if (!connection_)
        return;
    auto& c = *connection_;
    if (message.go_away_time_left)
        qCDebug(session_log) << "connection" << c.id << "goAway, time left" << *message.go_away_time_left;
    if (message.resumption_update && message.resumption_update->resumable
        && !message.resumption_update->new_handle.isEmpty())
        resume_handle_ = message.resumption_update->new_handle; // never logged: it resumes the session
    if (message.usage)
        qCDebug(session_log) << "connection" << c.id << "tokens so far:" << message.usage->total_tokens;
    if (!c.tasks_started) {
        c.early_messages.push_back(message);
        return;
    }
    if (!c.receiver_active)
        return;
    if (!is_current()) {
        end_receiver(std::nullopt);
        return;
    }
    if (message.server_content)
        dispatch_server_content(*message.server_content, env_.callbacks);
}

void SessionRunner::on_bad_message(const QString& error)
{
    if (!connection_)
        return;
    qCDebug(session_log) << "connection" << connection_->id << "unreadable message:" << error;
    if (!connection_->tasks_started) {
        // The receiver would have met this message first.
        if (is_current())
            post(ui_message::Error{QStringLiteral("Receive: ") + error});
        end_connection();
        return;
    }
    end_receiver(error);
}

void SessionRunner::on_closed(const CloseInfo& info)
{
    if (!connection_ || connection_->ended)
        return;
    auto& c = *connection_;
    if (!c.tasks_started) {
        // Refused, or broken during setup. A service that does not take
        // resumption says so with 1007: the run goes on without it. A handle
        // it no longer knows: a new session. Either way at once.
        if (c.sent_handle) {
            // First a new session; a 1007 to that one then turns resumption off.
            qCDebug(session_log) << "connection" << c.id << "could not resume; a new session follows";
            resume_handle_.clear();
            c.retry_at_once = true;
        } else if (c.sent_resumption && info.code == 1007) {
            qCDebug(session_log) << "connection" << c.id << "resumption refused; the run goes on without it";
            resumption_on_ = false;
            c.retry_at_once = true;
        }
        end_connection();
        return;
    }
    if (c.receiver_active)
        end_receiver(info.describe());
    c.sender_active = false;
    maybe_end_connection();
}

void SessionRunner::end_receiver(const std::optional<QString>& error)
{
    auto& c = *connection_;
    if (!c.receiver_active)
        return;
    c.receiver_active = false;
    if (error && is_current())
        post(ui_message::Error{QStringLiteral("Receive: ") + *error});
    // Without a receiver the connection is of no use: end it, so the run
    // reconnects instead of streaming into a connection nobody listens to.
    if (!c.client->is_closed())
        c.client->close();
    if (c.sender_active && c.client->is_closed())
        c.sender_active = false;
    maybe_end_connection();
}

void SessionRunner::end_sender(const std::optional<QString>& error)
{
    auto& c = *connection_;
    if (!c.sender_active)
        return;
    c.sender_active = false;
    if (error)
        qCDebug(session_log) << "connection" << c.id << "audio stopped:" << *error;
    if (error && is_current())
        post(ui_message::Error{QStringLiteral("Audio: ") + *error});
    maybe_end_connection();
}

void SessionRunner::maybe_end_connection()
{
    if (connection_ && !connection_->sender_active && !connection_->receiver_active)
        end_connection();
}

void SessionRunner::end_connection()
{
    if (!connection_ || connection_->ended)
        return;
    auto& c = *connection_;
    c.ended = true;
    // Teardown: the announcer first, then the session.
    c.ready_timer.stop();
    c.connect_timer.stop();
    env_.session_ready.store(false);
    QString reason;
    if (c.client->close_info())
        reason = c.client->close_info()->reason;
    c.client->close();
    c.client->deleteLater(); // we may be inside one of its callbacks
    // The connection object goes at the next turn of the loop, after the
    // client's callback that got us here has returned.
    QMetaObject::invokeMethod(
        this,
        [this, id = c.id] {
            if (connection_ && connection_->id == id)
                connection_.reset();
        },
        Qt::QueuedConnection);

    if (!is_current()) {
        finish();
        return;
    }
    // A connection that was live (past its first second) is replaced at
    // once: the audio meanwhile waits in the ring. One that dies sooner
    // waits, so a service that ends every connection at once is not hammered.
    if (c.retry_at_once) {
        backoff_timer_.start(0);
        return;
    }
    wait_backoff(reason, c.live);
}

void SessionRunner::wait_backoff(const QString& reason, bool at_once)
{
    // The service's reason (e.g. an invalid key) tells the operator why the
    // run keeps reconnecting.
    post(ui_message::Status{
        STATUS_RECONNECTING + (reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason))});
    if (at_once) {
        qCDebug(session_log) << "run" << run_.gen << "reconnects at once";
        backoff_timer_.start(0);
        return;
    }
    start_backoff();
}

void SessionRunner::start_backoff()
{
    qCDebug(session_log) << "run" << run_.gen << "tries again in" << backoff_ << "s";
    backoff_timer_.start(scaled_ms(backoff_));
    backoff_ = std::min(backoff_ * 2.0, MAX_BACKOFF_S);
}

void SessionRunner::close_session()
{
    if (finished_)
        return;
    if (connection_ && !connection_->ended) {
        connection_->client->close();
        if (!is_current())
            end_sender(std::nullopt);
        return;
    }
    // A credential call still runs to its end, so that a missing key is
    // still reported; at quit nobody waits for it.
    if (waiting_credential_ && !shared_.quitting.load())
        return;
    if (!is_current()) {
        // Waiting for the next attempt: none will be made.
        finish();
    }
}

void SessionRunner::fatal(const QString& error)
{
    qCDebug(session_log) << "run" << run_.gen << "cannot go on:" << error;
    if (env_.run_flags.run_gen.load() == run_.gen && !shared_.quitting.load()) {
        if (env_.run_flags.is_running.load())
            post(ui_message::Error{error});
        env_.run_flags.is_running.store(false);
    }
    finish();
}

void SessionRunner::finish()
{
    if (finished_)
        return;
    finished_ = true;
    qCDebug(session_log) << "run" << run_.gen << "ended";
    backoff_timer_.stop();
    waiting_credential_ = false;
    if (connection_ && !connection_->ended)
        end_connection();
    // The device is free for the idle meter (or the next run) at once.
    capture_.reset();
    if (finished)
        QMetaObject::invokeMethod(
            this, [this] { finished(); }, Qt::QueuedConnection);
}
