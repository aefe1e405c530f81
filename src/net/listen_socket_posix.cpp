#include "net/listen_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <fcntl.h>

#include <algorithm>

namespace net {
namespace {

// The kernel holds a connection back from accept() until its first bytes
// arrive, for at most this long, so idle connections cost the server nothing.
[[maybe_unused]] constexpr int DEFER_ACCEPT_S = 2;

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
    const int flags = ::fcntl(sock, F_GETFD);
    if (flags >= 0)
        ::fcntl(sock, F_SETFD, flags | FD_CLOEXEC);
}

void raise_descriptor_limit(std::size_t wanted)
{
    // The usual soft limit of 1024 would cap a room of phones well below
    // the server's own connection limit; the hard limit is the system's word.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, wanted);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace net
