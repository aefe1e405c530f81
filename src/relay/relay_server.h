#pragma once

#include "net/io_thread.h"
#include "relay/redis_link.h"
#include "relay/relay_config.h"

#include <memory>
#include <optional>
#include <string>

namespace relay {

class Hub;

// One relay process's parts, built in order and stopped in reverse: the
// I/O thread and the hub serving viewers and publishers, the Redis store
// thread and the stream reader thread. Owner thread only.
class RelayServer {
public:
    explicit RelayServer(RelayConfig config);
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    // Binds and starts every thread; the error says what failed.
    std::optional<std::string> start();
    void stop();
    // The bound port (the chosen one, or the free one of port 0).
    unsigned short port() const { return port_; }
    std::size_t connection_count() const;

private:
    const RelayConfig config_;
    // Declared first, destroyed last: handlers queued on it hold the hub.
    net::IoThread io_;
    std::shared_ptr<Hub> hub_;
    std::unique_ptr<RedisStore> store_;
    std::unique_ptr<StreamReader> reader_;
    unsigned short port_ = 0;
    bool stopped_ = false;
};

} // namespace relay
