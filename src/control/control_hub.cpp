#include "control/control_hub.h"

#include "control/control_log.h"
#include "net/accept_loop.h"
#include "net/host_check.h"
#include "net/http_answer.h"
#include "net/listen_socket.h"
#include "net/tcp_listener.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <nlohmann/json.hpp>

#include <QMetaObject>

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The request line and headers together.
constexpr std::uint32_t MAX_HEAD_BYTES = 8192;
// After an answer: how long the client may take to close its side.
constexpr std::chrono::milliseconds LINGER{1000};

// A whole JSON answer that closes its connection. No Access-Control header
// is ever sent: a page from another origin may not read what it asked.
std::string response(int status, std::string_view body, std::string_view extra_headers = {})
{
    return net::http_answer({.status = status,
        .content_type = "application/json; charset=utf-8",
        .body = body,
        .extra_headers = extra_headers});
}

std::string error_body(std::string_view text)
{
    return nlohmann::json{{"error", text}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string error_response(int status, std::string_view text, std::string_view extra_headers = {})
{
    return response(status, error_body(text), extra_headers);
}

std::string state_event(const std::string& json)
{
    // The JSON is on one line: one data line carries it.
    return net::stream_event(json);
}

// A request the parser refused, as opposed to a connection that closed or
// timed out before it was whole.
bool malformed(const beast::error_code& ec)
{
    return ec.category() == http::make_error_code(http::error::bad_target).category()
        && ec != http::error::end_of_stream && ec != http::error::partial_message;
}

std::string_view view(beast::string_view s)
{
    return {s.data(), s.size()};
}

} // namespace

namespace control_detail {

// One client connection: a request head, its body when it may have one, one
// answer. An event stream stays open and is written the newest state
// whenever it changes, one write at a time.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::shared_ptr<Hub> hub, tcp::socket socket, asio::ip::address peer)
        : hub_(std::move(hub))
        , stream_(std::move(socket))
        , peer_(std::move(peer))
    {
        hub_->add(this);
        parser_.header_limit(MAX_HEAD_BYTES);
        parser_.body_limit(control_api::MAX_BODY_BYTES);
    }

    ~Connection() { hub_->remove(this, peer_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start()
    {
        // The head's first bytes on their own, under a shorter time: the
        // parser then starts from them.
        stream_.expires_after(hub_->limits().first_byte_timeout);
        stream_.async_read_some(buffer_.prepare(MAX_HEAD_BYTES),
            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                if (ec)
                    return; // silent, closed or reset: nobody to answer
                self->buffer_.commit(n);
                self->stream_.expires_after(self->hub_->limits().request_timeout);
                http::async_read_header(self->stream_, self->buffer_, self->parser_,
                    [self](beast::error_code ec, std::size_t) { self->on_head(ec); });
            });
    }

    // The UI thread's answer to an action (I/O thread).
    void answer(const ControlServer::Answer& a)
    {
        hub_->answered(this);
        send(response(a.status, a.body));
    }

    // The state changed (I/O thread).
    void state_changed(const std::string& event)
    {
        if (writing_) {
            pending_ = true; // the write's end sends the newest state
            return;
        }
        write_event(event);
    }

    void keep_alive()
    {
        if (!writing_)
            write_event(": keep-alive\n\n");
    }

    asio::io_context& hub_io() { return hub_->io(); }

    void close()
    {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

private:
    void on_head(beast::error_code ec)
    {
        if (ec == http::error::header_limit) {
            send(error_response(431, "request head too large"));
            return;
        }
        // A declared length over the limit ends the head's read, the head whole.
        const bool too_long = ec == http::error::body_limit;
        if (ec && !too_long) {
            if (malformed(ec))
                send(error_response(400, "malformed request"));
            return; // closed or timed out: nobody to answer
        }
        const auto& request = parser_.get();
        // A page of another site that points its name here gets nothing.
        if (!net::host_is_ours(view(request[http::field::host]), hub_->host_names())) {
            send(error_response(421, "this server answers to this computer's names and addresses only"));
            return;
        }
        // The token first: without it nothing is said, not even what exists.
        if (!control_api::authorized(view(request[http::field::authorization]), hub_->token())) {
            qCDebug(control_log) << "control request refused: no valid token";
            send(error_response(401, "a valid token is required", "WWW-Authenticate: Bearer\r\n"));
            return;
        }
        route_ = control_api::route(view(request.method_string()), view(request.target()));
        switch (route_.kind) {
        case control_api::Kind::NotFound:
            send(error_response(404, "not found"));
            return;
        case control_api::Kind::MethodNotAllowed:
            send(error_response(
                405, "method not allowed", route_.action ? "Allow: POST\r\n" : "Allow: GET\r\n"));
            return;
        case control_api::Kind::State:
            send(response(200, hub_->state_json()));
            return;
        case control_api::Kind::StateEvents:
            start_stream();
            return;
        case control_api::Kind::Act:
            break;
        }
        if (too_long) {
            send(error_response(413, "the body may hold at most 4096 bytes"));
            return;
        }
        if (parser_.is_done()) {
            act();
            return;
        }
        http::async_read(stream_, buffer_, parser_,
            [self = shared_from_this()](beast::error_code read_ec, std::size_t) { self->on_body(read_ec); });
    }

    void on_body(beast::error_code ec)
    {
        if (ec == http::error::body_limit) {
            send(error_response(413, "the body may hold at most 4096 bytes"));
            return;
        }
        if (!ec)
            act();
        else if (malformed(ec))
            send(error_response(400, "malformed request"));
    }

    void act()
    {
        QString name;
        if (control_api::takes_name(*route_.action)) {
            const auto given = control_api::body_name(parser_.get().body());
            if (!given) {
                send(error_response(400, R"(the body must be {"name": "<name>"})"));
                return;
            }
            name = *given;
        }
        // No timeout while the UI thread acts: a start answers when the run
        // is live or has failed.
        stream_.expires_never();
        hub_->act(shared_from_this(), *route_.action, name);
    }

    void start_stream()
    {
        streaming_ = true;
        hub_->add_stream(this);
        stream_.expires_never();
        write(net::event_stream_head() + state_event(hub_->state_json()));
        // A read ends when the client goes; nothing it sends is wanted.
        read_and_drop();
    }

    // Reads what the client still sends until it closes (closing with a
    // refused body unread would reset the connection and lose the answer),
    // or until it has sent more than anyone needs to.
    void read_and_drop()
    {
        stream_.async_read_some(
            asio::buffer(discard_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                self->discarded_ += n;
                if (ec || self->discarded_ > net::MAX_BYTES_AFTER_REQUEST)
                    self->close();
                else
                    self->read_and_drop();
            });
    }

    void write_event(std::string_view event) { write(std::string(event)); }

    void write(std::string bytes)
    {
        writing_ = true;
        out_ = std::move(bytes);
        stream_.expires_after(hub_->limits().request_timeout);
        asio::async_write(
            stream_, asio::buffer(out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
                self->writing_ = false;
                if (ec) {
                    self->close();
                    return;
                }
                self->stream_.expires_never();
                if (std::exchange(self->pending_, false))
                    self->write_event(state_event(self->hub_->state_json()));
            });
    }

    // One answer, then the connection ends.
    void send(std::string bytes)
    {
        out_ = std::move(bytes);
        stream_.expires_after(hub_->limits().request_timeout);
        asio::async_write(
            stream_, asio::buffer(out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) {
                    self->close();
                    return;
                }
                beast::error_code ignored;
                self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                self->stream_.expires_after(LINGER);
                self->read_and_drop();
            });
    }

    std::shared_ptr<Hub> hub_;
    beast::tcp_stream stream_;
    const asio::ip::address peer_;
    beast::flat_buffer buffer_{MAX_HEAD_BYTES};
    http::request_parser<http::string_body> parser_;
    control_api::Route route_;
    std::string out_;
    std::array<char, 4096> discard_{};
    std::size_t discarded_ = 0;
    bool streaming_ = false;
    bool writing_ = false;
    bool pending_ = false;
};

Hub::Hub(asio::io_context& io, tcp::acceptor acceptor, std::string token, const ControlServer::Limits& limits,
    const ControlServer& server, QObject* ui_context, ControlServer::ActionHandler on_action)
    : io_(io)
    , acceptor_(std::move(acceptor))
    , keepalive_(io)
    , accept_pause_(io)
    , token_(std::move(token))
    , limits_(limits)
    , server_(server)
    , ui_context_(ui_context)
    , on_action_(std::move(on_action))
    , ledger_({limits.max_connections, limits.per_address, limits.kept_for_local})
{
}

void Hub::start()
{
    accept();
    keep_alive();
}

void Hub::wake()
{
    if (wake_posted_.exchange(true))
        return;
    asio::post(io_, [self = shared_from_this()] {
        self->wake_posted_ = false;
        self->broadcast();
    });
}

void Hub::remove(Connection* c, const asio::ip::address& peer)
{
    connections_.erase(c);
    ledger_.release(peer);
    streams_.erase(c);
}

void Hub::accept()
{
    static const std::string busy = error_response(503, "too many connections", "Retry-After: 5\r\n");
    net::accept_connections(shared_from_this(), acceptor_, accept_pause_, ledger_, busy,
        [this](tcp::socket socket, const tcp::endpoint& peer) {
            net::set_connection_options(static_cast<net::NativeSocket>(socket.native_handle()));
            std::make_shared<Connection>(shared_from_this(), std::move(socket), peer.address())->start();
        });
}

void Hub::keep_alive()
{
    keepalive_.expires_after(limits_.keepalive_interval);
    keepalive_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec)
            return;
        for (Connection* c : self->streams_)
            c->keep_alive();
        self->keep_alive();
    });
}

void Hub::broadcast()
{
    if (streams_.empty())
        return;
    const std::string event = state_event(state_json());
    for (Connection* c : std::vector<Connection*>(streams_.begin(), streams_.end()))
        c->state_changed(event);
}

void Hub::act(const std::shared_ptr<Connection>& c, control_api::Action action, const QString& name)
{
    awaiting_.emplace(c.get(), c);
    std::weak_ptr<Connection> weak = c;
    // The reply runs on the UI thread, as does the server's stop: while it
    // holds the connection, the I/O context it posts to is still there.
    ControlServer::Reply reply = [weak](ControlServer::Answer answer) {
        if (const auto connection = weak.lock()) {
            asio::post(connection->hub_io(),
                [connection, answer = std::move(answer)] { connection->answer(answer); });
        }
    };
    const bool queued = QMetaObject::invokeMethod(
        ui_context_,
        [handler = on_action_, action, name, reply = std::move(reply)]() mutable {
            handler(action, name, std::move(reply));
        },
        Qt::QueuedConnection);
    if (!queued)
        c->answer({503, error_body("the application is closing")});
}

void Hub::close_all()
{
    beast::error_code ignored;
    acceptor_.close(ignored);
    keepalive_.cancel();
    accept_pause_.cancel();
    for (Connection* c : std::vector<Connection*>(connections_.begin(), connections_.end()))
        c->close();
    awaiting_.clear();
}

} // namespace control_detail
