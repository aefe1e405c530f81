#pragma once

#include "control/control_api.h"
#include "control/control_server.h"
#include "net/connection_ledger.h"
#include "net/host_check.h"

#include <QObject>
#include <QString>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

// The show-control listener's connections, apart from the server's start,
// stop and state (control_server.cpp).
namespace control_detail {

class Connection;

// The listener's side: accepting, the open connections and the event
// streams. I/O thread only, except wake (any thread) and close_all (the
// owner, after the I/O thread has ended). Connections hold it by shared_ptr,
// so it lives until the last of them is gone, however the I/O context ends.
class Hub : public std::enable_shared_from_this<Hub> {
public:
    Hub(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor acceptor, std::string token,
        const ControlServer::Limits& limits, const ControlServer& server, QObject* ui_context,
        ControlServer::ActionHandler on_action);
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // Accepting and the event streams' keep-alive.
    void start();
    // Any thread: the state changed; the streams get it once, however many
    // changes came before the I/O thread got to it.
    void wake();
    // Closes the listening socket and every connection, so the port is free
    // at once.
    void close_all();

    // For connections (I/O thread).
    boost::asio::io_context& io() { return io_; }
    const std::string& token() const { return token_; }
    const ControlServer::Limits& limits() const { return limits_; }
    const std::vector<std::string>& host_names() const { return host_names_; }
    std::string state_json() const { return server_.state_json(); }
    void add(Connection* c) { connections_.insert(c); }
    // Also frees the place `peer` held.
    void remove(Connection* c, const boost::asio::ip::address& peer);
    void add_stream(Connection* c) { streams_.insert(c); }
    // Hands an action to the UI thread; the connection waits for its answer.
    void act(const std::shared_ptr<Connection>& c, control_api::Action action, const QString& name);
    void answered(Connection* c) { awaiting_.erase(c); }

private:
    void accept();
    void keep_alive();
    void broadcast();

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer keepalive_;
    boost::asio::steady_timer accept_pause_; // after running out of descriptors
    const std::string token_;
    const ControlServer::Limits limits_;
    const ControlServer& server_;
    QObject* const ui_context_;
    ControlServer::ActionHandler on_action_;
    std::unordered_set<Connection*> connections_;
    net::ConnectionLedger ledger_;
    const std::vector<std::string> host_names_ = net::own_host_names();
    std::unordered_set<Connection*> streams_;
    // Connections waiting for the UI thread's answer: nothing else holds them.
    std::unordered_map<Connection*, std::shared_ptr<Connection>> awaiting_;
    std::atomic<bool> wake_posted_{false};
};

} // namespace control_detail
