#pragma once

#include <QLoggingCategory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <thread>
#include <variant>

// What the application's TCP listeners share (the caption server, the
// show-control API): the listening socket opened by the same rules, and the
// one I/O thread that serves it.
namespace net {

// Why a listening socket could not be had: the step that failed, and how.
struct ListenFailure {
    const char* step; // "open a socket", "bind", "listen"
    boost::system::error_code ec;
};

// A listening socket on `address`:`port` (0: any free port): kept out of
// processes this one starts, with the reuse rule of listen_socket.h and the
// longest accept queue the system allows, so a burst of clients
// reconnecting after a restart does not wait for SYN retransmits.
std::variant<boost::asio::ip::tcp::acceptor, ListenFailure> listen(
    boost::asio::io_context& io, const boost::asio::ip::address_v4& address, unsigned short port);

// Runs `io` on a new thread named `name` until it is stopped. No exception
// may end the thread with connections left hanging: a step that throws is
// logged under `log` as `what` and dropped, and the loop goes on.
std::thread start_io_thread(
    boost::asio::io_context& io, const char* name, const QLoggingCategory& (*log)(), const char* what);

} // namespace net
