/*
 * Runs the show-control listener. start builds the I/O thread, the listening socket and the hub as
 * one Running and publishes it only when all of them work; stop takes it back and tears it down.
 * The state and captions live in the server itself, so they are kept while nothing listens.
 * Setters store a change under state_mutex_, let that lock go, then wake the hub under
 * running_mutex_, and the hub reads the result back through state_json.
 */
#include "control/control_server.h"

#include "control/control_hub.h"
#include "control/control_log.h"
#include "net/io_thread.h"
#include "net/tcp_listener.h"

#include <boost/asio/ip/tcp.hpp>

#include <utility>
#include <variant>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Member order matters: the I/O thread and its context end last. Its end
// releases the handlers that still hold connections, which hold the hub.
struct ControlServer::Running {
    net::IoThread io{"dz-control-io", control_log, "control server"};
    std::shared_ptr<control_detail::Hub> hub;
    int port = 0;
};

ControlServer::ControlServer(QObject* ui_context, ActionHandler on_action)
    : ControlServer(ui_context, std::move(on_action), Limits{})
{
}

ControlServer::ControlServer(QObject* ui_context, ActionHandler on_action, const Limits& limits)
    : ui_context_(ui_context)
    , on_action_(std::move(on_action))
    , limits_(limits)
{
    for (std::size_t i = 0; i < lane_sinks_.size(); ++i) {
        lane_sinks_[i].server = this;
        lane_sinks_[i].lane = i;
    }
}

ControlServer::~ControlServer()
{
    stop();
}

int ControlServer::port() const
{
    return running_ ? running_->port : 0;
}

tl::expected<void, QString> ControlServer::start(
    int port, bool allow_lan, const QString& token, const QString& interface_address)
{
    // A second start changes nothing and reports success: the old port and token stay in use until
    // stop is called.
    if (running_)
        return {};
    const auto failure = [port](const QString& e) {
        return tl::unexpected(
            QStringLiteral("🟡 Show control could not start on port %1: %2").arg(port).arg(e));
    };
    if (port < 0 || port > 65535)
        return failure(QStringLiteral("port must be 0-65535"));
    if (token.isEmpty())
        return failure(QStringLiteral("no token"));

    const auto address = net::listen_address(allow_lan, interface_address.toStdString());
    if (!address)
        return failure(QStringLiteral("%1 is not an IPv4 address").arg(interface_address));

    // Local until the end, so every failure return below drops the thread, context and socket
    // together and leaves running_ null.
    auto run = std::make_shared<Running>();
    auto listening = net::listen(run->io.context(), *address, static_cast<unsigned short>(port));
    if (const auto* failed = std::get_if<net::ListenFailure>(&listening)) {
        const QString reason = QString::fromLocal8Bit(failed->ec.message());
        qCDebug(control_log) << "control server could not" << failed->step << "on port" << port << ":"
                             << reason;
        return failure(reason);
    }
    auto& acceptor = std::get<tcp::acceptor>(listening);
    boost::system::error_code ec;
    // Read back because port 0 lets the system pick one, and read here because the acceptor moves
    // into the hub next.
    run->port = acceptor.local_endpoint(ec).port();

    run->hub = std::make_shared<control_detail::Hub>(
        run->io.context(), std::move(acceptor), token.toStdString(), limits_, *this, ui_context_, on_action_);
    // The hub queues its first work before the I/O thread runs, so its unlocked members are not
    // touched from two threads.
    run->hub->start();
    run->io.start();
    qCDebug(control_log) << "control server listening on port" << run->port
                         << (allow_lan ? "(network)" : "(loopback)") << interface_address;
    std::lock_guard lock(running_mutex_);
    running_ = std::move(run);
    return {};
}

void ControlServer::stop()
{
    std::shared_ptr<Running> run;
    {
        std::lock_guard lock(running_mutex_);
        // Leaves running_ null, so a sink that reports from here on wakes nothing. The lock ends
        // with this block, before the thread is stopped, so sinks do not wait for that.
        run = std::move(running_);
    }
    if (!run)
        return;
    qCDebug(control_log) << "control server on port" << run->port << "stops";
    run->io.stop();
    run->hub->close_all();
}

void ControlServer::set_state(const control_api::State& state)
{
    {
        std::lock_guard lock(state_mutex_);
        if (state_ == state)
            return;
        state_ = state;
    }
    wake_streams();
}

CaptionSink& ControlServer::lane_sink(std::size_t lane)
{
    // Throws std::out_of_range for a lane past the last one.
    return lane_sinks_.at(lane);
}

void ControlServer::set_caption(std::size_t lane, const QString& text)
{
    {
        std::lock_guard lock(state_mutex_);
        if (captions_[lane] == text)
            return;
        captions_[lane] = text;
    }
    wake_streams();
}

std::string ControlServer::state_json() const
{
    control_api::State state;
    {
        std::lock_guard lock(state_mutex_);
        state = state_;
        // Stops at the shorter list: with two languages, only captions_[0] and captions_[1] are
        // used. They replace whatever caption set_state was given.
        for (std::size_t i = 0; i < state.languages.size() && i < captions_.size(); ++i)
            state.languages[i].caption = captions_[i];
    }
    // Built from the copy after the lock is released, so writers wait only for the copying.
    return control_api::state_json(state);
}

void ControlServer::wake_streams()
{
    std::lock_guard lock(running_mutex_);
    if (running_)
        running_->hub->wake();
}
