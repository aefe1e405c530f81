#pragma once

#include "session/chunk_ring.h"
#include "session/session_environment.h"
#include "session/session_lane.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class RunCapture;

// State that outlives runs: the noise gate's hold and the quit flag.
struct SessionShared {
    std::atomic<double> gate_open_until{0.0};
    std::atomic<bool> quitting{false};
};

// The texts a run posts of its input (its lanes post those of session_lane.h).
inline const QString STATUS_INPUT_LOST = QStringLiteral("Audio input lost — retrying…");
// Beside the status once the input is back after a loss; %1 is the device.
inline const QString STATUS_INPUT_BACK = QStringLiteral("🟡 Audio input was lost and is back: %1");

// The runner of one run: keeps the run connected while it is current. Lives
// on the run's session thread; every method runs there. At Start it opens
// the run's one input stream (kept until the end of the run) and asks for
// the credential once (answered through this thread's loop). Captured audio
// waits in a ring of the last ring_seconds() for the connections.
//
// Each language of the run is a lane (session_lane.h) with its own
// connections, machine and cursor into the one ring, so every language gets
// every chunk of the one input stream; they share the credential. The run is
// live when its input is open and every lane is.
class SessionRunner : public QObject, private SessionLane::Host {
    Q_OBJECT
public:
    struct Run {
        long long gen = 0;
        int device_index = 0;
        QString source_language;
        QStringList target_languages; // the primary first
    };

    // Captured audio held for the next connection after a drop: at least
    // RING_SECONDS, and what a connection that went silent may have taken
    // before the silence limit noticed it, plus RING_MARGIN_S for the reconnect.
    static constexpr double RING_SECONDS = 30.0;
    static constexpr double RING_MARGIN_S = 10.0;
    static double ring_seconds(const Config& config);

    SessionRunner(const SessionEnvironment& env, SessionShared& shared, Run run);
    ~SessionRunner() override;

    // Session thread: runs the run; `finished` is called once at its end.
    void translate();
    // Session thread (queued by Stop): closes the live session so that the
    // run notices promptly that it is no longer current.
    void close_session();

    std::function<void()> finished;

private:
    // What the lanes ask of the run.
    bool is_current() const override;
    void post(UiMessage message) const override;
    int scaled_ms(double seconds) const override;
    double now() const override;
    double time_scale() const override;
    bool quitting() const override;
    bool speaks_for_itself() const override;
    // One call for every lane that waits; each of them hears the answer.
    void request_credential() override;
    const QString& api_key() const override;
    const QString& credential_error() const override;
    const ChunkRing& ring() const override;
    bool other_lane_live(const SessionLane& lane) const override;
    void lane_live_changed(const SessionLane& lane) override;
    void lane_finished() override;

    void on_credential(Credential credential);
    void start_capture();
    void on_captured(QByteArray pcm, double captured_at);
    void on_input_lost(const QString& reason);
    void on_input_opened(const QString& device_name);
    // Green once the input is open and every lane is live.
    void show_live();
    void finish();

    const SessionEnvironment& env_;
    SessionShared& shared_;
    Run run_;
    std::vector<std::unique_ptr<SessionLane>> lanes_;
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
