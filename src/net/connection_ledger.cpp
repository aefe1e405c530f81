#include "net/connection_ledger.h"

#include <algorithm>

namespace net {
namespace {

// An IPv4 peer of a dual-stack socket arrives as ::ffff:a.b.c.d.
boost::asio::ip::address plain(const boost::asio::ip::address& a)
{
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
    return a;
}

} // namespace

ConnectionLedger::ConnectionLedger(ConnectionLimits limits, std::vector<boost::asio::ip::address> own)
    : limits_(limits)
    , own_(std::move(own))
{
    for (auto& a : own_)
        a = plain(a);
}

bool ConnectionLedger::is_local(const boost::asio::ip::address& peer) const
{
    const boost::asio::ip::address a = plain(peer);
    // Only the loopback addresses a client on this computer uses: a packet
    // from elsewhere never carries them, while 127.0.0.2 and the like stand
    // in for other computers in tests.
    if (a == boost::asio::ip::address_v4::loopback() || a == boost::asio::ip::address_v6::loopback())
        return true;
    return std::find(own_.begin(), own_.end(), a) != own_.end();
}

bool ConnectionLedger::admit(const boost::asio::ip::address& peer)
{
    if (held() >= limits_.max_connections)
        return false;
    if (is_local(peer)) {
        ++local_;
        return true;
    }
    const std::size_t for_others
        = limits_.max_connections - std::min(limits_.kept_for_local, limits_.max_connections);
    std::size_t& mine = by_address_[plain(peer)];
    if (remote_ >= for_others || mine >= limits_.per_address) {
        if (mine == 0)
            by_address_.erase(plain(peer));
        return false;
    }
    ++mine;
    ++remote_;
    return true;
}

void ConnectionLedger::release(const boost::asio::ip::address& peer)
{
    if (is_local(peer)) {
        if (local_ > 0)
            --local_;
        return;
    }
    const auto it = by_address_.find(plain(peer));
    if (it == by_address_.end())
        return;
    if (--it->second == 0)
        by_address_.erase(it);
    if (remote_ > 0)
        --remote_;
}

} // namespace net
