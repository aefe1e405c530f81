#include "session/session_lane.h"

#include "audio/capture_format.h"
#include "session/chunk_ring.h"
#include "session/content_dispatch.h"
#include "session/session_log.h"
#include "settings/settings_keys.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

struct SessionLane::Connection {
    long long id = 0;
    LiveClient* client = nullptr; // child of the lane
    QTimer ready_timer;
    QTimer stable_timer;
    QTimer connect_timer;
    QTimer drain_quiet; // restarted by each message while it drains
    QTimer drain_limit;
    bool error_shown = false; // its red status is out
    bool closed = false;
    // The first chunk it was sent after it was last heard (-1: it takes no audio yet).
    long long unproven_from = -1;
    int turns = 0; // turns it completed, for the usage log
    bool flushing = false; // stopped: it answers for its last audio
    // Handed over or stopped, until it has answered for its last audio (or
    // is given up): nothing of a newer connection is shown before its words.
    bool owes = false;
    bool in_turn = false; // it said something since its last turn ended
    bool audio_ended = false; // audioStreamEnd went out
    QElapsedTimer ended; // … this long ago
    // A turn begun after its audio ended: the answer for the last of it,
    // unlike the end of a turn that was under way already.
    bool fresh_turn = false;
    bool open_at_end = false; // a turn was under way when its audio ended
    bool completed_since_end = false;

    void stop_timers()
    {
        ready_timer.stop();
        stable_timer.stop();
        connect_timer.stop();
        drain_quiet.stop();
        drain_limit.stop();
    }
};

// With language "de" and an error "Audio: x", the result is the status "de: Audio: x" while
// another language is live, and the error "de: Audio: x" when none is. Messages other than errors
// and statuses pass unchanged.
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

conn::Cause close_cause(const CloseInfo& info)
{
    const QString said = info.reason + u' ' + info.error;
    if ((info.code == 1011 || info.code == 1006 || info.code == 1008)
        && (said.contains(u"quota", Qt::CaseInsensitive) || said.contains(u"RESOURCE_EXHAUSTED")))
        return conn::Cause::Quota;
    // A refused upgrade: its HTTP status is in the error text.
    if (info.code == 1006 && info.reason.isEmpty()
        && (info.error.startsWith(u"HTTP 429") || info.error.contains(u"code: 429")))
        return conn::Cause::Quota;
    if (info.code == 1007) {
        for (const char16_t* field :
            {u"system_instruction", u"systemInstruction", u"speech_config", u"speechConfig"}) {
            if (info.reason.contains(QStringView(field), Qt::CaseInsensitive))
                return conn::Cause::CustomSetup;
        }
    }
    return conn::Cause::Other;
}

SessionLane::SessionLane(Host& host, Setup setup)
    : host_(host)
    , setup_(std::move(setup))
    , backoff_timer_(this)
    , flow_timer_(this)
{
    backoff_timer_.setSingleShot(true);
    backoff_timer_.setTimerType(Qt::PreciseTimer);
    connect(&backoff_timer_, &QTimer::timeout, this, [this] { feed(conn::event::RetryDue{}); });
    connect(&flow_timer_, &QTimer::timeout, this, &SessionLane::check_audio_flow);
    connect(&flow_timer_, &QTimer::timeout, this, &SessionLane::report_lag);
}

SessionLane::~SessionLane()
{
    // Ends the connections' timers while the lane's other members still exist; the clients, as
    // QObject children, are left to the base destructor.
    connections_.clear();
}

void SessionLane::prepare(const SessionConfig& config)
{
    config_ = config;
    setup_message_ = live::encode_setup(config_);
    pacing_ = LanePacing(settings::live_max_lag_ms(*setup_.config) / 1000.0, host_.time_scale());
}

// Gives null for an id whose entry is gone; callers check for it.
SessionLane::Connection* SessionLane::connection(long long id) const
{
    const auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : it->second.get();
}

SessionLane::Connection* SessionLane::audio_connection() const
{
    const conn::Link* link = machine_.with_role(conn::Role::Streaming);
    return link != nullptr ? connection(link->id) : nullptr;
}

// Whether another language is live is asked at the moment of posting, so the same trouble can come
// out red at one time and amber at another.
void SessionLane::say(UiMessage message) const
{
    host_.post(
        lane_message(std::move(message), setup_.language, setup_.several, host_.other_lane_live(*this)));
}

void SessionLane::feed(const conn::Event& event)
{
    if (finished_)
        return;
    // A run that is no longer current stops, whatever happened; while it
    // stops, what its connections report still counts.
    const bool stop = !host_.is_current() && !std::holds_alternative<conn::event::Stop>(event)
        && !std::holds_alternative<conn::event::Credential>(event);
    if (stop && !still_taken())
        return;
    auto next = conn::step(std::move(machine_), event);
    machine_ = std::move(next.state);
    for (const conn::Action& action : next.actions) {
        if (finished_)
            return;
        carry_out(action);
    }
    if (!owing())
        deliver_held();
}

bool SessionLane::still_taken()
{
    // Quitting, or followed by a newer run: nobody waits for what it owes.
    const bool at_once = !host_.speaks_for_itself();
    if (machine_.phase != conn::Phase::Stopping || at_once)
        feed(conn::event::Stop{at_once});
    return !finished_ && machine_.phase == conn::Phase::Stopping;
}

void SessionLane::carry_out(const conn::Action& action)
{
    namespace a = conn::action;
    std::visit(
        [this](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, a::FetchCredential>) {
                host_.request_credential();
            } else if constexpr (std::is_same_v<T, a::Open>) {
                // Later connections keep the state the lane is in: reconnecting, or live while
                // a successor takes over.
                if (link_ == ui_message::LinkState::Off)
                    set_link(ui_message::LinkState::Connecting);
                open_connection(x);
            } else if constexpr (std::is_same_v<T, a::SendAudio>) {
                // At most the limit of what waited is sent: older audio is skipped.
                const long long waited = send_from_;
                send_from_ = pacing_.start_connection(
                    send_from_, host_.ring(), host_.now(), std::exchange(connected_before_, true));
                qCDebug(session_log) << setup_.language << "connection" << x.id
                                     << "takes the audio from chunk" << send_from_ << "skipping"
                                     << send_from_ - waited;
                if (Connection* c = connection(x.id))
                    c->unproven_from = send_from_;
                pump_audio();
            } else if constexpr (std::is_same_v<T, a::Drain>) {
                if (Connection* c = connection(x.id))
                    drain(*c);
            } else if constexpr (std::is_same_v<T, a::Flush>) {
                if (Connection* c = connection(x.id); c && !c->closed)
                    flush(*c);
            } else if constexpr (std::is_same_v<T, a::Close>) {
                if (Connection* c = connection(x.id); c && !c->closed) {
                    c->stop_timers();
                    c->client->close_gracefully(std::chrono::milliseconds(host_.scaled_ms(CLOSE_WAIT_S)));
                }
            } else if constexpr (std::is_same_v<T, a::RetryIn>) {
                qCDebug(session_log) << "run" << setup_.gen << setup_.language << "tries again in"
                                     << x.seconds << "s";
                backoff_timer_.start(host_.scaled_ms(x.seconds));
            } else if constexpr (std::is_same_v<T, a::ForgetHandle>) {
                qCDebug(session_log) << "run" << setup_.gen << setup_.language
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
                set_link(ui_message::LinkState::Reconnecting);
                say(ui_message::Status{STATUS_RECONNECTING
                    + (reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason))});
            } else if constexpr (std::is_same_v<T, a::ShowRefused>) {
                const Connection* c = connection(x.id);
                const QString why = c && c->client->close_info() ? c->client->close_info()->describe()
                                                                 : QStringLiteral("Connection closed");
                qCDebug(session_log) << "run" << setup_.gen << setup_.language << "refused:" << why;
                set_link(ui_message::LinkState::Reconnecting);
                say(ui_message::Error{STATUS_REFUSED.arg(why).arg(std::lround(x.retry_in_s))});
            } else if constexpr (std::is_same_v<T, a::ShowCustomIgnored>) {
                qCDebug(session_log) << "run" << setup_.gen << setup_.language
                                     << "goes on without the system instruction and speech config";
                // One note for the run, whichever language found out.
                host_.post(ui_message::Note{QString(NOTE_KEY_SETUP), NOTE_CUSTOM_IGNORED});
            } else if constexpr (std::is_same_v<T, a::ShowKeychainRetry>) {
                // The credential is the run's, not a language's: said once.
                if (setup_.index == 0)
                    host_.post(ui_message::Status{
                        STATUS_KEYCHAIN_RETRY + QStringLiteral(" (%1)").arg(host_.credential_error())});
            } else if constexpr (std::is_same_v<T, a::ShowMissingCredential>) {
                // The error stays visible after a Stop (the operator still
                // needs to know), but a newer run speaks for itself.
                if (host_.speaks_for_itself()) {
                    // Every lane ends without the shared credential; the error is said once.
                    set_link(ui_message::LinkState::Failed);
                    if (setup_.index == 0) {
                        qCDebug(session_log)
                            << "run" << setup_.gen << "has no credential:" << host_.credential_error();
                        host_.post(ui_message::Error{host_.credential_error()});
                    }
                }
            } else if constexpr (std::is_same_v<T, a::ShowLive>) {
                live_ = true;
                flow_stalled_ = false;
                if (!flow_timer_.isActive())
                    flow_timer_.start(std::max(1, host_.scaled_ms(AUDIO_FLOW_CHECK_S)));
                set_link(ui_message::LinkState::Live);
                host_.lane_live_changed(*this);
            } else if constexpr (std::is_same_v<T, a::NotLive>) {
                live_ = false;
                host_.lane_live_changed(*this);
            } else if constexpr (std::is_same_v<T, a::Finish>) {
                // What a successor said while its predecessor drained is
                // shown, unless nobody is there to see it.
                if (host_.speaks_for_itself())
                    deliver_held();
                close_all();
                host_.lane_finished();
            }
        },
        action);
}

void SessionLane::open_connection(const conn::action::Open& open)
{
    const QString& api_key = host_.api_key();
    const std::optional<QString> base_url = settings::live_api_url(*setup_.config);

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
    handlers.on_heard = [this, id](std::chrono::milliseconds round_trip) { on_heard(id, round_trip); };
    handlers.on_writable = [this, id] {
        if (const Connection* c = audio_connection(); c != nullptr && c->id == id)
            pump_audio();
    };
    const int silence_limit_ms = settings::live_silence_limit_ms(*setup_.config);
    LiveClient::Liveness liveness;
    liveness.limit = std::chrono::milliseconds(host_.scaled_ms(silence_limit_ms / 1000.0));
    liveness.ping_every = std::chrono::milliseconds(host_.scaled_ms(PING_EVERY_S));
    liveness.check_every = std::chrono::milliseconds(std::max(1, host_.scaled_ms(LIVENESS_CHECK_S)));
    liveness.limit_shown_s = silence_limit_ms / 1000.0;
    liveness.backlog_limit = std::chrono::milliseconds(host_.scaled_ms(BACKLOG_LIMIT_S));
    liveness.backlog_shown_s = BACKLOG_LIMIT_S;
    // Base64 of 16-bit samples; at least what any kernel takes as a send buffer.
    liveness.send_buffer_bytes
        = std::max<qint64>(4096, qint64(host_.scaled_ms(SEND_BUFFER_S)) * SAMPLE_RATE / 1000 * 2 * 4 / 3);
    c.client = new LiveClient(std::move(handlers), liveness, this);
    c.connect_timer.setSingleShot(true);
    connect(&c.connect_timer, &QTimer::timeout, this,
        [id] { qCDebug(session_log) << "connection" << id << "got no setupComplete in time; closing"; });
    connect(&c.connect_timer, &QTimer::timeout, c.client, &LiveClient::close);
    const conn::Link* link = machine_.find(open.id);
    const bool successor = link != nullptr && link->role == conn::Role::Successor;
    c.connect_timer.start(host_.scaled_ms(successor ? SUCCESSOR_CONNECT_TIMEOUT_S : CONNECT_TIMEOUT_S));
    for (QTimer* timer : {&c.drain_quiet, &c.drain_limit}) {
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, id] {
            if (Connection* c = connection(id)) {
                qCDebug(session_log) << setup_.language << "connection" << id
                                     << "gave no more after its audio ended; closing";
                c->owes = false;
            }
            feed(conn::event::Drained{id});
        });
    }
    // Host and port only: the credential travels in a header, never here.
    const QUrl where = live::endpoint(api_key, base_url);
    qCDebug(session_log) << "run" << setup_.gen << setup_.language << "connection" << id << "connecting to"
                         << where.host() << "port" << where.port(where.scheme() == u"wss" ? 443 : 80)
                         << (open.with_handle ? "to resume the session" : "");
    SessionConfig plain = config_;
    if (open.plain) {
        plain.system_instruction.clear();
        plain.speech_language_code.reset();
    }
    const QByteArray setup = open.resumption
        ? live::encode_setup(plain, {true, open.with_handle ? resume_handle_ : QString()})
        : open.plain ? live::encode_setup(plain)
                     : setup_message_;
    c.client->open(live::handshake_request(api_key, base_url), setup);
}

void SessionLane::on_ready(long long id)
{
    Connection* c = connection(id);
    if (c == nullptr || c->closed)
        return;
    c->connect_timer.stop();
    qCDebug(session_log) << setup_.language << "connection" << id << "setup complete";
    // The ready announcer: a connection that ends within its first second
    // never turns the status green.
    c->ready_timer.setSingleShot(true);
    c->ready_timer.setTimerType(Qt::PreciseTimer);
    connect(&c->ready_timer, &QTimer::timeout, this, [this, id] { feed(conn::event::WentLive{id}); });
    c->ready_timer.start(host_.scaled_ms(READY_AFTER_S));
    c->stable_timer.setSingleShot(true);
    connect(&c->stable_timer, &QTimer::timeout, this, [this, id] { feed(conn::event::Stable{id}); });
    c->stable_timer.start(host_.scaled_ms(conn::STABLE_AFTER_S));
    feed(conn::event::SetUp{id});
}

void SessionLane::pump_audio()
{
    Connection* c = audio_connection();
    if (c == nullptr || c->closed || !host_.is_current()) {
        if (!audio_waiting_.isValid())
            audio_waiting_.start();
        return;
    }
    const ChunkRing& ring = host_.ring();
    const double now = host_.now();
    if (const long long paced = pacing_.pace(send_from_, ring, now); paced != send_from_) {
        qCDebug(session_log) << setup_.language << "connection" << c->id << "skips" << paced - send_from_
                             << "chunks to stay near live";
        send_from_ = paced;
    }
    while (send_from_ < ring.end_seq() && c->client->can_send()) {
        const auto sent = c->client->send_audio(ring.at(send_from_).pcm);
        if (!sent) {
            qCDebug(session_log) << setup_.language << "connection" << c->id
                                 << "audio stopped:" << sent.error();
            if (!std::exchange(c->error_shown, true))
                say(ui_message::Error{QStringLiteral("Audio: ") + sent.error()});
            c->client->close();
            return;
        }
        pacing_.sent(ring.at(send_from_), now);
        ++send_from_;
    }
    // Taken as fast as it comes, or held back by the socket.
    if (send_from_ >= ring.end_seq())
        audio_waiting_.invalidate();
    else if (!audio_waiting_.isValid())
        audio_waiting_.start();
}

void SessionLane::check_audio_flow()
{
    if (!host_.is_current())
        return;
    const bool waiting
        = audio_waiting_.isValid() && audio_waiting_.elapsed() >= host_.scaled_ms(AUDIO_FLOW_LIMIT_S);
    if (waiting && live_) {
        qCDebug(session_log) << "run" << setup_.gen << setup_.language << "no connection took the audio for"
                             << AUDIO_FLOW_LIMIT_S << "s";
        flow_stalled_ = true;
        live_ = false;
        set_link(ui_message::LinkState::Reconnecting);
        say(ui_message::Status{STATUS_NO_AUDIO_FLOW});
        host_.lane_live_changed(*this);
        return;
    }
    // Flowing again through a connection that went live: green again.
    const conn::Link* link = machine_.with_role(conn::Role::Streaming);
    if (flow_stalled_ && !audio_waiting_.isValid() && link != nullptr && link->live) {
        flow_stalled_ = false;
        live_ = true;
        set_link(ui_message::LinkState::Live);
        host_.lane_live_changed(*this);
    }
}

void SessionLane::on_message(long long id, const live::ServerMessage& message)
{
    Connection* c = connection(id);
    if (c == nullptr || c->closed)
        return;
    if (!host_.is_current() && !still_taken())
        return;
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
        // Every figure as the service gave it (-1: absent), so that a real
        // run's log shows what they mean; never the content or the credential.
        qCDebug(session_log) << setup_.language << "connection" << id << "turn" << c->turns << "usage: prompt"
                             << message.usage->prompt_tokens << "response" << message.usage->response_tokens
                             << "total" << message.usage->total_tokens;
        if (setup_.usage != nullptr && message.usage->total_tokens >= 0)
            setup_.usage->report(setup_.index, id, message.usage->total_tokens);
    }
    if (message.server_content) {
        const auto& said = *message.server_content;
        const conn::Link* from = machine_.find(id);
        if (from != nullptr && from->role == conn::Role::Streaming
            && ((said.output_text && !said.output_text->isEmpty()) || !said.parts.empty()))
            pacing_.answered(host_.ring(), host_.now());
        if (message.server_content->turn_complete)
            ++c->turns;
        const bool answered = answered_for_its_audio(*c, *message.server_content);
        // What an older connection still owes goes out first: this waits.
        if (owed_before(id))
            held_.push_back(message);
        else
            deliver(message);
        link = machine_.find(id); // found again: feeding replaced the state
        if (link != nullptr && link->role == conn::Role::Draining && c->owes) {
            if (answered) {
                // A measure of how far behind the model answers, for the next drain.
                const double took_s = double(c->ended.elapsed()) / std::max(1, host_.scaled_ms(1.0));
                owed_s_ = std::max(took_s, owed_s_ * 0.75);
                qCDebug(session_log) << setup_.language << "connection" << id
                                     << "answered for its last audio after" << took_s << "s";
                c->owes = false;
                feed(conn::event::Drained{id});
            } else if (c->drain_quiet.isActive()) {
                c->drain_quiet.start();
            }
        }
    }
    if (message.go_away_time_left) {
        qCDebug(session_log) << setup_.language << "connection" << id << "goAway, time left"
                             << *message.go_away_time_left;
        feed(conn::event::GoAway{id, live::duration_seconds(*message.go_away_time_left)});
    }
}

void SessionLane::deliver(const live::ServerMessage& message)
{
    if (message.server_content)
        dispatch_server_content(*message.server_content, setup_.callbacks);
}

bool SessionLane::answered_for_its_audio(Connection& c, const live::ServerContent& content)
{
    const bool output = (content.output_text && !content.output_text->isEmpty()) || !content.parts.empty();
    if (output && !c.in_turn && c.audio_ended)
        c.fresh_turn = true;
    c.in_turn = c.in_turn || output;
    if (!content.turn_complete && !content.generation_complete && !content.interrupted)
        return false;
    // The end of a turn that was under way at audioStreamEnd is the end of
    // what answered earlier audio; the last audio's answer is a turn after
    // it, or, with no turn under way, a turn with nothing to say.
    c.in_turn = false;
    const bool answered = c.audio_ended && !content.interrupted
        && (c.fresh_turn || (!c.open_at_end && !c.completed_since_end));
    c.fresh_turn = false;
    c.completed_since_end = c.completed_since_end || c.audio_ended;
    return answered;
}

bool SessionLane::owed_before(long long id) const
{
    return std::any_of(connections_.begin(), connections_.end(),
        [id](const auto& entry) { return entry.first < id && entry.second->owes && !entry.second->closed; });
}

bool SessionLane::owing() const
{
    return owed_before(std::numeric_limits<long long>::max());
}

double SessionLane::drain_quiet_s() const
{
    // Quiet for longer than the model takes to answer after the audio ends
    // means it owes nothing more.
    if (owed_s_ < 0.0)
        return DRAIN_QUIET_S;
    return std::clamp(owed_s_ + DRAIN_QUIET_MARGIN_S, DRAIN_QUIET_MIN_S, DRAIN_LIMIT_S);
}

void SessionLane::end_audio(Connection& c)
{
    c.client->end_audio();
    c.owes = true;
    c.audio_ended = true;
    c.fresh_turn = false;
    c.open_at_end = c.in_turn;
    c.completed_since_end = false;
    c.ended.start();
}

void SessionLane::deliver_held()
{
    // Emptied before delivery, so a callback that led back into feed() could not deliver the same
    // messages twice.
    auto held = std::exchange(held_, {});
    for (const auto& message : held)
        deliver(message);
}

void SessionLane::drain(Connection& c)
{
    qCDebug(session_log) << setup_.language << "connection" << c.id << "handed over; draining, quiet after"
                         << drain_quiet_s() << "s";
    end_audio(c);
    c.drain_quiet.start(host_.scaled_ms(drain_quiet_s()));
    c.drain_limit.start(host_.scaled_ms(DRAIN_LIMIT_S));
}

void SessionLane::flush(Connection& c)
{
    // What was captured before the Stop goes out first, as far as the socket takes it.
    const ChunkRing& ring = host_.ring();
    send_from_ = std::max(send_from_, ring.begin_seq());
    while (send_from_ < ring.end_seq() && c.client->can_send()) {
        if (!c.client->send_audio(ring.at(send_from_).pcm))
            break;
        ++send_from_;
    }
    qCDebug(session_log) << setup_.language << "connection" << c.id << "stopped; waiting for its last words";
    c.flushing = true;
    end_audio(c);
    const int limit_ms = host_.scaled_ms(FLUSH_LIMIT_S);
    c.drain_limit.start(limit_ms);
    // One still draining from a hand-over waits no longer than this either.
    for (auto& [other_id, other] : connections_) {
        if (other.get() != &c && !other->closed && other->drain_limit.isActive()
            && other->drain_limit.remainingTime() > limit_ms)
            other->drain_limit.start(limit_ms);
    }
}

void SessionLane::on_bad_message(long long id, const QString& error)
{
    Connection* c = connection(id);
    if (c == nullptr || c->closed)
        return;
    qCDebug(session_log) << setup_.language << "connection" << id << "unreadable message:" << error;
    // Without a way to read the service the connection is of no use: end
    // it, so the lane reconnects instead of streaming into a connection
    // nobody listens to.
    const conn::Link* link = machine_.find(id);
    // A draining connection is closed without a red message, since its successor already carries
    // the audio.
    if (host_.is_current() && (link == nullptr || link->role != conn::Role::Draining)) {
        // Keeps ShowLost from posting a second error when this connection closes.
        c->error_shown = true;
        say(ui_message::Error{QStringLiteral("Receive: ") + error});
    }
    c->client->close();
}

void SessionLane::on_heard(long long id, std::chrono::milliseconds round_trip)
{
    Connection* c = connection(id);
    if (c == nullptr || c->closed || c->unproven_from < 0 || c != audio_connection())
        return;
    const double proven_at = host_.now() - double(round_trip.count()) / 1000.0;
    c->unproven_from = std::max(c->unproven_from, std::min(send_from_, pacing_.first_sent_after(proven_at)));
}

void SessionLane::on_closed(long long id)
{
    Connection* c = connection(id);
    if (c == nullptr || c->closed)
        return;
    c->closed = true;
    c->stop_timers();
    // Lost without notice while it took the audio: what it may never have
    // read, or read but not yet translated (the model runs behind), goes to
    // the next connection.
    const conn::Link* link = machine_.find(id);
    if (link != nullptr && link->role == conn::Role::Streaming && !link->going_away && c->unproven_from >= 0
        && machine_.phase != conn::Phase::Stopping) {
        const auto margin = static_cast<long long>(std::ceil(REPLAY_MARGIN_S * SAMPLE_RATE / CHUNK_SIZE));
        const long long from = std::max(host_.ring().begin_seq(),
            std::min(c->unproven_from - margin, pacing_.unanswered_from(host_.now())));
        if (from < send_from_) {
            qCDebug(session_log) << setup_.language << "connection" << id << "lost; sending again the"
                                 << send_from_ - from << "chunks it was not heard on or did not answer for"
                                 << "(model lag" << pacing_.model_lag_s() << "s)";
            send_from_ = from;
        }
        pacing_.lost(send_from_, host_.ring(), host_.now());
    }
    const CloseInfo info = c->client->close_info().value_or(CloseInfo{1006, {}, {}});
    feed(conn::event::Closed{id, info.code, close_cause(info)});
    c->client->deleteLater(); // we are inside one of its callbacks
    // The connection goes at the next turn of the loop, after the callback
    // that got us here has returned.
    QMetaObject::invokeMethod(
        this, [this, id] { connections_.erase(id); }, Qt::QueuedConnection);
}

void SessionLane::report_lag()
{
    if (!host_.is_current())
        return;
    const double now = host_.now();
    const double lag = pacing_.lag_s(send_from_, host_.ring(), now);
    const ui_message::LaneLag figures{setup_.index, double(std::lround(lag)),
        double(std::lround(pacing_.caption_lag_s())), std::round(pacing_.skipped_s() * 10.0) / 10.0,
        setup_.gen};
    if (!(figures == posted_lag_)) {
        posted_lag_ = figures;
        host_.post(figures);
    }
    // Behind while a connection catches up; said from a second past caught
    // up, so that a lane near the line does not blink.
    const bool caught_up = lag <= LanePacing::CAUGHT_UP_S;
    QString behind;
    if (audio_connection() != nullptr && !caught_up
        && (!lag_note_.isEmpty() || lag >= LanePacing::CAUGHT_UP_S + 1.0))
        behind = NOTE_BEHIND.arg(setup_.language).arg(std::lround(lag));
    set_note(NOTE_KEY_LAG, lag_note_, behind);
    if (const auto skip = pacing_.take_skip()) {
        skip_said_s_ = (skip_note_.isEmpty() ? 0.0 : skip_said_s_) + skip->seconds;
        skip_said_at_ = now;
        const QString& text = skip->why == LanePacing::Why::StayLive ? NOTE_SKIPPED_LIVE
            : skip->why == LanePacing::Why::Connecting               ? NOTE_SKIPPED_CONNECTING
                                                                     : NOTE_SKIPPED_LOST;
        qCDebug(session_log) << "run" << setup_.gen << setup_.language << "skipped" << skip->seconds
                             << "s of audio to stay near live";
        set_note(NOTE_KEY_SKIP, skip_note_,
            text.arg(setup_.language).arg(std::max(1L, std::lround(skip_said_s_))));
    } else if (!skip_note_.isEmpty() && caught_up
        && now - skip_said_at_ >= host_.scaled_ms(SKIP_NOTE_S) / 1000.0) {
        set_note(NOTE_KEY_SKIP, skip_note_, QString());
    }
}

void SessionLane::set_note(QLatin1StringView key, QString& shown, const QString& text)
{
    if (shown == text)
        return;
    shown = text;
    host_.post(ui_message::Note{QString(key) + QString::number(setup_.index), text});
}

void SessionLane::set_link(ui_message::LinkState state)
{
    // Posts changes only: a successor going live while the lane is already Live posts nothing.
    if (std::exchange(link_, state) != state)
        host_.post(ui_message::LaneState{setup_.index, state, setup_.gen});
}

void SessionLane::close_all()
{
    if (std::exchange(finished_, true))
        return;
    backoff_timer_.stop();
    flow_timer_.stop();
    live_ = false;
    // A newer run's lanes speak for this index now; quitting, nobody listens.
    if (link_ != ui_message::LinkState::Failed && host_.speaks_for_itself())
        set_link(ui_message::LinkState::Off);
    // Its notes go with the run; quitting, nobody reads them.
    if (!host_.quitting()) {
        set_note(NOTE_KEY_LAG, lag_note_, QString());
        set_note(NOTE_KEY_SKIP, skip_note_, QString());
    }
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
