#pragma once

#include "outputs/overlay_limits.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <unordered_set>

class CaptionBoard;

namespace overlay_detail {

class Connection;

// The caption server's side of one listening socket: it accepts, keeps the
// count of open connections against the limit, and wakes the event streams
// when the caption changes. Every member runs on the server's one I/O
// thread, except notify_caption_changed and connection_count (any thread)
// and close_all (the owner, once that thread has ended).
//
// Connections hold the hub by shared_ptr, so it lives until the last of
// them is gone, however the I/O context ends.
class Hub : public std::enable_shared_from_this<Hub> {
public:
    Hub(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor acceptor, const OverlayLimits& limits,
        const CaptionBoard& board);
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    void start_accepting();
    // Any thread: the caption changed; the streams hear of it within the
    // coalescing interval.
    void notify_caption_changed();
    // Owner, after the I/O thread has ended: closes the listening socket
    // and every connection, so the port is free at once.
    void close_all();
    // Any thread.
    std::size_t connection_count() const { return connection_count_.load(); }

    // For connections (I/O thread).
    const OverlayLimits& limits() const { return limits_; }
    const CaptionBoard& board() const { return board_; }
    boost::asio::io_context& io() { return io_; }
    void add(Connection* c);
    void remove(Connection* c);
    void add_stream(Connection* c) { streams_.insert(c); }
    void remove_stream(Connection* c) { streams_.erase(c); }

private:
    void accept();
    void refuse(boost::asio::ip::tcp::socket& socket);
    void broadcast();

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer accept_pause_; // after running out of descriptors
    boost::asio::steady_timer coalesce_timer_;
    const OverlayLimits limits_;
    const CaptionBoard& board_;
    std::unordered_set<Connection*> connections_;
    std::unordered_set<Connection*> streams_;
    std::atomic<std::size_t> connection_count_{0};
    std::atomic<bool> change_posted_{false};
    bool coalesce_armed_ = false;
    std::chrono::steady_clock::time_point last_broadcast_{};
};

} // namespace overlay_detail
