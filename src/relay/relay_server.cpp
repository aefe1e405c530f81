#include "relay/relay_server.h"

#include "net/tcp_listener.h"
#include "relay/relay_hub.h"
#include "relay/relay_log.h"

#include <boost/asio/post.hpp>

namespace asio = boost::asio;

namespace relay {

RelayServer::RelayServer(RelayConfig config)
    : config_(std::move(config))
    , io_("relay-io", relay_log, "relay")
{
}

RelayServer::~RelayServer()
{
    stop();
}

std::optional<std::string> RelayServer::start()
{
    boost::system::error_code ec;
    const auto address = asio::ip::make_address_v4(config_.listen_address, ec);
    if (ec)
        return "the listen address is no IPv4 address";
    auto listened = net::listen(io_.context(), address, config_.port);
    if (auto* failure = std::get_if<net::ListenFailure>(&listened))
        return std::string("cannot ") + failure->step + ": " + failure->ec.message();
    auto acceptor = std::move(std::get<boost::asio::ip::tcp::acceptor>(listened));
    port_ = acceptor.local_endpoint().port();
    store_ = std::make_unique<RedisStore>(RedisPlace::of(config_));
    // The reader starts before the hub exists; it posts only for streams
    // the hub watched, so the hub is there by then.
    auto& io = io_.context();
    auto weak = std::make_shared<std::weak_ptr<Hub>>();
    reader_ = std::make_unique<StreamReader>(
        RedisPlace::of(config_),
        [&io, weak](ReadBatch batch) {
            asio::post(io, [weak, batch = std::move(batch)]() mutable {
                if (auto hub = weak->lock())
                    hub->on_batch(std::move(batch));
            });
        },
        [&io, weak] {
            asio::post(io, [weak] {
                if (auto hub = weak->lock())
                    hub->on_redis_down();
            });
        });
    hub_ = std::make_shared<Hub>(io, std::move(acceptor), config_, *store_, *reader_);
    *weak = hub_;
    hub_->start();
    io_.start();
    qCInfo(relay_log) << "serving" << config_.events.size() << "event(s) on port" << port_;
    return std::nullopt;
}

void RelayServer::stop()
{
    if (stopped_)
        return;
    stopped_ = true;
    // The I/O thread first, and every session closed on this thread while
    // nothing else runs them; only then the Redis threads, whose dropped
    // jobs may hold the last reference to a session (already closed, so its
    // end touches no hub state).
    io_.stop();
    if (hub_)
        hub_->close_all();
    if (reader_)
        reader_->stop();
    if (store_)
        store_->stop();
}

std::size_t RelayServer::connection_count() const
{
    return hub_ ? hub_->connection_count() : 0;
}

} // namespace relay
