#pragma once

#include "settings/config.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// The caption web overlay: an HTTP server on all IPv4 interfaces that serves
// the overlay page and the reported caption as JSON. One request per
// connection, GET only, no request log.
//
// Requests are answered by a small fixed pool of threads with short read,
// write and idle time-outs, so a flood of connections or a slow client on
// the local network cannot exhaust the machine.
class OverlayServer {
public:
    // Returns the reported caption; called on the server's threads, so it
    // must be safe to call from any thread.
    using CaptionSource = std::function<QString()>;

    explicit OverlayServer(CaptionSource caption_source);
    // Shuts a running server down and waits for every server thread,
    // old ones included (at most about a second for a request in flight).
    ~OverlayServer();
    OverlayServer(const OverlayServer&) = delete;
    OverlayServer& operator=(const OverlayServer&) = delete;

    // UI thread. Starts listening on `obs_port` (8899 when absent or not an
    // integer numeral; 0 picks a free port). Does nothing when a server
    // runs. On failure no server runs and the amber status text comes back.
    std::optional<QString> start_obs_server(const Config& config);
    // UI thread. Closes the listening socket at once, so the port is free
    // for a new server, and lets a background thread finish the requests in
    // flight. Returns without waiting.
    void stop_obs_server();
    // UI thread. stop_obs_server, then start_obs_server when obs_enabled.
    std::optional<QString> restart_obs_server(const Config& config);

    // UI thread.
    bool is_running() const { return running_ != nullptr; }
    // UI thread: the port the running server listens on, 0 when stopped.
    int port() const;

private:
    struct Running;
    struct Retired {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void reap_finished();

    CaptionSource caption_source_;
    std::unique_ptr<Running> running_;
    std::vector<Retired> retired_;
};
