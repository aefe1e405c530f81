#pragma once

#include "net/connection_ledger.h"
#include "net/tcp_listener.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <string_view>
#include <utility>

namespace net {

// The accept loop every server runs on its I/O thread, until its acceptor
// closes. A client address over its share of `ledger` is answered `busy`
// (a whole HTTP answer that outlives the loop) and nothing of it is kept; a
// failed accept for want of descriptors or memory is tried again after
// ACCEPT_PAUSE, so the loop never spins. `take` gets each admitted socket
// with its peer's address and must release it from the ledger when done.
// `server` is kept alive while an accept waits.
template <typename Server, typename Take>
void accept_connections(std::shared_ptr<Server> server, boost::asio::ip::tcp::acceptor& acceptor,
    boost::asio::steady_timer& pause, ConnectionLedger& ledger, std::string_view busy, Take take)
{
    acceptor.async_accept(
        [server = std::move(server), &acceptor, &pause, &ledger, busy, take = std::move(take)](
            boost::system::error_code ec, boost::asio::ip::tcp::socket socket) mutable {
            if (ec == boost::asio::error::operation_aborted || !acceptor.is_open())
                return;
            if (ec) {
                pause.expires_after(ACCEPT_PAUSE);
                pause.async_wait([server = std::move(server), &acceptor, &pause, &ledger, busy,
                                     take = std::move(take)](boost::system::error_code wait_error) mutable {
                    if (!wait_error)
                        accept_connections(std::move(server), acceptor, pause, ledger, busy, std::move(take));
                });
                return;
            }
            boost::system::error_code gone;
            const boost::asio::ip::tcp::endpoint peer = socket.remote_endpoint(gone);
            if (gone) {
                // Left before it was taken: nothing to answer.
            } else if (!ledger.admit(peer.address())) {
                answer_and_close(socket, busy);
            } else {
                take(std::move(socket), peer);
            }
            accept_connections(std::move(server), acceptor, pause, ledger, busy, std::move(take));
        });
}

} // namespace net
