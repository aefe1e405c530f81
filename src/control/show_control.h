#pragma once

#include "control/control_api.h"
#include "control/control_server.h"
#include "control/osc_inbox.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>
#include <vector>

class Config;
class KeychainThread;
class OperatorActions;
class OscControl;
class OverlayServer;
class RunController;
class StatusLine;
struct RunFlags;

// Show control's side on the UI thread: it starts the HTTP and OSC listeners
// the settings ask for, tells the HTTP listener the state whenever it may have
// changed, and carries out what either asks through the operator's actions,
// the same the main window's controls call, so the statuses and the settings
// writes are theirs.
class ShowControl : public QObject {
    Q_OBJECT
public:
    // How long a start waits for its run to be live or to fail before it
    // answers with the state as it is (still connecting).
    static constexpr int START_ANSWER_WAIT_MS = 5000;

    // What show control reads and drives; every part must outlive it.
    struct Parts {
        const Config& config;
        KeychainThread& keychain;
        StatusLine& status;
        OperatorActions& actions;
        RunController& runs;
        const RunFlags& run_flags;
        const std::atomic<bool>& session_ready;
        // Whose addresses the state gives.
        const OverlayServer& overlay;
    };

    explicit ShowControl(Parts parts, QObject* parent = nullptr);
    ~ShowControl() override;

    // Starts, restarts or stops the listeners as the settings say. The token
    // is read (and made on first use) on the keychain thread first.
    void apply_settings();
    // The state may have changed: tells the listener, and answers the starts
    // that were waiting for it.
    void publish();
    // On the UI timer: a run that ended by itself (a fatal error ends it on
    // the session thread, after its status) is published too.
    void tick();
    // The sink of one language's captions, for the state's captions.
    CaptionSink& lane_sink(std::size_t lane) { return server_.lane_sink(lane); }
    const ControlServer& server() const { return server_; }
    // The OSC port listened on, 0 when off.
    int osc_port() const;

    // One action, as the main window's control does it; `reply` gets the new
    // state, or why it could not be done. Public for the OSC path and tests.
    void act(control_api::Action action, const QString& name, const ControlServer::Reply& reply);

private:
    control_api::State state() const;
    // Tells the listener the state now, running or not, and answers the
    // starts waiting for it.
    void refresh();
    void answer_starts(bool deadline);
    // A language change's answer, once its save is done.
    void answer_saved(const ControlServer::Reply& reply, bool saved);
    // Carries out the OSC commands due now.
    void take_osc();

    Parts parts_;
    ControlServer server_;
    OscInbox osc_inbox_; // before osc_, whose thread puts into it
    QTimer osc_language_timer_; // a language change waiting for its turn
    std::unique_ptr<OscControl> osc_;
    // Starts waiting for their run to be live or to fail.
    std::vector<ControlServer::Reply> starts_;
    QTimer start_deadline_;
    bool published_running_ = false;
    // Which settings the token read was for: a newer apply wins.
    int apply_gen_ = 0;
    // The overlay's addresses, looked up when its port changes.
    int overlay_port_ = -1;
    QString overlay_url_;
    QString audience_url_;
};
