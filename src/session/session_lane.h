#pragma once

#include "base/ui_message.h"
#include "session/connection_machine.h"
#include "session/lane_pacing.h"
#include "session/live_client.h"
#include "session/run_usage.h"
#include "session/session_config.h"
#include "session/session_environment.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

class ChunkRing;

// The texts a lane posts.
inline const QString STATUS_RECONNECTING = QStringLiteral("Connection lost — reconnecting…");
// Amber: the lane was live, but for AUDIO_FLOW_LIMIT_S no connection has taken its audio.
inline const QString STATUS_NO_AUDIO_FLOW
    = QStringLiteral("No connection takes the audio — waiting for the service…");
// Red: the service refused the run; %1 its code and reason, %2 the wait in seconds.
inline const QString STATUS_REFUSED = QStringLiteral("Refused by the service: %1 — retrying in %2 s");
// The standing note of a run whose setup goes on without the system
// instruction and speech config.
inline const QString NOTE_CUSTOM_IGNORED
    = QStringLiteral("🟡 The translation service ignored your custom instructions");
inline constexpr QLatin1StringView NOTE_KEY_SETUP{"session_setup"};
// The amber notes of a lane that runs behind live (its language always
// named): %1 the language, %2 whole seconds. Under NOTE_KEY_LAG and
// NOTE_KEY_SKIP followed by the lane's index.
inline const QString NOTE_BEHIND = QStringLiteral("🟡 %1: %2 s behind — catching up");
inline const QString NOTE_SKIPPED_LOST
    = QStringLiteral("🟡 %1: %2 s of speech skipped after the connection was lost");
inline const QString NOTE_SKIPPED_CONNECTING
    = QStringLiteral("🟡 %1: %2 s of speech skipped while connecting");
inline const QString NOTE_SKIPPED_LIVE = QStringLiteral("🟡 %1: %2 s of speech skipped to stay live");
inline constexpr QLatin1StringView NOTE_KEY_LAG{"session_lag_"};
inline constexpr QLatin1StringView NOTE_KEY_SKIP{"session_skip_"};
inline const QString STATUS_KEYCHAIN_RETRY
    = QStringLiteral("Cannot read the API key from the keychain — retrying…");

// What a run translating into several languages says of one language's
// trouble: the language is named, and while another language is still live
// a failure is amber, not red (the run still captions). With one language
// the message is as it was. Pure.
UiMessage lane_message(UiMessage message, const QString& language, bool several, bool others_live);

// What the end of a connection says for the next attempt (conn::Cause),
// from its close code, the service's reason and, without a close frame, the
// socket's error (a refused WebSocket upgrade names its HTTP status). Pure.
conn::Cause close_cause(const CloseInfo& info);

// One language of a run: its connections, what its connection machine
// decided (connection_machine.h), and its cursor into the run's one ring of
// captured audio. The lane owns the sockets and timers and carries the
// machine's actions out; what belongs to the whole run (the credential, the
// ring, whether the run is current and live) it asks of its host, the
// runner. Lives on the run's session thread; every method runs there.
//
// The connection that takes the audio is sent everything no connection of
// this lane took before, faster than real time, so a reconnection delays
// speech instead of losing it. When the service announces the end of a
// connection, a successor takes the audio at its setup while the old one
// still delivers what it owes; the successor's captions wait until the old
// one has answered for its last audio, so they stay in order.
//
// How far behind live it runs is bounded and said (lane_pacing.h): posted
// as data (ui_message::LaneLag) and, beyond LanePacing::CAUGHT_UP_S or
// after a skip, as amber notes.
//
// How the lane is connected is posted as data (ui_message::LaneState, the
// lane being its index in the run's languages) in order with the statuses
// that say it in words, each time it changes: connecting at its first
// connection, live, reconnecting after a loss, failed when it ends with an
// error, off when the run ends otherwise. A lane that fails stays failed, as
// its red status stays.
class SessionLane : public QObject {
public:
    // What the lane needs of its run.
    class Host {
    public:
        // Posts to the UI in order with everything else the run says.
        virtual void post(UiMessage message) const = 0;
        virtual int scaled_ms(double seconds) const = 0;
        // The run's clock (seconds), as the ring's capture times; and the
        // real seconds of one of the run's (tests scale time down).
        virtual double now() const = 0;
        virtual double time_scale() const = 0;
        virtual bool is_current() const = 0;
        virtual bool quitting() const = 0;
        // Neither quitting nor followed by a newer run: what this run says
        // after its Stop is still its own to say.
        virtual bool speaks_for_itself() const = 0;
        // Asks for the run's credential; the answer comes through
        // SessionLane::feed (conn::event::Credential).
        virtual void request_credential() = 0;
        // Once the credential was read.
        virtual const QString& api_key() const = 0;
        // Why the credential could not be read.
        virtual const QString& credential_error() const = 0;
        virtual const ChunkRing& ring() const = 0;
        virtual bool other_lane_live(const SessionLane& lane) const = 0;
        virtual void lane_live_changed(const SessionLane& lane) = 0;
        virtual void lane_finished() = 0;

    protected:
        ~Host() = default; // not owned through this
    };

    // What the lane is, for the run.
    struct Setup {
        long long gen = 0; // the run's, for the log and its link states
        int index = 0; // in the run's target languages
        QString language;
        bool several = false; // the run has other languages: this one is named
        SessionCallbacks callbacks;
        const Config* config = nullptr; // the service's address and silence limit
        RunUsage* usage = nullptr; // none when absent
    };

    // No message at all may reach the application faster than this after a
    // connect that neither fails nor completes its setup. A successor is
    // given less: the audio waits for it.
    static constexpr double CONNECT_TIMEOUT_S = 30.0;
    static constexpr double SUCCESSOR_CONNECT_TIMEOUT_S = 10.0;
    // Green says the audio flows: a live lane whose captured audio no
    // connection has taken for this long is amber until it flows again,
    // checked often enough that green never stays 5 s over audio that waits,
    // with the capture's own delivery (a chunk every 64 ms) on top.
    static constexpr double AUDIO_FLOW_LIMIT_S = 4.0;
    static constexpr double AUDIO_FLOW_CHECK_S = 0.25;
    static constexpr double READY_AFTER_S = 1.0;
    // A ping keeps the connection's silence limit from passing unnoticed.
    static constexpr double PING_EVERY_S = 5.0;
    static constexpr double LIVENESS_CHECK_S = 1.0;
    // A write backlog that does not shrink for this long is a connection lost.
    static constexpr double BACKLOG_LIMIT_S = 5.0;
    // The kernel holds at most about this much of a connection's audio, so
    // that a peer that stopped reading stops taking writes soon: until then
    // the writes it takes excuse a silence (LiveClient::Liveness).
    static constexpr double SEND_BUFFER_S = 1.0;
    // After an unannounced loss the audio is sent again from the first chunk
    // sent after the connection was last heard, and this much before it: what
    // was on its way to a peer that had just stopped reading. A few words
    // twice rather than any lost.
    static constexpr double REPLAY_MARGIN_S = 0.5;
    // A handed-over connection is closed once it has answered for its last
    // audio (a turn begun after its audioStreamEnd is complete), or has said
    // nothing for DRAIN_QUIET_S, and after DRAIN_LIMIT_S at most. Once the
    // lane has seen how long the model takes to answer after the audio
    // ends, the quiet is that plus DRAIN_QUIET_MARGIN_S, within
    // DRAIN_QUIET_MIN_S and DRAIN_LIMIT_S.
    static constexpr double DRAIN_QUIET_S = 5.0;
    static constexpr double DRAIN_QUIET_MARGIN_S = 1.5;
    static constexpr double DRAIN_QUIET_MIN_S = 2.5;
    static constexpr double DRAIN_LIMIT_S = 15.0;
    // A skip stays said this long at least, and until the lane caught up.
    static constexpr double SKIP_NOTE_S = 10.0;
    // How long a close frame waits for the service's answer.
    static constexpr double CLOSE_WAIT_S = 2.0;
    // At Stop, how long the connections wait for the rest of the translation
    // of what they were sent (its turn complete ends the wait sooner).
    static constexpr double FLUSH_LIMIT_S = 1.5;

    SessionLane(Host& host, Setup setup);
    ~SessionLane() override;

    void prepare(const SessionConfig& config);
    void feed(const conn::Event& event);
    // Sends what the ring holds that this lane's connection has not taken yet.
    void pump_audio();
    void close_all();

    int index() const { return setup_.index; }
    const QString& language() const { return setup_.language; }
    bool live() const { return live_; }
    bool finished() const { return finished_; }
    bool waiting_for_credential() const
    {
        return !finished_ && machine_.phase == conn::Phase::FetchingCredential;
    }

private:
    struct Connection;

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
    // Follows `c`'s turns; whether this content completes the answer for its
    // last audio.
    bool answered_for_its_audio(Connection& c, const live::ServerContent& content);
    // Whether a connection older than `id` still owes what answers its audio.
    bool owed_before(long long id) const;
    bool owing() const; // … any connection
    double drain_quiet_s() const;
    // audioStreamEnd: what follows answers for its last audio.
    void end_audio(Connection& c);
    void on_bad_message(long long id, const QString& error);
    void on_closed(long long id);
    // The service was heard on `id`: what it was sent until `round_trip` ago reached it.
    void on_heard(long long id, std::chrono::milliseconds round_trip);
    void drain(Connection& c);
    void flush(Connection& c);
    // Whether an event for a run that is no longer current may still be
    // taken: after a Stop, while the connections finish what they owe.
    // Stops the lane first if it was not stopping yet.
    bool still_taken();
    void set_link(ui_message::LinkState state);
    // Whether the audio waits with no connection taking it, and for how long.
    void check_audio_flow();
    // How far behind live the lane runs, as data and, when it is behind or
    // skipped audio, as notes.
    void report_lag();
    void set_note(QLatin1StringView key, QString& shown, const QString& text);

    Host& host_;
    const Setup setup_;
    SessionConfig config_;
    QByteArray setup_message_;
    QString resume_handle_; // the newest resumable session
    conn::State machine_;
    std::map<long long, std::unique_ptr<Connection>> connections_;
    // What newer connections said while an older one still owes its words.
    std::vector<live::ServerMessage> held_;
    // How long the model took to answer after the audio ended, measured at
    // earlier drains and stops (-1: not yet).
    double owed_s_ = -1.0;
    long long send_from_ = 0; // the first chunk no connection of this lane has taken
    LanePacing pacing_{8.0, 1.0}; // the run's limit from prepare()
    bool connected_before_ = false; // a connection took the audio before
    ui_message::LaneLag posted_lag_; // as last posted
    QString lag_note_; // as posted
    QString skip_note_;
    double skip_said_s_ = 0.0; // in the skip note
    double skip_said_at_ = 0.0;
    QTimer backoff_timer_;
    QTimer flow_timer_;
    QElapsedTimer audio_waiting_; // since captured audio waits untaken; invalid while it flows
    bool flow_stalled_ = false; // amber for it
    ui_message::LinkState link_ = ui_message::LinkState::Off; // as last posted
    bool live_ = false;
    bool finished_ = false;
};
