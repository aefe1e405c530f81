/*
 * Opens a listening IPv4 socket, naming the step that failed, and runs an io_context on its own
 * named thread.
 */
#include "outputs/tcp_listener.h"

#include "base/threads/thread_name.h"
#include "outputs/listen_socket.h"

#include <exception>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace tcp_listener {

std::variant<tcp::acceptor, Failure> listen(
    asio::io_context& io, const asio::ip::address_v4& address, unsigned short port)
{
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.open(tcp::v4(), ec);
    if (ec)
        return Failure{"open a socket", ec};
    // Needs the handle that open() made, and comes before bind() because options on sharing an
    // address matter at that point.
    listen_socket::keep_from_children(static_cast<listen_socket::Native>(acceptor.native_handle()));
    listen_socket::set_listen_options(static_cast<listen_socket::Native>(acceptor.native_handle()));
    acceptor.bind(tcp::endpoint(address, port), ec);
    if (ec)
        return Failure{"bind", ec};
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return Failure{"listen", ec};
    return acceptor;
}

std::thread start_io_thread(
    asio::io_context& io, const char* name, const QLoggingCategory& (*log)(), const char* what)
{
    return std::thread([&io, name, log, what] {
        name_this_thread(name);
        for (;;) {
            try {
                // An exception from a handler leaves run() without stopping the context, so the
                // loop can call it again. A normal return means stopped or out of work, and ends
                // the thread. `io` is held by reference and must outlive it.
                io.run();
                return;
            } catch (const std::exception& e) {
                qCWarning(log) << what << "step failed:" << e.what();
            }
        }
    });
}

} // namespace tcp_listener
