#include "outputs/overlay_hub.h"

#include "net/accept_loop.h"
#include "net/host_check.h"
#include "net/http_answer.h"
#include "net/listen_socket.h"
#include "net/tcp_listener.h"
#include "outputs/caption_lanes.h"
#include "outputs/live_page.h"
#include "outputs/obs_page.h"
#include "outputs/overlay_http.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace overlay_detail {
namespace {

// Bytes read from the socket at a time while reading a request head.
constexpr std::size_t READ_CHUNK = 1024;
// A voice stream's send buffer: a few seconds of audio, plenty for Wi-Fi.
// A phone that stops reading fills it soon and is dropped at the write
// time-out, instead of holding megabytes of the kernel's for minutes.
constexpr int VOICE_SEND_BUFFER = 32 * 1024;

const std::string& page_response()
{
    static const std::string r = overlay_http::ok_response("text/html; charset=utf-8", OBS_PAGE);
    return r;
}

const std::string& live_response()
{
    static const std::string r = overlay_http::ok_response("text/html; charset=utf-8", LIVE_PAGE);
    return r;
}

const std::string& busy_bytes()
{
    static const std::string r = overlay_http::busy_response();
    return r;
}

const std::string& status_bytes(int status)
{
    static const std::string r400 = overlay_http::status_response(400);
    static const std::string r404 = overlay_http::status_response(404);
    static const std::string r414 = overlay_http::status_response(414);
    static const std::string r421 = overlay_http::status_response(421);
    static const std::string r431 = overlay_http::status_response(431);
    static const std::string r501 = overlay_http::status_response(501);
    switch (status) {
    case 404:
        return r404;
    case 414:
        return r414;
    case 421:
        return r421;
    case 431:
        return r431;
    case 501:
        return r501;
    default:
        return r400;
    }
}

std::string_view view(boost::beast::string_view s)
{
    return {s.data(), s.size()};
}

} // namespace

// One client connection, from its request head to its close. Every member
// runs on the I/O thread. A connection reads one request head, answers it
// and closes, except an event stream, which stays open and is written the
// latest caption of its language whenever it changes; one write at a time,
// so a reader that falls behind gets the newest caption next, never a queue
// of old ones.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::shared_ptr<Hub> hub, tcp::socket socket, asio::ip::address peer)
        : hub_(std::move(hub))
        , socket_(std::move(socket))
        , peer_(std::move(peer))
        , timer_(hub_->io())
        , buffer_(hub_->limits().max_head_bytes)
        , accepted_(Clock::now())
    {
        hub_->add(this);
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(hub_->limits().max_head_bytes));
    }

    ~Connection()
    {
        if (streaming_)
            hub_->remove_stream(pick_.lane, this);
        if (streaming_ && feed_)
            hub_->remove_feed_stream(*feed_, this);
        if (listening_)
            hub_->remove_listener(pick_.lane, this);
        hub_->remove(this, peer_);
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start()
    {
        phase_ = Phase::Head;
        arm(accepted_ + hub_->limits().idle_timeout);
        read_head();
    }

    // The caption changed: send it unless a write is under way (its end
    // sends the newest one).
    void wake()
    {
        if (phase_ == Phase::StreamIdle)
            write_latest_event();
    }

    // New voice, or the run ended: send it unless a write is under way.
    void wake_listener()
    {
        if (phase_ == Phase::ListenIdle)
            write_voice();
    }

    void close()
    {
        boost::system::error_code ignored;
        socket_.close(ignored);
        timer_.cancel();
    }

private:
    enum class Phase { Head, Answer, Linger, StreamWrite, StreamIdle, ListenWrite, ListenIdle };

    void arm(Clock::time_point deadline)
    {
        timer_.expires_at(deadline);
        timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec)
                self->on_timer();
        });
    }

    void on_timer()
    {
        // A timer re-armed after it fired but before its handler ran.
        if (timer_.expiry() > Clock::now())
            return;
        if (phase_ == Phase::StreamIdle)
            write_stream(nullptr, overlay_http::keepalive_comment());
        else
            close();
    }

    void read_head()
    {
        const std::size_t room = buffer_.max_size() - buffer_.size();
        if (room == 0)
            return answer_head_too_large();
        socket_.async_read_some(buffer_.prepare(std::min(room, READ_CHUNK)),
            [self = shared_from_this()](
                boost::system::error_code ec, std::size_t n) { self->on_head_bytes(ec, n); });
    }

    void on_head_bytes(boost::system::error_code ec, std::size_t n)
    {
        if (ec)
            return close();
        if (!got_bytes_) {
            got_bytes_ = true;
            arm(accepted_ + hub_->limits().head_timeout);
        }
        buffer_.commit(n);
        if (!line_ended_) {
            const auto data = buffer_.cdata();
            line_ended_ = std::string_view(static_cast<const char*>(data.data()), data.size()).find('\n')
                != std::string_view::npos;
        }
        boost::beast::error_code parse_error;
        const std::size_t used = parser_->put(buffer_.data(), parse_error);
        buffer_.consume(used);
        if (parse_error == http::error::need_more) {
            // A head that has ended and still does not parse (a request line
            // too short for its version) never will: answer it now instead
            // of at the time-out.
            const auto rest = buffer_.cdata();
            if (std::string_view(static_cast<const char*>(rest.data()), rest.size()).find("\r\n\r\n")
                != std::string_view::npos)
                return answer(status_bytes(400));
            return read_head();
        }
        if (parse_error == http::error::header_limit)
            return answer_head_too_large();
        if (parse_error || !parser_->is_header_done())
            return answer(status_bytes(400));
        route();
    }

    // A request line that does not end within the limit is a URI too long;
    // otherwise the headers are too large.
    void answer_head_too_large() { answer(status_bytes(line_ended_ ? 431 : 414)); }

    void route()
    {
        using overlay_http::Route;
        const auto& request = parser_->get();
        // A page of another site that points its name here gets nothing.
        if (!net::host_is_ours(view(request[http::field::host]), hub_->host_names()))
            return answer(status_bytes(421));
        const std::string_view target = view(request.target());
        const Route route = overlay_http::route(view(request.method_string()), target);
        switch (route) {
        case Route::NotFound:
            return answer(status_bytes(404));
        case Route::NotImplemented:
            return answer(status_bytes(501));
        case Route::Languages: {
            auto languages = hub_->lanes().languages();
            const std::string& r = languages->response;
            held_ = std::move(languages);
            return answer(r);
        }
        case Route::Page:
        case Route::Live:
        case Route::Caption:
        case Route::Events:
        case Route::Listen:
            break;
        }
        // The rest serve one language: the one `lang` names, else the primary.
        const auto lang = overlay_http::query_value(target, "lang");
        // The overlay page carries no caption itself: a browser source set up
        // before the run that brings its language shows nothing until then,
        // instead of an error it would never reload from.
        if (route == Route::Page && CaptionLanes::Languages::well_formed(lang))
            return answer(page_response());
        const auto pick = hub_->lanes().languages()->pick(lang);
        if (!pick)
            return answer(overlay_http::unknown_language_response());
        pick_ = *pick;
        if (route == Route::Page)
            return answer(page_response());
        if (route == Route::Live)
            return answer(live_response());
        if (route == Route::Listen)
            return start_listening();
        const auto layout = overlay_http::asked_layout(target);
        if (!layout)
            return answer(status_bytes(400));
        if (*layout) {
            feed_ = hub_->layout_feed(pick_.lane, **layout);
            if (!feed_)
                return answer(busy_bytes());
        }
        if (route == Route::Events)
            return start_stream();
        auto bytes = served();
        // The lane has changed language since the pick.
        if (!bytes)
            return answer(overlay_http::unknown_language_response());
        const std::string& r = bytes->caption_response;
        held_ = std::move(bytes);
        answer(r);
    }

    // `bytes` outlive the write: statics, or held in held_.
    void answer(std::string_view bytes)
    {
        phase_ = Phase::Answer;
        arm(Clock::now() + hub_->limits().write_timeout);
        asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
            [self = shared_from_this()](
                boost::system::error_code ec, std::size_t) { self->on_answered(ec); });
    }

    // The answer is out: end our side, then wait (briefly) for the client to
    // end its own, so that a request body we never read cannot turn the
    // close into a reset that loses the answer on the client's side.
    void on_answered(boost::system::error_code ec)
    {
        held_.reset();
        if (ec)
            return close();
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        phase_ = Phase::Linger;
        arm(Clock::now() + hub_->limits().linger_timeout);
        discard();
    }

    // Reads and drops whatever the client still sends, until it closes or
    // has sent more than anyone needs to.
    void discard()
    {
        socket_.async_read_some(
            asio::buffer(scratch_), [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                self->discarded_ += n;
                if (ec || self->discarded_ > net::MAX_BYTES_AFTER_REQUEST)
                    return self->close();
                self->discard();
            });
    }

    // A stream is written for as long as its client stays: a client that
    // vanished must be found, and small writes must leave at once. Set only
    // here: a connection that answers once and closes is timed by its own
    // deadlines, and the calls would cost it a third of its system calls.
    void stays_open()
    {
        boost::system::error_code ignored;
        net::set_connection_options(static_cast<net::NativeSocket>(socket_.native_handle()));
        socket_.set_option(tcp::no_delay(true), ignored);
    }

    // The caption this connection serves (its lane's as it comes, or laid
    // out); none when the lane has gone to another language than the one
    // picked (a request that named none follows the lane, whatever it serves).
    std::shared_ptr<const CaptionBoard::Bytes> served() const
    {
        auto bytes = hub_->lanes().board(pick_.lane).current();
        if (!pick_.serves(*bytes))
            return nullptr;
        return feed_ ? feed_->board.current() : bytes;
    }

    void start_stream()
    {
        auto bytes = served();
        if (!bytes)
            return answer(overlay_http::unknown_language_response());
        streaming_ = true;
        stays_open();
        // A laid-out stream is woken by its feed, and by its lane when the
        // lane's language changes.
        hub_->add_stream(pick_.lane, this);
        if (feed_)
            hub_->add_feed_stream(*feed_, this);
        std::string first(net::event_stream_head());
        first += bytes->event;
        sent_version_ = bytes->version;
        auto owned = std::make_shared<const std::string>(std::move(first));
        const std::string_view v = *owned;
        write_stream(std::move(owned), v);
        // A stream's client sends nothing more; a read stays pending only
        // to see it go.
        discard();
    }

    void write_latest_event()
    {
        // The lane serves another language now, or none: the page asks
        // again and learns where its language went, if anywhere.
        auto bytes = served();
        if (!bytes)
            return close();
        if (bytes->version == sent_version_)
            return idle();
        if (bytes->ended && bytes->ended->version > sent_version_)
            bytes = bytes->ended; // the caption this clear ended comes first
        sent_version_ = bytes->version;
        const std::string_view v = bytes->event;
        write_stream(std::move(bytes), v);
    }

    void write_stream(std::shared_ptr<const void> keep, std::string_view bytes)
    {
        phase_ = Phase::StreamWrite;
        held_ = std::move(keep);
        arm(Clock::now() + hub_->limits().write_timeout);
        asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
            [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                self->held_.reset();
                if (ec)
                    return self->close();
                self->write_latest_event();
            });
    }

    // A voice stream starts at the newest audio, never a backlog. Only
    // while a run is on: between runs there is nothing to hear, and the
    // page says so.
    void start_listening()
    {
        if (!hub_->voice().live() || !serves_language())
            return answer(overlay_http::unknown_language_response());
        listening_ = true;
        stays_open();
        hub_->add_listener(pick_.lane, this);
        boost::system::error_code ignored;
        socket_.set_option(asio::socket_base::send_buffer_size(VOICE_SEND_BUFFER), ignored);
        phase_ = Phase::ListenWrite;
        const std::string& head = overlay_http::voice_stream_head();
        arm(Clock::now() + hub_->limits().write_timeout);
        asio::async_write(socket_, asio::buffer(head),
            [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                if (ec)
                    return self->close();
                self->write_voice();
            });
        discard();
    }

    bool serves_language() const
    {
        return !pick_.epoch || hub_->lanes().languages()->epochs.at(pick_.lane) == *pick_.epoch;
    }

    // Writes every chunk this listener has not had yet, or the newest alone
    // when it has fallen further behind than the lane keeps: a slow phone
    // skips ahead, it never builds a queue here.
    void write_voice()
    {
        if (!hub_->voice().live() || !serves_language())
            return close();
        auto chunks = std::make_shared<std::vector<std::shared_ptr<const VoiceLanes::Chunk>>>(
            hub_->voice().after(pick_.lane, voice_seq_));
        std::vector<asio::const_buffer> buffers;
        for (const auto& chunk : *chunks) {
            voice_seq_ = chunk->seq;
            if (!chunk->bytes.empty())
                buffers.emplace_back(chunk->bytes.data(), chunk->bytes.size());
        }
        if (buffers.empty()) {
            phase_ = Phase::ListenIdle;
            // The lane makes a chunk every tick while live: one this long
            // in coming means its encoder has stopped.
            arm(Clock::now() + hub_->limits().write_timeout);
            return;
        }
        phase_ = Phase::ListenWrite;
        held_ = chunks;
        arm(Clock::now() + hub_->limits().write_timeout);
        asio::async_write(
            socket_, buffers, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                self->held_.reset();
                if (ec)
                    return self->close();
                self->write_voice();
            });
    }

    void idle()
    {
        phase_ = Phase::StreamIdle;
        arm(Clock::now() + hub_->limits().keepalive_interval);
    }

    std::shared_ptr<Hub> hub_;
    tcp::socket socket_;
    const asio::ip::address peer_;
    asio::steady_timer timer_;
    boost::beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    const Clock::time_point accepted_;
    Phase phase_ = Phase::Head;
    bool got_bytes_ = false;
    bool line_ended_ = false; // the request line has ended (the parser may have taken it)
    bool streaming_ = false;
    bool listening_ = false;
    std::optional<std::uint64_t> voice_seq_; // the last chunk sent
    CaptionLanes::Pick pick_; // the language served
    std::shared_ptr<LayoutFeed> feed_; // the layout asked for, if any
    std::uint64_t sent_version_ = 0;
    std::shared_ptr<const void> held_; // the bytes of the write under way
    std::array<char, 512> scratch_{};
    std::size_t discarded_ = 0;
};

Hub::Hub(asio::io_context& io, tcp::acceptor acceptor, const OverlayLimits& limits, const CaptionLanes& lanes,
    VoiceLanes& voice, std::vector<asio::ip::address> own)
    : io_(io)
    , acceptor_(std::move(acceptor))
    , accept_pause_(io)
    , limits_(limits)
    , lanes_(lanes)
    , voice_(voice)
    , voice_timer_(io)
    , ledger_({limits.max_connections, limits.per_address, limits.kept_for_local}, std::move(own))
    , listeners_(MAX_CAPTION_LANES)
    , feeds_(MAX_CAPTION_LANES)
{
    streams_.reserve(MAX_CAPTION_LANES);
    for (std::size_t lane = 0; lane < MAX_CAPTION_LANES; ++lane)
        streams_.emplace_back(io);
}

void Hub::start_accepting()
{
    accept();
    next_voice_tick_ = Clock::now();
    voice_tick();
}

// Paced by deadlines, not by waits, so the stream keeps real time however
// late a tick runs.
void Hub::voice_tick()
{
    for (const std::size_t lane : voice_.tick())
        wake_listeners(lane);
    next_voice_tick_ += VoiceLanes::TICK;
    const auto now = Clock::now();
    // Behind by more than a tick (a suspended laptop): start again from now.
    if (next_voice_tick_ + VoiceLanes::TICK < now)
        next_voice_tick_ = now;
    voice_timer_.expires_at(next_voice_tick_);
    voice_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec)
            self->voice_tick();
    });
}

void Hub::wake_listeners(std::size_t lane)
{
    // A wake can close a connection, which is removed only once its
    // handlers let go of it: the set does not change under the loop.
    for (Connection* c : listeners_[lane])
        c->wake_listener();
}

void Hub::add_listener(std::size_t lane, Connection* c)
{
    listeners_[lane].insert(c);
    voice_.add_listener(lane);
}

void Hub::remove_listener(std::size_t lane, Connection* c)
{
    listeners_[lane].erase(c);
    voice_.remove_listener(lane);
}

void Hub::notify_voice_live_changed()
{
    asio::post(io_, [self = shared_from_this()] {
        for (std::size_t lane = 0; lane < MAX_CAPTION_LANES; ++lane)
            self->wake_listeners(lane);
    });
}

void Hub::accept()
{
    net::accept_connections(shared_from_this(), acceptor_, accept_pause_, ledger_, busy_bytes(),
        [this](tcp::socket socket, const tcp::endpoint& peer) {
            net::keep_from_children(static_cast<net::NativeSocket>(socket.native_handle()));
            std::make_shared<Connection>(shared_from_this(), std::move(socket), peer.address())->start();
        });
}

void Hub::notify_caption_changed(std::size_t lane)
{
    // One posted wake-up at a time for each lane, however fast the changes come.
    if (change_posted_.at(lane).exchange(true))
        return;
    asio::post(io_, [self = shared_from_this(), lane] {
        self->change_posted_[lane].store(false);
        Streams& streams = self->streams_[lane];
        if (streams.coalesce_armed)
            return;
        const auto due = streams.last_broadcast + self->limits_.coalesce_interval;
        if (Clock::now() >= due)
            return self->broadcast(lane);
        streams.coalesce_armed = true;
        streams.coalesce_timer.expires_at(due);
        streams.coalesce_timer.async_wait([self, lane](boost::system::error_code ec) {
            self->streams_[lane].coalesce_armed = false;
            if (!ec)
                self->broadcast(lane);
        });
    });
}

double layout_seconds(Clock::time_point t)
{
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

void Hub::notify_layout(std::size_t lane, captions::layout::Event event)
{
    asio::post(io_, [self = shared_from_this(), lane, event = std::move(event)] {
        for (const auto& feed : self->feeds_.at(lane))
            self->step_feed(feed, event);
    });
}

std::shared_ptr<LayoutFeed> Hub::layout_feed(std::size_t lane, captions::layout::Style style)
{
    style = captions::layout::paced(style, limits_.layout_pace);
    auto& feeds = feeds_.at(lane);
    const auto now = Clock::now();
    std::erase_if(
        feeds, [now](const auto& feed) { return feed->members.empty() && now - feed->used > LAYOUT_IDLE; });
    for (const auto& feed : feeds) {
        if (feed->engine.style() == style) {
            feed->used = now;
            return feed;
        }
    }
    if (feeds.size() >= MAX_LAYOUTS_PER_LANE)
        return nullptr;
    // Starts on a blank screen: the next words are its first.
    feeds.push_back(std::make_shared<LayoutFeed>(io_, style));
    feeds.back()->used = now;
    feeds.back()->epoch = lanes_.board(lane).current()->epoch;
    return feeds.back();
}

void Hub::remove_feed_stream(LayoutFeed& feed, Connection* c)
{
    feed.members.erase(c);
    feed.used = Clock::now();
}

void Hub::step_feed(const std::shared_ptr<LayoutFeed>& feed, const captions::layout::Event& event)
{
    const std::vector<captions::layout::Frame> frames = feed->engine.step(event);
    // A page shows what stands now; frames that fell due meanwhile are past.
    if (!frames.empty() && feed->board.set_lines(frames.back().lines)) {
        for (Connection* c : feed->members)
            c->wake();
    }
    feed->timer.cancel();
    const std::optional<double> due = feed->engine.next_due();
    if (!due)
        return;
    feed->timer.expires_at(
        Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*due))));
    // A feed can go (unused for a minute) after its tick fell due and
    // before the tick runs.
    feed->timer.async_wait(
        [self = shared_from_this(), weak = std::weak_ptr(feed)](boost::system::error_code ec) {
            if (const auto alive = weak.lock(); alive && !ec)
                self->step_feed(alive, captions::layout::event::Tick{layout_seconds(Clock::now())});
        });
}

void Hub::broadcast(std::size_t lane)
{
    // The lane went to another language: its layouts start again blank.
    const std::uint64_t epoch = lanes_.board(lane).current()->epoch;
    for (const auto& feed : feeds_[lane]) {
        if (feed->epoch != epoch) {
            feed->epoch = epoch;
            step_feed(feed, captions::layout::event::Clear{layout_seconds(Clock::now())});
        }
    }
    Streams& streams = streams_[lane];
    streams.last_broadcast = Clock::now();
    // A wake can end a connection (a failed write closes it later, never
    // here; a stream whose language has gone closes its socket but is
    // removed only when its handlers have let go of it), so the set does
    // not change under the loop.
    for (Connection* c : streams.members)
        c->wake();
}

void Hub::add(Connection* c)
{
    connections_.insert(c);
    connection_count_.store(connections_.size());
}

void Hub::remove(Connection* c, const asio::ip::address& peer)
{
    connections_.erase(c);
    ledger_.release(peer);
    connection_count_.store(connections_.size());
}

void Hub::close_all()
{
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    accept_pause_.cancel();
    voice_timer_.cancel();
    for (Streams& streams : streams_)
        streams.coalesce_timer.cancel();
    for (const auto& feeds : feeds_) {
        for (const auto& feed : feeds)
            feed->timer.cancel();
    }
    for (Connection* c : connections_)
        c->close();
}

} // namespace overlay_detail
