#pragma once

// What the HTTP fuzz targets share: one request over a fresh loopback
// connection to an in-process server, and the reading of its answer.
#include "fuzz_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace http_exchange {

// Connects `fd` to 127.0.0.1:`port`. A loopback connect completes at once;
// a brief shortage of local ports (other tests on the machine) is waited out.
inline void connect_loopback(int fd, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0;; ++attempt) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return;
        if ((errno == EADDRNOTAVAIL || errno == EAGAIN || errno == EINTR) && attempt < 200) {
            ::usleep(10000);
            continue;
        }
        std::perror("connect to the server");
        std::abort();
    }
}

// Sends `request` and an empty line, and reads until the server closes. A
// reset after the answer (the server closed with request bytes still unread)
// ends the answer too.
inline std::string exchange(int port, std::string_view input)
{
    std::string request(input);
    request += "\r\n\r\n";
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    CHECK(fd >= 0);
    // Each run makes a few hundred thousand connections: a reset at close
    // keeps them from piling up in TIME_WAIT and using up the local ports.
    const linger reset{1, 0};
    CHECK(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0);
    connect_loopback(fd, port);

    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // The server may answer and close before it has read everything.
        if (n < 0 && (errno == ECONNRESET || errno == EPIPE))
            break;
        CHECK(n > 0);
        sent += static_cast<std::size_t>(n);
    }

    std::string answer;
    char buffer[16384];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The server's own time-outs are 1 s; far longer means it hangs.
        const int ready = ::poll(&p, 1, 5000);
        if (ready < 0 && errno == EINTR)
            continue;
        CHECK(ready == 1);
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            break;
        CHECK(n > 0);
        answer.append(buffer, static_cast<std::size_t>(n));
        // An event stream stays open: its first event is the whole answer.
        if (answer.find("\r\nContent-Type: text/event-stream\r\n") != std::string::npos
            && answer.ends_with("}\n\n"))
            break;
    }
    ::close(fd);
    return answer;
}

// The method as the request line gives it: its first word, blanks before it
// skipped.
inline std::string_view first_word(std::string_view request)
{
    const std::size_t start = request.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return {};
    const std::size_t end = request.find_first_of(" \t\r\n", start);
    return request.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

struct Response {
    int status = 0;
    std::string head; // status line and headers, each line ending in CRLF
    std::string body;
};

inline std::optional<std::string> header(const Response& r, std::string_view name)
{
    std::size_t at = r.head.find("\r\n");
    while (at != std::string::npos && at + 2 < r.head.size()) {
        const std::size_t end = r.head.find("\r\n", at + 2);
        const std::string_view line(r.head.data() + at + 2, end - at - 2);
        if (line.size() > name.size() && line[name.size()] == ':'
            && strncasecmp(line.data(), name.data(), name.size()) == 0) {
            std::string_view value = line.substr(name.size() + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            return std::string(value);
        }
        at = end;
    }
    return std::nullopt;
}

// Splits off one response from the front of `stream`.
inline Response take_response(std::string& stream)
{
    Response r;
    CHECK(stream.compare(0, 9, "HTTP/1.1 ") == 0);
    const std::size_t end = stream.find("\r\n\r\n");
    CHECK(end != std::string::npos);
    r.head = stream.substr(0, end + 2);
    r.status = std::atoi(stream.c_str() + 9);
    stream.erase(0, end + 4);
    if (r.status < 200)
        return r; // an interim answer has no body
    if (const auto length = header(r, "Content-Length")) {
        const std::size_t n = std::stoul(*length);
        CHECK(n <= stream.size());
        r.body = stream.substr(0, n);
        stream.erase(0, n);
    } else {
        r.body = std::move(stream);
        stream.clear();
    }
    return r;
}

} // namespace http_exchange
