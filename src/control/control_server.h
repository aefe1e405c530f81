#pragma once

#include "captions/caption_sink.h"
#include "control/control_api.h"
#include "outputs/caption_lanes.h"

#include <tl/expected.hpp>

#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// The show-control API's HTTP listener, apart from the caption server: a
// control surface must reach it even while the overlay is off, and a room of
// phones on the overlay must not crowd it out. One I/O thread serves every
// connection without blocking; one request per connection, except the state
// event stream.
//
// Every request must carry the token; the rest of the rules are in
// control_api. A state request is answered on the I/O thread from the state
// the UI thread last set and the captions the sinks last reported, so a
// control surface polling it never waits for the UI thread. An action is
// handed to the UI thread as a queued call and its answer comes back when the
// UI thread replies.
class ControlServer {
public:
    // What an action answers: 200 with the state, or another status with a
    // JSON body.
    struct Answer {
        int status = 200;
        std::string body;
    };
    // Called once, on the UI thread, when the action is done.
    using Reply = std::function<void(Answer)>;
    // UI thread: an authorised action; `name` is the /language or /speaker
    // body's name (empty for the others).
    using ActionHandler = std::function<void(control_api::Action action, const QString& name, Reply reply)>;

    struct Limits {
        // Open connections; past them a 503. One other computer may hold
        // per_address of them, and kept_for_local are only for this one, so
        // that a host on the network cannot keep Companion out.
        std::size_t max_connections = 64;
        std::size_t per_address = 8;
        std::size_t kept_for_local = 16;
        // For a request's first byte: a connection that says nothing holds a
        // slot only this long.
        std::chrono::milliseconds first_byte_timeout{2000};
        // For a request to arrive, and for an answer to leave.
        std::chrono::milliseconds request_timeout{5000};
        // A quiet event stream gets a comment line this often.
        std::chrono::milliseconds keepalive_interval{15000};
    };

    // `ui_context` is the UI thread's object the actions are queued to; it
    // must outlive the server.
    ControlServer(QObject* ui_context, ActionHandler on_action);
    ControlServer(QObject* ui_context, ActionHandler on_action, const Limits& limits);
    // Stops a running server.
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // UI thread. Listens on `port` (0 picks a free one) on loopback, or with
    // `allow_lan` on `interface_address` (empty: every IPv4 interface). An
    // empty token refuses to start. On failure nothing runs and the amber
    // status text comes back.
    tl::expected<void, QString> start(
        int port, bool allow_lan, const QString& token, const QString& interface_address = {});
    // UI thread. Closes the listener and every connection; the port is free
    // when this returns.
    void stop();
    bool is_running() const { return running_ != nullptr; }
    // UI thread: the port listened on, 0 when stopped.
    int port() const;

    // UI thread: the state as the UI sees it; the languages' captions are
    // taken from the sinks. Event streams hear of it when it differs.
    void set_state(const control_api::State& state);
    // The sink of lane `lane` (< MAX_CAPTION_LANES) for that lane's caption
    // pipeline. Any thread, one call at a time per lane; returns at once.
    CaptionSink& lane_sink(std::size_t lane);
    // Any thread: the state as a state request answers it now.
    std::string state_json() const;

private:
    struct Running;

    class LaneSink final : public CaptionSink {
    public:
        void caption_changed(const QString& text) override { server->set_caption(lane, text); }
        void caption_cleared() override { server->set_caption(lane, QString()); }

        ControlServer* server = nullptr;
        std::size_t lane = 0;
    };

    void set_caption(std::size_t lane, const QString& text);
    void wake_streams();

    QObject* const ui_context_;
    ActionHandler on_action_;
    const Limits limits_;
    std::array<LaneSink, MAX_CAPTION_LANES> lane_sinks_;

    // The state and captions, shared by the UI thread, the sinks and the
    // I/O thread.
    mutable std::mutex state_mutex_;
    control_api::State state_;
    std::array<QString, MAX_CAPTION_LANES> captions_;

    std::shared_ptr<Running> running_;
    // Guards the sinks' view of running_ against a stop on the UI thread.
    mutable std::mutex running_mutex_;
};
