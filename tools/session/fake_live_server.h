#pragma once

#include "pong_delay.h"
#include "time_code.h"

#include <nlohmann/json.hpp>

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocketServer>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QWebSocket;

// A local stand-in for the Gemini Live API, speaking its wire format over
// WebSocket: endpoint paths, credential checks, setup validation,
// setupComplete, session resumption handles, goAway, a stalled service, and
// replies scripted by a scenario (JSON, see scenarios/README.md). Every client
// message is recorded for assertions, and the audio is read for the
// time-coded test signal (time_code.h).
// Lives on the thread that creates it; serve it by running that thread's loop.
class FakeLiveServer : public QObject {
    Q_OBJECT
public:
    inline static const char* MODEL = "models/gemini-3.5-live-translate-preview";
    inline static const QString BAD_KEY_REASON
        = QStringLiteral("API key not valid. Please pass a valid API key.");
    inline static const QString DEADLINE_REASON
        = QStringLiteral("Deadline expired before operation could complete.");
    inline static const QString UNKNOWN_HANDLE_REASON = QStringLiteral("Session resumption handle not found");
    // The older connection of a session another connection resumed (kick_on_resume).
    inline static const QString KICKED_REASON
        = QStringLiteral("BidiGenerateContent session was resumed by another connection");
    inline static const QString ALREADY_CONNECTED_REASON
        = QStringLiteral("BidiGenerateContent session is already connected to an existing client");
    inline static const QString INVALID_ARGUMENT_REASON
        = QStringLiteral("Request contains an invalid argument.");
    inline static const QString QUOTA_REASON
        = QStringLiteral("You exceeded your current quota, please check your plan and billing details.");
    // %1: the refused field of the setup, as the service words it.
    inline static const QString UNKNOWN_FIELD_REASON
        = QStringLiteral("Invalid JSON payload received. Unknown name \"%1\" at 'setup': Cannot find field.");

    // What one client connection did.
    struct Record {
        QString path; // as requested, before normalising
        QString query; // the URL's query (must stay free of credentials)
        QByteArray api_key_header; // x-goog-api-key
        QByteArray authorization_header;
        bool credential_ok = false;
        std::optional<nlohmann::json> setup; // the setup message as received
        int messages = 0; // every client message, setup included
        int audio_chunks = 0;
        int silent_chunks = 0; // all-zero chunks
        int nonsilent_chunks = 0;
        qint64 audio_bytes = 0;
        bool closed = false;
        int close_code = 0; // as sent by the server, 0 when it did not close
        // Session resumption: the setup held "sessionResumption", with this
        // handle (empty: none), one the server had issued or not.
        bool resumption_requested = false;
        QString resume_handle;
        bool resume_handle_known = false;
        std::vector<QString> issued_handles; // sessionResumptionUpdate handles sent on this connection
        int session = -1; // the session it started or resumed, once its setup was taken
        // Handles sent with "resumable": false while it generated (unresumable_while_generating).
        std::vector<QString> unresumable_handles;
        bool resume_handle_expired = false; // its handle was older than handle_ttl_ms
        bool kicked = false; // closed because a newer connection resumed its session
        bool stalled = false; // stopped reading and answering (stall mode)
        bool audio_stream_ended = false; // the client sent audioStreamEnd
        int audio_after_stream_end = 0; // chunks that came after it
        int upgrade_status = 0; // the HTTP status that refused the WebSocket upgrade (0: taken)
        int client_close_code = 0; // the close frame's code the client sent, 0 when none came
    };

    explicit FakeLiveServer(nlohmann::json scenario = nlohmann::json::object(), QObject* parent = nullptr);
    ~FakeLiveServer() override;

    // Listens on 127.0.0.1; port 0 picks a free one. Returns the port or 0.
    quint16 listen(quint16 port = 0);
    quint16 port() const;
    QString url() const; // "ws://127.0.0.1:PORT" ("wss://" with TLS), the value for live_api_url

    // A certificate for 127.0.0.1 that signs itself, and its key.
    struct TlsIdentity {
        QSslCertificate certificate;
        QSslKey key;
    };
    // Makes one with the openssl program, its files in `dir`, valid for a
    // day; nullopt, with the reason in `error`, when that fails.
    static std::optional<TlsIdentity> make_tls_identity(const QString& dir, QString* error = nullptr);
    // Serves wss:// with `identity` instead of ws:// (before clients come).
    void use_tls(const TlsIdentity& identity);
    bool tls() const { return tls_.has_value(); }

    void set_scenario(nlohmann::json scenario);
    void set_api_key(const QString& key); // empty: any non-empty credential is accepted

    const std::vector<Record>& records() const { return records_; }
    int connection_count() const { return int(records_.size()); }
    // Sends one raw JSON text to every open connection (tests drive replies).
    void send_to_all(const QByteArray& json, bool binary = false);
    // Closes every open connection with a code and reason.
    void close_all(int code, const QString& reason);
    // A goAway on every open connection, as the scenario step does: with
    // `time_left` ("10s"; empty: no timeLeft), then close 1011 after
    // `close_after_ms` (negative: time_left's duration; none without it).
    void go_away_all(const QString& time_left, int close_after_ms = -1);
    // Stall mode on every open connection (see scenarios/README.md).
    void stall_all();

    // What the audio of every connection covered of the time-coded test signal.
    // Over every connection; and over the connections of one target language.
    time_code::Coverage coverage() const { return coverage_.report(); }
    std::map<std::string, time_code::Coverage> language_coverage() const
    {
        std::map<std::string, time_code::Coverage> out;
        for (const auto& [code, tracker] : language_coverage_)
            out[code] = tracker.report();
        return out;
    }
    // What the service answered for: signal a connection took and covered by
    // a reply that went out before that connection ended (see
    // scenarios/README.md); over every connection and by language.
    time_code::Coverage translated_coverage() const { return translated_.report(); }
    std::map<std::string, time_code::Coverage> language_translated_coverage() const;
    // Signal that some connection took but none answered for.
    time_code::Gaps untranslated() const { return time_code::uncovered(coverage(), translated_coverage()); }
    std::map<std::string, time_code::Gaps> language_untranslated() const;
    void clear_coverage();

signals:
    void client_connected(int index);
    void setup_received(int index);
    void audio_received(int index);
    // Emitted as a serverContent with outputTranscription goes out (just
    // before it is written).
    void transcript_sent(int index);

private:
    struct Conn;

    // A client's TCP connection, over TLS once that is up: to the WebSocket server.
    void take(QTcpSocket* socket);
    void on_new_connection();
    // Answers the upgrade request of `socket` with an HTTP error `status`.
    void refuse_upgrade(QTcpSocket* socket, int status);
    void on_text(Conn& c, const QByteArray& text);
    void on_setup(Conn& c, const nlohmann::json& setup);
    void on_audio(Conn& c, const QByteArray& pcm);
    void run_steps(int conn_id, const nlohmann::json& steps, std::size_t index);
    void run_step(Conn& c, const nlohmann::json& step);
    void reply_sentence(Conn& c);
    // How far the translation of `c`'s language runs behind its audio.
    int translation_lag_ms(const Conn& c) const;
    // Runs `steps` from the first, once the translation lag has passed.
    void run_steps_lagged(const Conn& c, const nlohmann::json& steps);
    void send(Conn& c, const nlohmann::json& message, bool binary, bool pretty);
    void close_conn(Conn& c, int code, const QString& reason);
    void stall(Conn& c);
    void send_resumption_update(Conn& c);
    // The real service's handle habits (scenarios/README.md, "Handle habits").
    // Follows whether `c` is in the middle of a reply; sends an unresumable
    // update instead of a handle then, and says whether it did.
    void note_generation(Conn& c, const nlohmann::json& content);
    bool send_unresumable_update(Conn& c);
    bool handle_expired(const Conn& c, const QString& handle) const;
    // Closes the other open connections of `session`: `c` resumed it.
    void kick_older(const Conn& c, int session);
    bool check_resumption(Conn& c, const nlohmann::json& setup);
    // A connection's own value for `key`, else the scenario's.
    nlohmann::json setting(const Conn& c, const char* key, nlohmann::json fallback) const;
    nlohmann::json script_for(int index) const;
    nlohmann::json tagged(const Conn& c, const nlohmann::json& text) const;
    Conn* find(int id);
    // Translated coverage: what `c` took of the signal, and the replies that
    // answer for it.
    void take_for_translation(Conn& c, std::optional<time_code::CoverageTracker::Span> all,
        std::optional<time_code::CoverageTracker::Span> language, double at_s);
    std::size_t taken_before(const Conn& c, double at_s) const;
    void answer_for(Conn& c, std::size_t taken_count);
    void start_answering(Conn& c);
    // How late connection `index` answers pings (pong_delay_ms).
    int pong_delay_ms(int index) const;
    void answer_stream_end(Conn& c);

    PongDelayServer tcp_; // accepts, with Nagle off, and hands over to server_
    // Accepted sockets by peer port until their WebSocket comes out of server_.
    std::map<quint16, QPointer<QTcpSocket>> accepted_;
    QWebSocketServer server_; // reads plain text: TLS is the accepted socket's
    std::optional<QSslConfiguration> tls_;
    nlohmann::json scenario_;
    QString api_key_;
    std::vector<Record> records_;
    std::map<int, std::unique_ptr<Conn>> conns_;
    int next_handle_ = 1;
    int next_session_ = 0;
    std::map<std::string, int> next_seq_; // "{seq}" in transcripts, by target language
    std::map<QString, int> handle_sessions_; // every handle issued, to its session
    std::map<QString, qint64> handle_issued_ms_; // … and when, on clock_
    time_code::CoverageTracker coverage_;
    std::map<std::string, time_code::CoverageTracker> language_coverage_;
    time_code::CoverageTracker translated_;
    std::map<std::string, time_code::CoverageTracker> language_translated_;
    QElapsedTimer clock_; // arrival times of audio
};
