#pragma once

#include "session/chunk_ring.h"
#include "session/connection_machine.h"
#include "session/live_client.h"
#include "session/session_config.h"
#include "session/session_environment.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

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
// Beside the status once the input is back after a loss; %1 is the device.
inline const QString STATUS_INPUT_BACK = QStringLiteral("🟡 Audio input was lost and is back: %1");

// What a run translating into several languages says of one language's
// trouble: the language is named, and while another language is still live
// a failure is amber, not red (the run still captions). With one language
// the message is as it was. Pure.
UiMessage lane_message(UiMessage message, const QString& language, bool several, bool others_live);

// The runner of one run: keeps the run connected while it is current. Lives
// on the run's session thread; every method runs there. At Start it opens
// the run's one input stream (kept until the end of the run) and asks for
// the credential once (answered through this thread's loop). Captured audio
// waits in a ring of the last RING_SECONDS; the connection that takes the
// audio is sent everything no connection took before, faster than real time,
// so a reconnection delays speech instead of losing it. What to do next is
// the connection machine's decision (connection_machine.h); the runner owns
// the sockets and timers and carries its actions out. When the service
// announces the end of a connection, a successor takes the audio at its
// setup while the old one still delivers what it owes; the successor's
// captions wait until then, so they stay in order.
//
// A run may translate into several languages: each is a lane with its own
// connections, machine and cursor into the one ring, so every language gets
// every chunk of the one input stream; they share the credential. The run is
// live when every lane is.
class SessionRunner : public QObject {
    Q_OBJECT
public:
    struct Run {
        long long gen = 0;
        int device_index = 0;
        QString source_language;
        QStringList target_languages; // the primary first
    };

    // No message at all may reach the application faster than this after a
    // connect that neither fails nor completes its setup.
    static constexpr double CONNECT_TIMEOUT_S = 30.0;
    static constexpr double READY_AFTER_S = 1.0;
    // A ping keeps the connection's silence limit from passing unnoticed.
    static constexpr double PING_EVERY_S = 5.0;
    static constexpr double LIVENESS_CHECK_S = 1.0;
    // Captured audio held for the next connection after a drop.
    static constexpr double RING_SECONDS = 12.0;
    // A handed-over connection is closed once it has said nothing for
    // DRAIN_QUIET_S (or finished its turn), and after DRAIN_LIMIT_S at most.
    static constexpr double DRAIN_QUIET_S = 2.0;
    static constexpr double DRAIN_LIMIT_S = 15.0;
    // How long a close frame waits for the service's answer.
    static constexpr double CLOSE_WAIT_S = 2.0;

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
    class Lane;

    bool is_current() const;
    void post(UiMessage message) const;
    int scaled_ms(double seconds) const;
    // A lane asks for the credential; every lane waiting for it hears the answer.
    void request_credential();
    void on_credential(Credential credential);
    void start_capture();
    void on_captured(QByteArray pcm, double captured_at);
    void on_input_lost(const QString& reason);
    void on_input_opened(const QString& device_name);
    // Green once the input is open and every lane is live.
    void show_live();
    void lane_finished();
    void finish();

    const SessionEnvironment& env_;
    SessionShared& shared_;
    Run run_;
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::optional<QString> api_key_; // read once per run
    bool credential_asked_ = false; // a call is out
    QString credential_error_;
    std::unique_ptr<RunCapture> capture_;
    ChunkRing ring_;
    bool input_open_ = false; // the capture has the device
    bool input_was_lost_ = false;
    bool audio_error_said_ = false;
    bool finished_ = false;
};
