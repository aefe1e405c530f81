#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <optional>
#include <string_view>
#include <variant>

// The listening socket of the application's TCP servers (the caption server,
// the show-control API), opened by the same rules for both.
namespace net {

// Why a listening socket could not be had: the step that failed, and how.
struct ListenFailure {
    const char* step; // "open a socket", "bind", "listen"
    boost::system::error_code ec;
};

// Where a server listens: loopback alone, or with `allow_lan` the chosen
// address of this computer (empty: every IPv4 interface). None when the
// chosen address is no IPv4 address.
std::optional<boost::asio::ip::address_v4> listen_address(bool allow_lan, std::string_view chosen);

// A listening socket on `address`:`port` (0: any free port): kept out of
// processes this one starts, with the reuse rule of listen_socket.h and the
// longest accept queue the system allows, so a burst of clients
// reconnecting after a restart does not wait for SYN retransmits.
std::variant<boost::asio::ip::tcp::acceptor, ListenFailure> listen(
    boost::asio::io_context& io, const boost::asio::ip::address_v4& address, unsigned short port);

// Writes `answer` (a whole HTTP answer, usually a 503) to a connection that
// is not kept, and closes it. What the client sent with the connection is
// read first, so that the close does not reset the answer away. Never
// waits.
void answer_and_close(boost::asio::ip::tcp::socket& socket, std::string_view answer);

// What a client may send after its request (a body we do not read, bytes
// to an event stream) before the connection is closed: a client that keeps
// sending would otherwise be read for as long as it likes on the one I/O
// thread that serves everyone.
inline constexpr std::size_t MAX_BYTES_AFTER_REQUEST = 16 * 1024;

// A failed accept for want of descriptors or memory is tried again after
// this pause, so that the accept loop does not spin.
inline constexpr std::chrono::milliseconds ACCEPT_PAUSE{100};

} // namespace net
