#pragma once

#include "net/connection_ledger.h"
#include "relay/redis_link.h"
#include "relay/relay_config.h"
#include "relay/relay_protocol.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace relay {

class Session;

// The newest entries of one watched stream, as the reader brought them,
// and the viewers of this process that follow it. The ring holds at least
// what Redis keeps (MAXLEN ~ stream_length), so a viewer resumes from it
// with no further Redis call and no gap.
struct Stream {
    struct Entry {
        StreamId id;
        std::string json;
        std::string frame; // the SSE bytes, made once for every viewer
    };
    std::string lang;
    std::deque<Entry> ring;
    bool primed = false; // read from Redis at least once since watched
    std::unordered_set<Session*> viewers;
    std::vector<std::shared_ptr<Session>> waiting; // for the first read (held: nothing else holds them)
    std::chrono::steady_clock::time_point used{};
};

// The relay's side of its listening socket: accepts, counts connections
// per address, keeps the watched streams and wakes their viewers. Every
// member runs on the I/O thread, except close_all (the owner, once that
// thread has ended) and connection_count (any thread).
class Hub : public std::enable_shared_from_this<Hub> {
public:
    Hub(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor acceptor, const RelayConfig& config,
        RedisStore& store, StreamReader& reader);

    void start();
    void close_all();
    std::size_t connection_count() const { return connection_count_.load(); }

    // From the Redis threads, posted here.
    void on_batch(ReadBatch batch);
    void on_redis_down();

    // For sessions.
    boost::asio::io_context& io() { return io_; }
    const RelayConfig& config() const { return config_; }
    RedisStore& store() { return store_; }
    bool language_known(const std::string& key) const { return known_.contains(key); }
    void remember_language(const std::string& key) { known_.insert(key); }
    // The stream of `key`, watched from now on; a session that needs its
    // content waits in `waiting` until it is primed.
    Stream& stream(const std::string& key, const std::string& lang);
    void forget_viewer(const std::string& key, Session* s);
    void release(Session* s, const boost::asio::ip::address& peer);

    // Entries a stream's ring keeps beyond what Redis keeps.
    std::size_t ring_capacity() const { return config_.stream_length * 2 + 100; }

private:
    void accept();
    void housekeeping();

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer accept_pause_;
    boost::asio::steady_timer tick_;
    const RelayConfig& config_;
    RedisStore& store_;
    StreamReader& reader_;
    net::ConnectionLedger ledger_;
    std::map<std::string, Stream> streams_;
    std::set<std::string> known_; // stream keys Redis has named as languages of their event
    std::unordered_set<Session*> sessions_;
    std::atomic<std::size_t> connection_count_{0};
};

} // namespace relay
