#pragma once

#include "session/chunk_ring.h"
#include "session/live_client.h"
#include "session/session_config.h"
#include "session/session_environment.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>

class RunCapture;

// State that outlives runs: the noise gate's hold and the quit flag.
struct SessionShared {
    std::atomic<double> gate_open_until{0.0};
    std::atomic<bool> quitting{false};
};

// The texts a run posts.
inline const QString STATUS_RECONNECTING = QStringLiteral("Connection lost — reconnecting…");
inline const QString STATUS_INPUT_LOST = QStringLiteral("Audio input lost — retrying…");
inline const QString STATUS_KEYCHAIN_RETRY
    = QStringLiteral("Cannot read the API key from the keychain — retrying…");

// The runner of one run: keeps the run connected while it is current. Lives
// on the run's session thread; every method runs there. At Start it opens
// the run's one input stream (kept until the end of the run) and asks for
// the credential once (answered through this thread's loop). Captured audio
// waits in a ring of the last RING_SECONDS; each connection, once set up, is
// sent everything its predecessors did not take, faster than real time, so a
// reconnection delays speech instead of losing it. A connection that was up
// is replaced at once; failures in a row wait 1, 2, 4, 8, 10, 10 … s.
class SessionRunner : public QObject {
    Q_OBJECT
public:
    struct Run {
        long long gen = 0;
        int device_index = 0;
        QString source_language;
        QString target_language;
    };

    // No message at all may reach the application faster than this after a
    // connect that neither fails nor completes its setup.
    static constexpr double CONNECT_TIMEOUT_S = 30.0;
    static constexpr double READY_AFTER_S = 1.0;
    static constexpr double MAX_BACKOFF_S = 10.0;
    // A ping keeps the connection's silence limit from passing unnoticed.
    static constexpr double PING_EVERY_S = 5.0;
    static constexpr double LIVENESS_CHECK_S = 1.0;
    // Captured audio held for the next connection after a drop.
    static constexpr double RING_SECONDS = 12.0;

    SessionRunner(const SessionEnvironment& env, SessionShared& shared, Run run);
    ~SessionRunner() override;

    // Session thread: runs the run; `finished` is called once at its end.
    void translate();
    // Session thread (queued by Stop): closes the live session so that the
    // run notices promptly that it is no longer current.
    void close_session();

    std::function<void()> finished;

private:
    struct Connection;

    bool is_current() const;
    void post(UiMessage message) const;
    void attempt();
    void request_credential();
    void on_credential(Credential credential);
    void connect_once();
    void on_ready();
    void start_tasks();
    // The ready announcer: 1.0 s after the tasks start, sets session_ready and posts Ready.
    void announce_ready();
    void start_capture();
    void on_captured(QByteArray pcm, double captured_at);
    void on_input_lost(const QString& reason);
    void on_input_opened(const QString& device_name);
    // Sends the ring's unsent chunks while the connection takes them.
    void pump_audio();
    void on_message(const live::ServerMessage& message);
    void on_bad_message(const QString& error);
    void on_closed(const CloseInfo& info);
    void end_receiver(const std::optional<QString>& error);
    void end_sender(const std::optional<QString>& error);
    void maybe_end_connection();
    void end_connection();
    void wait_backoff(const QString& reason, bool at_once);
    void start_backoff();
    void fatal(const QString& error);
    void finish();
    int scaled_ms(double seconds) const;

    const SessionEnvironment& env_;
    SessionShared& shared_;
    Run run_;
    SessionConfig config_;
    QByteArray setup_message_;
    std::optional<QString> api_key_; // read once per run
    bool resumption_on_ = true; // until the service refuses it
    QString resume_handle_; // the newest resumable session
    double backoff_ = 1.0;
    long long next_connection_id_ = 0;
    std::unique_ptr<Connection> connection_;
    std::unique_ptr<RunCapture> capture_;
    ChunkRing ring_;
    long long send_from_ = 0; // the first chunk no connection has taken
    bool input_open_ = false; // the capture has the device
    bool audio_error_said_ = false;
    QTimer backoff_timer_;
    bool waiting_credential_ = false;
    bool finished_ = false;
};
