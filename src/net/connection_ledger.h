#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <map>
#include <vector>

// Who may hold a connection to a server that faces a venue's guest network.
// One client address may hold at most a share of the server, so that a
// laptop opening thousands of event streams cannot shut out the phones; and
// some of the server is kept for this computer (loopback and its own
// addresses), where the OBS and ProPresenter pages run. One thread: the
// server's I/O thread.
namespace net {

struct ConnectionLimits {
    std::size_t max_connections = 2000; // of every kind, this computer's included
    std::size_t per_address = 32; // for one other computer
    std::size_t kept_for_local = 64; // of max_connections, only for this computer
};

class ConnectionLedger {
public:
    // `own`: this computer's addresses besides loopback (127.0.0.1, ::1).
    explicit ConnectionLedger(ConnectionLimits limits, std::vector<boost::asio::ip::address> own = {});

    // Whether a connection from `peer` may be held; when it may, it is
    // counted until release().
    bool admit(const boost::asio::ip::address& peer);
    void release(const boost::asio::ip::address& peer);

    bool is_local(const boost::asio::ip::address& peer) const;
    std::size_t held() const { return local_ + remote_; }

private:
    ConnectionLimits limits_;
    std::vector<boost::asio::ip::address> own_;
    std::size_t local_ = 0;
    std::size_t remote_ = 0;
    std::map<boost::asio::ip::address, std::size_t> by_address_; // other computers only
};

} // namespace net
