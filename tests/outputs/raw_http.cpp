/*
 * A plain blocking socket client passes request bytes on unaltered, and a splitter cuts the
 * collected reply into its parts.
 */
#include "raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

std::string raw_http(int port, const std::string& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The limit holds for each recv, so a server that keeps sending can take longer in all.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // 0 is the server's close, negative a timeout or error; what came before is kept.
            if (n <= 0)
                break;
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return out;
}

RawResponse split_response(const std::string& raw)
{
    RawResponse r;
    const auto end_of_head = raw.find("\r\n\r\n");
    // Without a blank line this is npos, so all of raw counts as head and body stays empty.
    const std::string head = raw.substr(0, end_of_head);
    const auto first_eol = head.find("\r\n");
    r.status_line = head.substr(0, first_eol);
    r.head = first_eol == std::string::npos ? std::string() : head.substr(first_eol + 2);
    if (end_of_head != std::string::npos)
        r.body = raw.substr(end_of_head + 4);
    return r;
}
