#pragma once

#include "relay/relay_config.h"
#include "relay/relay_protocol.h"

#include <hiredis/hiredis.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

// The relay's two Redis connections, each on its own thread with blocking
// hiredis calls. Why threads rather than hiredis' async API on the Asio
// loop: the one I/O thread serving thousands of viewers then never parses a
// Redis reply or waits on Redis, a reader blocked in XREAD costs nothing,
// and the hand-over to the loop is a post of a finished result. Both
// threads hand results to the I/O thread by posting; neither holds a lock
// across a Redis call.
namespace relay {

struct ContextCloser {
    void operator()(redisContext* c) const { redisFree(c); }
};
using RedisContext = std::unique_ptr<redisContext, ContextCloser>;
struct ReplyFreer {
    void operator()(redisReply* r) const { freeReplyObject(r); }
};
using RedisReply = std::unique_ptr<redisReply, ReplyFreer>;

// The most items one reply array may declare: hiredis allocates what a
// header declares before the items come, up to 2^31 of them. The relay's
// largest arrays hold an XREAD's 1000 entries per stream.
inline constexpr long long MAX_REPLY_ELEMENTS = 100000;
// Makes `reader` (of hiredis' own reply objects) take no array above
// MAX_REPLY_ELEMENTS: such a reply fails as the connection does.
void cap_reply_arrays(redisReader* reader);

// A connection with a timeout on every call and capped reply arrays; none
// when Redis cannot be reached.
RedisContext connect_redis(const std::string& host, unsigned short port, std::chrono::milliseconds timeout);
// A READONLY or MASTERDOWN answer (the server is a replica now) leaves the
// connection marked failed, as a broken one is, so that its owner finds
// the primary again rather than write to a demoted one.
RedisReply command(redisContext* c, const std::vector<std::string>& args);
// Several commands in one round trip; a null reply for each one that got
// none (the connection failed).
std::vector<RedisReply> pipeline(redisContext* c, const std::vector<std::vector<std::string>>& commands);

// Sentinel's answer to get-master-addr-by-name: [host, port]; none for nil
// (it knows no such primary) or anything else.
std::optional<HostPort> master_address_reply(const redisReply* r);
// ROLE's answer names a primary ("master").
bool primary_role_reply(const redisReply* r);

// Where a connection finds Redis: one fixed address, or the primary that
// Sentinels name under `master`.
struct RedisPlace {
    HostPort direct;
    std::vector<HostPort> sentinels;
    std::string master;
    static RedisPlace of(const RelayConfig& c);
};

// Makes a link's connections. With Sentinels: asks them in turn (the one
// that answered last first) for the primary's address, connects there and
// checks that it is the primary (ROLE): a Sentinel that has not yet heard
// of a failover, or a server demoted since, is passed over for the next
// Sentinel. The decisions are walk::Walk's (primary_walk.h); this carries
// them out. One per link, used on its thread only.
class PrimaryFinder {
public:
    PrimaryFinder(RedisPlace place, std::string link);
    // None when no primary is reachable now.
    RedisContext connect(std::chrono::milliseconds timeout);
    // With Sentinels, asked at most every CHECK_EVERY (else no): does the
    // Sentinel that named the primary now name another? Then the link
    // connects again. An operator's failover leaves the old primary taking
    // writes until Sentinel converts it; this ends the link's share of
    // that within a second.
    bool moved();

    static constexpr std::chrono::milliseconds SENTINEL_TIMEOUT{500};
    static constexpr std::chrono::milliseconds CHECK_EVERY{1000};

private:
    RedisContext via_sentinels(std::chrono::milliseconds timeout);

    const RedisPlace place_;
    const std::string link_;
    std::size_t first_ = 0;
    RedisContext watch_; // to Sentinel first_, kept for moved()
    std::chrono::steady_clock::time_point next_check_{};
    // For the log: a line when the primary moves or is lost, not one per try.
    std::optional<HostPort> primary_;
    bool lost_ = false;
};

// Runs jobs one at a time on its thread with its own connection (made
// again after a failure). A job gets the connection, or nullptr while
// Redis is down; it must not keep it. The queue is bounded: submit() says
// false when full, and the caller answers 503.
class RedisStore {
public:
    using Job = std::function<void(redisContext*)>;
    explicit RedisStore(RedisPlace place);
    ~RedisStore();
    RedisStore(const RedisStore&) = delete;
    RedisStore& operator=(const RedisStore&) = delete;

    // Any thread.
    bool submit(Job job);
    // Owner: ends the thread; jobs not yet run are dropped.
    void stop();

    static constexpr std::size_t MAX_JOBS = 4096;

private:
    void run(std::stop_token stop);

    PrimaryFinder finder_; // the thread's
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Job> jobs_;
    std::jthread thread_;
};

// One entry read from a stream.
struct StreamEntry {
    StreamId id;
    std::string text;
    double t = 0;
};

// What one XREAD brought: entries by key, and the keys it read from their
// start (newly watched), which are now caught up with Redis as of that read.
// Entries of a key read from elsewhere continue what came before them.
struct ReadBatch {
    std::map<std::string, std::vector<StreamEntry>> entries;
    std::vector<std::string> from_start;
};

// Reads every watched stream with one blocking XREAD, from the last entry
// it has read of each, so a process reads each active stream once however
// many viewers it has. A newly watched stream is read from its start (the
// whole kept stream, at most stream_length entries). Results go to
// `deliver` (a batch) or `down` (Redis is unreachable; it tries again),
// both called on the reader thread and expected to post.
class StreamReader {
public:
    using Deliver = std::function<void(ReadBatch)>;
    using Down = std::function<void()>;
    StreamReader(RedisPlace place, Deliver deliver, Down down);
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // Any thread. A new key is read at the next XREAD; wake() ends the one
    // under way early.
    void watch(const std::string& key);
    void unwatch(const std::string& key);
    // Owner.
    void stop();

    // Any thread: the Redis client ID of the reader's connection (0 while it
    // has none), for CLIENT UNBLOCK from another connection, which ends a
    // blocked XREAD at once so that a newly watched stream is read now.
    long long client_id() const { return client_id_.load(); }

    // How long one XREAD waits for news: the longest a newly watched stream
    // waits for its first read when no CLIENT UNBLOCK comes.
    static constexpr std::chrono::milliseconds BLOCK{150};

private:
    void run(std::stop_token stop);

    PrimaryFinder finder_; // the thread's
    Deliver deliver_;
    Down down_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    // The last entry read of each watched key, and which watch it belongs
    // to: a read in flight while a key is unwatched and watched again must
    // not move the new watch's position.
    struct Position {
        StreamId last;
        std::uint64_t watch = 0;
    };
    std::map<std::string, Position> watched_;
    std::uint64_t watches_ = 0;
    std::atomic<long long> client_id_{0};
    std::jthread thread_;
};

} // namespace relay
