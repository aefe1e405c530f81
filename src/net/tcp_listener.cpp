#include "net/tcp_listener.h"

#include "net/listen_socket.h"

#include <array>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace net {

std::optional<asio::ip::address_v4> listen_address(bool allow_lan, std::string_view chosen)
{
    if (!allow_lan)
        return asio::ip::address_v4::loopback();
    if (chosen.empty())
        return asio::ip::address_v4::any();
    boost::system::error_code ec;
    const auto address = asio::ip::make_address_v4(chosen, ec);
    if (ec)
        return std::nullopt;
    return address;
}

std::variant<tcp::acceptor, ListenFailure> listen(
    asio::io_context& io, const asio::ip::address_v4& address, unsigned short port)
{
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.open(tcp::v4(), ec);
    if (ec)
        return ListenFailure{"open a socket", ec};
    keep_from_children(static_cast<NativeSocket>(acceptor.native_handle()));
    set_listen_options(static_cast<NativeSocket>(acceptor.native_handle()));
    acceptor.bind(tcp::endpoint(address, port), ec);
    if (ec)
        return ListenFailure{"bind", ec};
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return ListenFailure{"listen", ec};
    return acceptor;
}

void answer_and_close(tcp::socket& socket, std::string_view answer)
{
    boost::system::error_code ignored;
    socket.non_blocking(true, ignored);
    std::array<char, 4096> sink{};
    socket.read_some(asio::buffer(sink), ignored);
    socket.write_some(asio::buffer(answer), ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

} // namespace net
