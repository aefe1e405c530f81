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

// One language of the run: its connections, what its machine decided, and its
// cursor into the run's ring. Lives on the session thread with the runner.
class SessionRunner::Lane : public QObject {
public:
    Lane(SessionRunner& run, int index, QString language, SessionCallbacks callbacks)
        : run_(run)
        , index_(index)
        , language_(std::move(language))
        , callbacks_(std::move(callbacks))
        , backoff_timer_(this)
    {
        backoff_timer_.setSingleShot(true);
        backoff_timer_.setTimerType(Qt::PreciseTimer);
        connect(&backoff_timer_, &QTimer::timeout, this, [this] { feed(conn::event::RetryDue{}); });
    }

    ~Lane() override { connections_.clear(); }

    void prepare(const SessionConfig& config)
    {
        config_ = config;
        setup_message_ = live::encode_setup(config_);
    }

    void feed(const conn::Event& event);
    void credential_known(conn::event::Credential::Outcome outcome);
    void pump_audio();
    void close_all();

    const QString& language() const { return language_; }
    bool live() const { return live_; }
    bool finished() const { return finished_; }
    bool waiting_for_credential() const
    {
        return !finished_ && machine_.phase == conn::Phase::FetchingCredential;
    }

private:
    void carry_out(const conn::Action& action);
    // What this lane has to say, named after its language when the run has several.
    void say(UiMessage message) const;
    Connection* connection(long long id) const;
    // The streaming connection, which takes the audio; none between connections.
    Connection* audio_connection() const;
    void open_connection(const conn::action::Open& open);
    void on_ready(long long id);
    void on_message(long long id, const live::ServerMessage& message);
    void deliver(const live::ServerMessage& message);
    void deliver_held();
    void on_bad_message(long long id, const QString& error);
    void on_closed(long long id);
    void drain(Connection& c);

    SessionRunner& run_;
    const int index_;
    const QString language_;
    const SessionCallbacks callbacks_;
    SessionConfig config_;
    QByteArray setup_message_;
    QString resume_handle_; // the newest resumable session
    conn::State machine_;
    std::map<long long, std::unique_ptr<Connection>> connections_;
    // What the streaming connection said while an older one still drains.
    std::vector<live::ServerMessage> held_;
    long long send_from_ = 0; // the first chunk no connection of this lane has taken
    QTimer backoff_timer_;
    bool live_ = false;
    bool finished_ = false;
};

UiMessage lane_message(UiMessage message, const QString& language, bool several, bool others_live)
{
    if (!several)
        return message;
    const QString named = language + QStringLiteral(": ");
    if (auto* error = std::get_if<ui_message::Error>(&message)) {
        if (others_live)
            return ui_message::Status{named + error->text};
        return ui_message::Error{named + error->text};
    }
    if (auto* status = std::get_if<ui_message::Status>(&message))
        return ui_message::Status{named + status->text};
    return message;
}

SessionRunner::SessionRunner(const SessionEnvironment& env, SessionShared& shared, Run run)
    : env_(env)
    , shared_(shared)
    , run_(std::move(run))
    , ring_(static_cast<std::size_t>(std::ceil(RING_SECONDS * SAMPLE_RATE / CHUNK_SIZE)))
{
    for (int i = 0; i < run_.target_languages.size(); ++i) {
        const auto extra = static_cast<std::size_t>(i - 1);
        SessionCallbacks callbacks = i == 0       ? env_.callbacks
            : extra < env_.extra_callbacks.size() ? env_.extra_callbacks[extra]
                                                  : SessionCallbacks{};
        // Children, so they move to the session thread with the runner.
        auto lane = std::make_unique<Lane>(*this, i, run_.target_languages[i], std::move(callbacks));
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

SessionRunner::Connection* SessionRunner::Lane::connection(long long id) const
{
    const auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : it->second.get();
}

SessionRunner::Connection* SessionRunner::Lane::audio_connection() const
{
    const conn::Link* link = machine_.with_role(conn::Role::Streaming);
    return link != nullptr ? connection(link->id) : nullptr;
}

void SessionRunner::Lane::say(UiMessage message) const
{
    bool others_live = false;
    for (const auto& lane : run_.lanes_)
        others_live = others_live || (lane.get() != this && lane->live());
    run_.post(lane_message(std::move(message), language_, run_.lanes_.size() > 1, others_live));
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
        if (env_.run_flags.run_gen.load() == run_.gen && !shared_.quitting.load()) {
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

void SessionRunner::Lane::feed(const conn::Event& event)
{
    if (finished_)
        return;
    // A run that is no longer current stops, whatever happened.
    const bool stop = !run_.is_current() && !std::holds_alternative<conn::event::Stop>(event)
        && !std::holds_alternative<conn::event::Credential>(event);
    if (stop) {
        feed(conn::event::Stop{run_.shared_.quitting.load()});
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

void SessionRunner::Lane::carry_out(const conn::Action& action)
{
    namespace a = conn::action;
    std::visit(
        [this](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, a::FetchCredential>) {
                run_.request_credential();
            } else if constexpr (std::is_same_v<T, a::Open>) {
                open_connection(x);
            } else if constexpr (std::is_same_v<T, a::SendAudio>) {
                qCDebug(session_log) << language_ << "connection" << x.id << "takes the audio from chunk"
                                     << send_from_;
                pump_audio();
            } else if constexpr (std::is_same_v<T, a::Drain>) {
                if (Connection* c = connection(x.id))
                    drain(*c);
            } else if constexpr (std::is_same_v<T, a::Close>) {
                if (Connection* c = connection(x.id); c && !c->closed) {
                    c->stop_timers();
                    c->client->close_gracefully(std::chrono::milliseconds(run_.scaled_ms(CLOSE_WAIT_S)));
                }
            } else if constexpr (std::is_same_v<T, a::RetryIn>) {
                qCDebug(session_log) << "run" << run_.run_.gen << language_ << "tries again in" << x.seconds
                                     << "s";
                backoff_timer_.start(run_.scaled_ms(x.seconds));
            } else if constexpr (std::is_same_v<T, a::ForgetHandle>) {
                qCDebug(session_log) << "run" << run_.run_.gen << language_
                                     << "could not resume; a new session follows";
                resume_handle_.clear();
            } else if constexpr (std::is_same_v<T, a::ShowLost>) {
                Connection* c = connection(x.id);
                if (c && !std::exchange(c->error_shown, true) && c->client->close_info())
                    say(ui_message::Error{QStringLiteral("Receive: ") + c->client->close_info()->describe()});
            } else if constexpr (std::is_same_v<T, a::ShowReconnecting>) {
                // The service's reason (e.g. an invalid key) tells the
                // operator why the run keeps reconnecting.
                const Connection* c = connection(x.id);
                const QString reason
                    = c && c->client->close_info() ? c->client->close_info()->reason : QString();
                say(ui_message::Status{STATUS_RECONNECTING
                    + (reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason))});
            } else if constexpr (std::is_same_v<T, a::ShowKeychainRetry>) {
                // The credential is the run's, not a language's: said once.
                if (index_ == 0)
                    run_.post(ui_message::Status{
                        STATUS_KEYCHAIN_RETRY + QStringLiteral(" (%1)").arg(run_.credential_error_)});
            } else if constexpr (std::is_same_v<T, a::ShowMissingCredential>) {
                // The error stays visible after a Stop (the operator still
                // needs to know), but a newer run speaks for itself.
                const SessionEnvironment& env = run_.env_;
                if (index_ == 0 && env.run_flags.run_gen.load() == run_.run_.gen
                    && !run_.shared_.quitting.load()) {
                    qCDebug(session_log)
                        << "run" << run_.run_.gen << "has no credential:" << run_.credential_error_;
                    run_.post(ui_message::Error{run_.credential_error_});
                }
            } else if constexpr (std::is_same_v<T, a::ShowLive>) {
                live_ = true;
                run_.show_live();
            } else if constexpr (std::is_same_v<T, a::NotLive>) {
                live_ = false;
                run_.env_.session_ready.store(false);
            } else if constexpr (std::is_same_v<T, a::Finish>) {
                close_all();
                run_.lane_finished();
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

void SessionRunner::Lane::open_connection(const conn::action::Open& open)
{
    const SessionEnvironment& env = run_.env_;
    const QString& api_key = *run_.api_key_;
    const std::optional<QString> base_url = settings::live_api_url(env.config);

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
    const int silence_limit_ms = settings::live_silence_limit_ms(env.config);
    LiveClient::Liveness liveness;
    liveness.limit = std::chrono::milliseconds(run_.scaled_ms(silence_limit_ms / 1000.0));
    liveness.ping_every = std::chrono::milliseconds(run_.scaled_ms(PING_EVERY_S));
    liveness.check_every = std::chrono::milliseconds(std::max(1, run_.scaled_ms(LIVENESS_CHECK_S)));
    liveness.limit_shown_s = silence_limit_ms / 1000.0;
    c.client = new LiveClient(std::move(handlers), liveness, this);
    c.connect_timer.setSingleShot(true);
    connect(&c.connect_timer, &QTimer::timeout, this,
        [id] { qCDebug(session_log) << "connection" << id << "got no setupComplete in time; closing"; });
    connect(&c.connect_timer, &QTimer::timeout, c.client, &LiveClient::close);
    c.connect_timer.start(run_.scaled_ms(CONNECT_TIMEOUT_S));
    for (QTimer* timer : {&c.drain_quiet, &c.drain_limit}) {
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, id] { feed(conn::event::Drained{id}); });
    }
    // Host and port only: the credential travels in a header, never here.
    const QUrl where = live::endpoint(api_key, base_url);
    qCDebug(session_log) << "run" << run_.run_.gen << language_ << "connection" << id << "connecting to"
                         << where.host() << "port" << where.port(where.scheme() == u"wss" ? 443 : 80)
                         << (open.with_handle ? "to resume the session" : "");
    const QByteArray setup = open.resumption
        ? live::encode_setup(config_, {true, open.with_handle ? resume_handle_ : QString()})
        : setup_message_;
    c.client->open(live::handshake_request(api_key, base_url), setup);
}

void SessionRunner::Lane::on_ready(long long id)
{
    Connection* c = connection(id);
    if (c == nullptr || c->closed)
        return;
    c->connect_timer.stop();
    qCDebug(session_log) << language_ << "connection" << id << "setup complete";
    // The ready announcer: a connection that ends within its first second
    // never turns the status green.
    c->ready_timer.setSingleShot(true);
    c->ready_timer.setTimerType(Qt::PreciseTimer);
    connect(&c->ready_timer, &QTimer::timeout, this, [this, id] { feed(conn::event::WentLive{id}); });
    c->ready_timer.start(run_.scaled_ms(READY_AFTER_S));
    feed(conn::event::SetUp{id});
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

void SessionRunner::Lane::pump_audio()
{
    Connection* c = audio_connection();
    if (c == nullptr || c->closed || !run_.is_current())
        return;
    const ChunkRing& ring = run_.ring_;
    if (send_from_ < ring.begin_seq()) {
        qCDebug(session_log) << language_ << "connection" << c->id << "lost" << ring.begin_seq() - send_from_
                             << "chunks that waited longer than the ring holds";
        send_from_ = ring.begin_seq();
    }
    while (send_from_ < ring.end_seq() && c->client->can_send()) {
        const auto sent = c->client->send_audio(ring.at(send_from_).pcm);
        if (!sent) {
            qCDebug(session_log) << language_ << "connection" << c->id << "audio stopped:" << sent.error();
            if (!std::exchange(c->error_shown, true))
                say(ui_message::Error{QStringLiteral("Audio: ") + sent.error()});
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
    // Green again once every language is live; until then their own status stands.
    show_live();
}

void SessionRunner::Lane::on_message(long long id, const live::ServerMessage& message)
{
    Connection* c = connection(id);
    if (c == nullptr || c->closed)
        return;
    if (!run_.is_current()) {
        feed(conn::event::Stop{run_.shared_.quitting.load()});
        return;
    }
    const conn::Link* link = machine_.find(id);
    // Only the connection that takes the audio speaks for the session the
    // lane goes on with: a drained one's handle would resume an older one.
    if (message.resumption_update && message.resumption_update->resumable
        && !message.resumption_update->new_handle.isEmpty() && link != nullptr
        && link->role == conn::Role::Streaming) {
        resume_handle_ = message.resumption_update->new_handle; // never logged: it resumes the session
        feed(conn::event::HandleKept{});
    }
    if (message.usage) {
        qCDebug(session_log) << language_ << "connection" << id
                             << "tokens so far:" << message.usage->total_tokens;
        if (run_.env_.usage != nullptr && message.usage->total_tokens >= 0)
            run_.env_.usage->report(index_, id, message.usage->total_tokens);
    }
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
        qCDebug(session_log) << language_ << "connection" << id << "goAway, time left"
                             << *message.go_away_time_left;
        feed(conn::event::GoAway{id, live::duration_seconds(*message.go_away_time_left)});
    }
}

void SessionRunner::Lane::deliver(const live::ServerMessage& message)
{
    if (message.server_content)
        dispatch_server_content(*message.server_content, callbacks_);
}

void SessionRunner::Lane::deliver_held()
{
    auto held = std::exchange(held_, {});
    for (const auto& message : held)
        deliver(message);
}

void SessionRunner::Lane::drain(Connection& c)
{
    qCDebug(session_log) << language_ << "connection" << c.id << "handed over; draining";
    c.client->end_audio();
    c.drain_quiet.start(run_.scaled_ms(DRAIN_QUIET_S));
    c.drain_limit.start(run_.scaled_ms(DRAIN_LIMIT_S));
}

void SessionRunner::Lane::on_bad_message(long long id, const QString& error)
{
    Connection* c = connection(id);
    if (c == nullptr || c->closed)
        return;
    qCDebug(session_log) << language_ << "connection" << id << "unreadable message:" << error;
    // Without a way to read the service the connection is of no use: end
    // it, so the lane reconnects instead of streaming into a connection
    // nobody listens to.
    const conn::Link* link = machine_.find(id);
    if (run_.is_current() && (link == nullptr || link->role != conn::Role::Draining)) {
        c->error_shown = true;
        say(ui_message::Error{QStringLiteral("Receive: ") + error});
    }
    c->client->close();
}

void SessionRunner::Lane::on_closed(long long id)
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

void SessionRunner::Lane::close_all()
{
    if (std::exchange(finished_, true))
        return;
    backoff_timer_.stop();
    live_ = false;
    for (auto& [id, c] : connections_) {
        c->stop_timers();
        if (!c->closed) {
            c->closed = true;
            c->client->close();
            c->client->deleteLater();
        }
    }
    held_.clear();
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
