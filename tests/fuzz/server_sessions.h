#pragma once

// What the session fuzz targets share. An input is a short script of steps
// over a few loopback connections held open at once to an in-process server,
// the way a room of phones and one hostile laptop use it together: open a
// connection (from this computer, 127.0.0.1, or from "another computer",
// 127.0.0.2), send it one of the server's own well-formed request heads, or
// fuzzed bytes, or a flood of filler; half-close it, reset it, wait a few
// milliseconds, read what has come, or change a caption on the server's side.
//
// Checks that every answer begins with a status line the servers write, with
// its own reason phrase; that no status is a server error but the 503 of a
// refused connection (and the caption server's 501 to a method other than
// GET), and that only a connection from another computer (past its share) is
// refused; that a well-formed head sent as a connection's first bytes is
// answered 200; that an event stream stays open until its client goes or
// sends more than net::MAX_BYTES_AFTER_REQUEST after its request, and that a
// client which sends more is closed, whatever it asked; and that after it all
// a new connection from this computer is answered 200 within seconds. Every
// connection is reset at the end of the input, so each input starts afresh.
//
// The script, one step after another until the input ends (a missing byte
// reads as 0):
//   [0] open         from:1 (odd: another computer)
//   [1] head         client:1 which:1
//   [2] bytes        client:1 length:2 (little-endian) bytes:length
//   [3] flood        client:1 size:1 (1 + size % 32 KB; odd size: header lines)
//   [4] half-close   client:1
//   [5] reset        client:1
//   [6] wait         ms:1 (% 4; all waits of an input together 20 ms at most)
//   [7] read         client:1
//   [8] publish      what:1 (the target's own caption or state change)
// The opcode is its byte modulo 9; a client is its byte modulo the open
// connections, and a step on none does nothing.
#include "fuzz_check.h"
#include "http_exchange.h"
#include "net/http_answer.h"
#include "net/tcp_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server_sessions {

struct Target {
    int port = 0;
    // Requests a script sends whole; each is answered 200.
    std::vector<std::string> heads;
    // Answered 200 whatever the script did before it.
    std::string probe;
    // A caption or state change on the server's side, picked by `what`.
    std::function<void(std::uint8_t what)> publish;
    // Whether a method other than GET is answered 501 (Not Implemented).
    bool get_only = false;
};

inline constexpr std::size_t MAX_CLIENTS = 6;
inline constexpr int MAX_STEPS = 64;
inline constexpr int MAX_WAIT_MS = 20;
// What a server may have read past a request head into its head buffer
// (8 KB at most for both), and so never counts as sent after the request.
inline constexpr std::size_t HEAD_BUFFER = 8192;
// An answer takes milliseconds; this long means the server hangs.
inline constexpr std::chrono::milliseconds PROMPTLY{5000};
// Stands in for another computer on the venue network.
inline constexpr std::uint32_t OTHER_COMPUTER = 0x7f000002; // 127.0.0.2

struct Client {
    int fd = -1;
    bool remote = false;
    std::string got;
    std::size_t sent = 0;
    std::string first_sent; // the first few bytes, for the method
    // Bytes sent when a whole head, the connection's first bytes, was out.
    std::optional<std::size_t> head_end;
    bool half_closed = false;
    bool ended = false; // the server closed or reset it
    int status = 0; // once its status line has come
};

inline int connect_to(int port, bool remote)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    CHECK(fd >= 0);
    // Each input makes several connections: a reset at the close keeps them
    // from piling up in TIME_WAIT and using up the local ports.
    const linger reset{1, 0};
    CHECK(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0);
    if (remote) {
        // The port is picked at connect, for this destination only.
        const int on = 1;
        CHECK(::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on) == 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(OTHER_COMPUTER);
        CHECK(::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0);
    }
    http_exchange::connect_loopback(fd, port);
    CHECK(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0);
    return fd;
}

// Sends what the socket takes now; the rest is dropped, as a client that
// gives up would.
inline void send_some(Client& c, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EPIPE || errno == ECONNRESET))
            return;
        CHECK(n > 0);
        c.sent += static_cast<std::size_t>(n);
        if (c.first_sent.size() < 8)
            c.first_sent.append(bytes.substr(0, std::min<std::size_t>(8 - c.first_sent.size(), n)));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

inline bool is_event_stream(std::string_view answer)
{
    const std::string_view head = answer.substr(0, answer.find("\r\n\r\n"));
    return head.find("\r\nContent-Type: text/event-stream") != std::string_view::npos;
}

// What has come so far on `c` against the rules above.
inline void check(const Target& target, Client& c)
{
    const std::string_view got = c.got;
    constexpr std::string_view version = "HTTP/1.1 ";
    CHECK(got.substr(0, version.size()) == version.substr(0, got.size()));
    if (c.status == 0) {
        const std::size_t eol = got.find("\r\n");
        if (eol == std::string_view::npos) {
            // The longest the servers write is 45 bytes.
            CHECK(got.size() < 64);
            return;
        }
        const std::string_view line = got.substr(0, eol);
        CHECK(line.size() > 13 && line[12] == ' ');
        for (std::size_t i = 9; i < 12; ++i)
            CHECK(line[i] >= '0' && line[i] <= '9');
        c.status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
        const bool refused_method = c.status == 501 && target.get_only && !c.first_sent.starts_with("GET ");
        if (line.substr(13) != net::reason_phrase(c.status)
            || (c.status >= 500 && c.status != 503 && !refused_method)) {
            std::fprintf(stderr, "answered \"%.*s\"\n", int(line.size()), line.data());
            std::abort();
        }
        // This computer is never refused: its places are kept.
        CHECK(c.status != 503 || c.remote);
        CHECK(!c.head_end || c.status == 200 || c.status == 503);
    }
    // A stream ends only when its client goes or sends too much.
    if (c.ended && c.status == 200 && c.head_end && !c.half_closed && is_event_stream(got))
        CHECK(c.sent - *c.head_end > net::MAX_BYTES_AFTER_REQUEST);
}

// Reads what has come, without waiting.
inline void read_some(const Target& target, Client& c)
{
    char buffer[16384];
    while (!c.ended) {
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            c.ended = true;
            break;
        }
        CHECK(n > 0);
        c.got.append(buffer, static_cast<std::size_t>(n));
    }
    check(target, c);
}

// Reads `c` until the server ends it; false when it has not within PROMPTLY.
inline bool read_to_end(const Target& target, Client& c)
{
    const auto deadline = std::chrono::steady_clock::now() + PROMPTLY;
    read_some(target, c);
    while (!c.ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{c.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        CHECK(ready >= 0 || errno == EINTR);
        read_some(target, c);
    }
    return true;
}

class Script {
public:
    explicit Script(std::string_view input)
        : rest_(input)
    {
    }
    bool done() const { return rest_.empty(); }
    std::uint8_t byte()
    {
        if (rest_.empty())
            return 0;
        const auto b = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return b;
    }
    std::string_view bytes(std::size_t n)
    {
        const std::string_view taken = rest_.substr(0, n);
        rest_.remove_prefix(taken.size());
        return taken;
    }

private:
    std::string_view rest_;
};

inline const std::string& filler(bool header_lines)
{
    static const std::string plain(32 * 1024, 'x');
    static const std::string lines = [] {
        std::string s;
        while (s.size() < 32 * 1024)
            s += "X-Filler: 0123456789abcdef\r\n";
        return s.substr(0, 32 * 1024);
    }();
    return header_lines ? lines : plain;
}

inline void run(const Target& target, const std::uint8_t* data, std::size_t size)
{
    Script script(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<Client> clients;
    clients.reserve(MAX_CLIENTS);
    const auto pick = [&]() -> Client* {
        const std::uint8_t b = script.byte();
        return clients.empty() ? nullptr : &clients[b % clients.size()];
    };
    int waited_ms = 0;
    for (int step = 0; step < MAX_STEPS && !script.done(); ++step) {
        switch (script.byte() % 9) {
        case 0: {
            const bool remote = script.byte() & 1;
            if (clients.size() < MAX_CLIENTS)
                clients.push_back({.fd = connect_to(target.port, remote), .remote = remote});
            break;
        }
        case 1: {
            Client* c = pick();
            const std::string& head = target.heads[script.byte() % target.heads.size()];
            if (!c)
                break;
            const bool first = c->sent == 0 && !c->half_closed;
            send_some(*c, head);
            if (first && c->sent == head.size())
                c->head_end = c->sent;
            break;
        }
        case 2: {
            Client* c = pick();
            const std::size_t length = script.byte() | std::size_t(script.byte()) << 8;
            const std::string_view bytes = script.bytes(length);
            if (c)
                send_some(*c, bytes);
            break;
        }
        case 3: {
            Client* c = pick();
            const std::uint8_t b = script.byte();
            if (c)
                send_some(*c, std::string_view(filler(b & 1)).substr(0, (1 + b % 32) * std::size_t(1024)));
            break;
        }
        case 4:
            if (Client* c = pick(); c && !c->half_closed) {
                CHECK(::shutdown(c->fd, SHUT_WR) == 0 || errno == ENOTCONN);
                c->half_closed = true;
            }
            break;
        case 5:
            if (Client* c = pick()) {
                ::close(c->fd); // SO_LINGER 0: a reset
                clients.erase(clients.begin() + (c - clients.data()));
            }
            break;
        case 6: {
            const int ms = std::min(script.byte() % 4, MAX_WAIT_MS - waited_ms);
            waited_ms += ms;
            std::vector<pollfd> fds;
            for (const Client& c : clients)
                fds.push_back({c.fd, POLLIN, 0});
            CHECK(::poll(fds.data(), fds.size(), ms) >= 0 || errno == EINTR);
            for (Client& c : clients)
                read_some(target, c);
            break;
        }
        case 7:
            if (Client* c = pick())
                read_some(target, *c);
            break;
        case 8:
            target.publish(script.byte());
            break;
        }
    }

    for (Client& c : clients) {
        read_some(target, c);
        // A client that sends too much after its request is closed, whatever
        // it asked for; what the server took in with the head aside.
        if (c.head_end && c.sent - *c.head_end > net::MAX_BYTES_AFTER_REQUEST + HEAD_BUFFER
            && !read_to_end(target, c)) {
            std::fprintf(stderr, "the server still reads a client that sent %zu bytes after its request\n",
                c.sent - *c.head_end);
            std::abort();
        }
    }

    // The server still serves this computer, the connections above open.
    Client probe{.fd = connect_to(target.port, false)};
    send_some(probe, target.probe);
    CHECK(probe.sent == target.probe.size());
    if (!read_to_end(target, probe)) {
        std::fprintf(
            stderr, "no answer to a new request within %lld ms\n", static_cast<long long>(PROMPTLY.count()));
        std::abort();
    }
    CHECK(probe.status == 200);
    ::close(probe.fd);
    for (const Client& c : clients)
        ::close(c.fd);
}

} // namespace server_sessions
