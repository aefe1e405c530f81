#include "control/osc_control.h"

#include "base/threads/thread_name.h"
#include "control/control_log.h"
#include "net/listen_socket.h"
#include "net/tcp_listener.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <exception>
#include <stop_token>
#include <string_view>
#include <utility>

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

// The largest UDP payload over IPv4: no datagram is ever cut short.
constexpr std::size_t MAX_DATAGRAM = 65507;

tl::unexpected<QString> start_failure(int port, const QString& reason)
{
    return tl::unexpected(
        QStringLiteral("🟡 OSC control could not start on port %1: %2").arg(port).arg(reason));
}

} // namespace

// Everything the thread uses but the owner's handler, which it borrows
// through the loan. Member order: the socket closes before its I/O context.
struct OscControl::Receiver {
    asio::io_context io{1};
    udp::socket socket{io};
    std::array<char, MAX_DATAGRAM> datagram{};
    const CommandHandler* on_command = nullptr;
    AbandonableWorker::Loan* loan = nullptr; // set on the thread before the first receive

    void receive()
    {
        socket.async_receive(
            asio::buffer(datagram), [this](const boost::system::error_code& ec, std::size_t size) {
                if (ec == asio::error::operation_aborted)
                    return;
                if (ec)
                    qCDebug(control_log) << "OSC receive failed:" << QString::fromLocal8Bit(ec.message());
                else
                    deliver(std::string_view(datagram.data(), size));
                receive();
            });
    }

    // No exception may end the thread: a packet that fails is dropped and the
    // next one is read.
    void deliver(std::string_view packet)
    {
        try {
            const std::vector<OscCommand> commands = osc_packet_commands(packet);
            if (!commands.empty())
                loan->with_lent([&] { (*on_command)(commands); });
        } catch (const std::exception& e) {
            qCWarning(control_log) << "OSC packet dropped:" << e.what();
        } catch (...) {
            qCWarning(control_log) << "OSC packet dropped: an unknown exception";
        }
    }
};

OscControl::OscControl(CommandHandler on_command)
    : on_command_(std::move(on_command))
{
}

OscControl::~OscControl()
{
    stop();
}

tl::expected<void, QString> OscControl::start(int port, bool allow_lan, const QString& interface_address)
{
    stop();
    if (port < 0 || port > 65535) {
        qCDebug(control_log) << "OSC control not started: port" << port << "out of range";
        return start_failure(port, QStringLiteral("port must be 0-65535"));
    }

    auto receiver = std::make_shared<Receiver>();
    boost::system::error_code ec;
    const auto failed = [&](const char* step) {
        const QString reason = QString::fromLocal8Bit(ec.message());
        qCDebug(control_log) << "OSC control could not" << step << "on port" << port << ":" << reason;
        return start_failure(port, reason);
    };
    receiver->socket.open(udp::v4(), ec);
    if (ec)
        return failed("open a socket");
    net::keep_from_children(static_cast<net::NativeSocket>(receiver->socket.native_handle()));
    // No address reuse: on a UDP port it would let two receivers share the
    // port and each get some of the packets.
    const auto address = net::listen_address(allow_lan, interface_address.toStdString());
    if (!address)
        return start_failure(port, QStringLiteral("%1 is not an IPv4 address").arg(interface_address));
    receiver->socket.bind(udp::endpoint(*address, static_cast<unsigned short>(port)), ec);
    if (ec)
        return failed("bind");
    const int bound = receiver->socket.local_endpoint(ec).port();
    if (ec)
        return failed("read the port of");
    receiver->on_command = &on_command_;

    worker_ = AbandonableWorker([receiver](std::stop_token stop, AbandonableWorker::Loan& loan) {
        name_this_thread("dz-osc");
        receiver->loan = &loan;
        const std::stop_callback halt(stop, [receiver] { receiver->io.stop(); });
        receiver->receive();
        receiver->io.run();
    });
    receiver_ = std::move(receiver);
    port_ = bound;
    qCDebug(control_log) << "OSC control on port" << port_
                         << (allow_lan ? "on every interface" : "on loopback");
    return {};
}

void OscControl::stop()
{
    if (!receiver_)
        return;
    qCDebug(control_log) << "OSC control on port" << port_ << "stops";
    // The thread never blocks but in the handler, so this waits for one
    // packet at most; the socket closes with the last hold on the receiver.
    worker_.finish(std::chrono::steady_clock::now() + THREAD_EXIT_WAIT);
    receiver_.reset();
    port_ = 0;
}
