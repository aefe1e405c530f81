#pragma once

#include "captions/layout.h"
#include "net/connection_ledger.h"
#include "net/host_check.h"
#include "outputs/caption_board.h"
#include "outputs/caption_lanes.h"
#include "outputs/overlay_limits.h"
#include "outputs/voice_lanes.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

namespace overlay_detail {

class Connection;

// Captions laid out in one style (?lines=2&chars=42&mode=rollup) for the
// pages of one lane that ask for it: the engine, fed the lane's text and
// ticked by its timer on the I/O thread, and its frames as caption answers.
struct LayoutFeed {
    LayoutFeed(boost::asio::io_context& io, const captions::layout::Style& style)
        : engine(style)
        , timer(io)
    {
    }
    captions::layout::Layout engine;
    CaptionBoard board;
    std::unordered_set<Connection*> members; // its event streams
    boost::asio::steady_timer timer;
    std::chrono::steady_clock::time_point used{}; // the last request, or the last stream's end
    std::uint64_t epoch = 0; // of the lane's language it lays out
};

// The styles one lane lays out at once; a page that asks for another while
// they are in use gets a 503. A style no page has used for a minute goes.
inline constexpr std::size_t MAX_LAYOUTS_PER_LANE = 4;
inline constexpr std::chrono::seconds LAYOUT_IDLE{60};

// The layout engines' clock: seconds on the steady clock.
double layout_seconds(std::chrono::steady_clock::time_point t);

// The caption server's side of one listening socket: it accepts, keeps the
// count of open connections against the limit, and wakes the event streams
// of a lane when its caption changes (only those: a thousand phones on one
// language are not woken by another's). Every member runs on the server's
// one I/O thread, except notify_caption_changed and connection_count (any
// thread) and close_all (the owner, once that thread has ended).
//
// Connections hold the hub by shared_ptr, so it lives until the last of
// them is gone, however the I/O context ends.
class Hub : public std::enable_shared_from_this<Hub> {
public:
    // `own`: this computer's addresses, which share the places kept for it.
    Hub(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor acceptor, const OverlayLimits& limits,
        const CaptionLanes& lanes, VoiceLanes& voice, std::vector<boost::asio::ip::address> own = {});
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    void start_accepting();
    // Any thread: the caption of `lane` changed; its streams hear of it
    // within the coalescing interval.
    void notify_caption_changed(std::size_t lane);
    // Any thread: `event` of lane `lane`'s captions, for its layouts.
    void notify_layout(std::size_t lane, captions::layout::Event event);
    // Any thread: a run started or ended; voice streams end with a run.
    void notify_voice_live_changed();
    // Owner, after the I/O thread has ended: closes the listening socket
    // and every connection, so the port is free at once.
    void close_all();
    // Any thread.
    std::size_t connection_count() const { return connection_count_.load(); }

    // For connections (I/O thread).
    const OverlayLimits& limits() const { return limits_; }
    const std::vector<std::string>& host_names() const { return host_names_; }
    const CaptionLanes& lanes() const { return lanes_; }
    VoiceLanes& voice() { return voice_; }
    boost::asio::io_context& io() { return io_; }
    void add(Connection* c);
    // Also frees the place `peer` held.
    void remove(Connection* c, const boost::asio::ip::address& peer);
    void add_stream(std::size_t lane, Connection* c) { streams_[lane].members.insert(c); }
    void remove_stream(std::size_t lane, Connection* c) { streams_[lane].members.erase(c); }
    // The feed of `style` on `lane`, made if need be; none when the lane
    // lays out as many others as it may.
    std::shared_ptr<LayoutFeed> layout_feed(std::size_t lane, captions::layout::Style style);
    void add_feed_stream(LayoutFeed& feed, Connection* c) { feed.members.insert(c); }
    void remove_feed_stream(LayoutFeed& feed, Connection* c);
    void add_listener(std::size_t lane, Connection* c);
    void remove_listener(std::size_t lane, Connection* c);

private:
    // The event streams of one lane and the coalescing of its changes.
    struct Streams {
        explicit Streams(boost::asio::io_context& io)
            : coalesce_timer(io)
        {
        }
        std::unordered_set<Connection*> members;
        boost::asio::steady_timer coalesce_timer;
        bool coalesce_armed = false;
        std::chrono::steady_clock::time_point last_broadcast{};
    };

    void accept();
    void broadcast(std::size_t lane);
    void step_feed(const std::shared_ptr<LayoutFeed>& feed, const captions::layout::Event& event);
    void voice_tick();
    void wake_listeners(std::size_t lane);

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer accept_pause_; // after running out of descriptors
    const OverlayLimits limits_;
    const CaptionLanes& lanes_;
    VoiceLanes& voice_;
    boost::asio::steady_timer voice_timer_;
    std::chrono::steady_clock::time_point next_voice_tick_{};
    std::unordered_set<Connection*> connections_;
    net::ConnectionLedger ledger_;
    const std::vector<std::string> host_names_ = net::own_host_names();
    std::vector<std::unordered_set<Connection*>> listeners_; // by lane
    std::vector<Streams> streams_; // by lane
    std::vector<std::vector<std::shared_ptr<LayoutFeed>>> feeds_; // by lane
    std::atomic<std::size_t> connection_count_{0};
    std::array<std::atomic<bool>, MAX_CAPTION_LANES> change_posted_{};
};

} // namespace overlay_detail
