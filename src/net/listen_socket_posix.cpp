#include "net/listen_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdint>

namespace net {
namespace {

// The kernel holds a connection back from accept() until its first bytes
// arrive, for at most this long, so idle connections cost the server nothing.
[[maybe_unused]] constexpr int DEFER_ACCEPT_S = 2;
// A quiet connection is probed after 30 s, every 10 s, and ends after 3
// probes unanswered; one whose sent data stays unacknowledged for 60 s ends
// too. A phone that vanished frees its place within about a minute.
[[maybe_unused]] constexpr int KEEPALIVE_IDLE_S = 30;
[[maybe_unused]] constexpr int KEEPALIVE_INTERVAL_S = 10;
[[maybe_unused]] constexpr int KEEPALIVE_PROBES = 3;
[[maybe_unused]] constexpr unsigned int USER_TIMEOUT_MS = 60000;

} // namespace

void set_listen_options(NativeSocket sock)
{
    // SO_REUSEADDR, never SO_REUSEPORT: a restart can bind the port at once
    // while old connections linger in TIME_WAIT, but two live servers can
    // never share it.
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#ifdef TCP_DEFER_ACCEPT
    int defer = DEFER_ACCEPT_S;
    ::setsockopt(sock, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer);
#endif
}

void keep_from_children(NativeSocket sock)
{
    // FD_CLOEXEC is the only descriptor flag: set, not added, in one call.
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
}

std::size_t raise_descriptor_limit(std::size_t wanted)
{
    // The usual soft limit of 1024 would cap a room of phones well below
    // the server's own connection limit; the hard limit is the system's word.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return wanted;
    if (limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, wanted);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(limit.rlim_cur);
}

void set_connection_options(NativeSocket sock)
{
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &yes, sizeof yes);
#ifdef __linux__
    int idle_s = KEEPALIVE_IDLE_S;
    int interval_s = KEEPALIVE_INTERVAL_S;
    int probes = KEEPALIVE_PROBES;
    unsigned int user_timeout_ms = USER_TIMEOUT_MS;
    ::setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s);
    ::setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s);
    ::setsockopt(sock, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(sock, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
#endif
}

} // namespace net
