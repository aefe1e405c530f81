#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Real peers for the relay's tests and benchmark: a redis-server of its
// own on a free loopback port (no persistence, a temporary directory), a
// primary with a replica and three Sentinels, and a blocking SSE reader
// over loopback.

// A free loopback TCP port, as the system hands one out.
unsigned short free_port();

class RedisProcess {
public:
    struct Options {
        unsigned short port = 0; // 0: a free one
        // A replica of the server on this port.
        unsigned short replica_of = 0;
        // A Sentinel (redis-sentinel) watching the primary on this port
        // as "devidaz", quorum 2, down after 500 ms.
        unsigned short sentinel_for = 0;
    };
    // Starts redis-server and waits (up to 10 s) until it answers PING.
    RedisProcess();
    explicit RedisProcess(unsigned short port);
    explicit RedisProcess(const Options& options);
    ~RedisProcess();
    RedisProcess(const RedisProcess&) = delete;
    RedisProcess& operator=(const RedisProcess&) = delete;

    bool ready() const { return ready_; }
    unsigned short port() const { return port_; }
    // Stops the server (SIGKILL: a crash, not a shutdown) and waits for it.
    void kill();
    // SIGSTOP and SIGCONT: a server that hears and says nothing meanwhile.
    void pause();
    void resume();

private:
    void start(const Options& options);
    unsigned short port_;
    std::string dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// One command to a server on loopback, its answer flattened to text: a
// string or number as one item, an array as its items (nested ones
// flattened), nil as nothing; none when there is no answer or it is an
// error.
std::optional<std::vector<std::string>> redis_query(
    unsigned short port, const std::vector<std::string>& args);

// A Redis primary, its replica and three Sentinels that watch it as
// "devidaz", each on a free loopback port. SIGKILL the primary and the
// Sentinels make the replica the primary.
class SentinelRig {
public:
    SentinelRig();
    // Until every Sentinel knows the replica and the two other Sentinels
    // and the replica is in sync (so that a failover can happen), up to
    // `timeout`; what it waits for, when it gives up.
    std::optional<std::string> settle(std::chrono::milliseconds timeout);
    // "127.0.0.1:a,127.0.0.1:b,127.0.0.1:c", as --sentinels takes them.
    std::string sentinel_list() const;
    RedisProcess& primary() { return primary_; }
    RedisProcess& replica() { return replica_; }
    unsigned short sentinel_port(std::size_t i) const { return sentinels_.at(i)->port(); }
    // Until every Sentinel names the server on `port` as the primary and
    // it says it is one (ROLE), up to `timeout`.
    bool primary_is(unsigned short port, std::chrono::milliseconds timeout);

private:
    RedisProcess primary_;
    RedisProcess replica_;
    std::vector<std::unique_ptr<RedisProcess>> sentinels_;
};

// One SSE connection: the request is sent at construction; events are read
// as they come.
class SseReader {
public:
    struct Event {
        std::string id;
        std::string data;
    };
    // `source`: the loopback address to connect from (127.0.0.2 stands in
    // for another computer); `receive_buffer`: a small one makes a slow
    // viewer that lets the relay's data pile up.
    struct Options {
        std::string last_event_id;
        const char* source = nullptr;
        int receive_buffer = 0;
    };
    SseReader(unsigned short port, const std::string& target, const std::string& last_event_id = {});
    SseReader(unsigned short port, const std::string& target, const Options& options);
    ~SseReader();
    SseReader(const SseReader&) = delete;
    SseReader& operator=(const SseReader&) = delete;

    // The status line, once the head is in (empty after the timeout).
    std::string status(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The next event (comments skipped); none after the timeout or a close.
    std::optional<Event> next(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Events until `count` have come or the timeout passes.
    std::vector<Event> take(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    int fd() const { return fd_; }

private:
    bool fill(std::chrono::steady_clock::time_point deadline);
    int fd_ = -1;
    std::string buffer_;
    bool head_done_ = false;
    std::string status_;
};

// A whole request and answer over loopback: the status code and body.
struct HttpResult {
    int status = 0;
    std::string body;
};
HttpResult http_request(unsigned short port, const std::string& method, const std::string& target,
    const std::string& body = {}, const std::string& token = {});

// The devidaz-relay program itself on `port`, with a config file and a
// token file of its own; stopped with SIGTERM (as systemd does) and waited
// for. ready() once it answers on the port (up to 10 s).
class RelayProcess {
public:
    // `redis_port` 0: no redis line (the flags name Sentinels); `flags`
    // follow --config on the command line.
    RelayProcess(const std::string& binary, unsigned short port, unsigned short redis_port,
        const std::string& event, const std::string& token, const std::vector<std::string>& flags = {});
    ~RelayProcess();
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    bool ready() const { return ready_; }
    // SIGTERM, then the exit status (-1: it did not end by itself in 10 s).
    int stop();

private:
    std::string dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
};
