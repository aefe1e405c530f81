#include "outputs/listen_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace listen_socket {
namespace {

// The kernel holds a connection back from accept() until its first bytes
// arrive, for at most this long, so idle connections cost no thread.
[[maybe_unused]] constexpr int DEFER_ACCEPT_S = 2;

} // namespace

void set_listen_options(Native sock)
{
    // SO_REUSEADDR (not the library's default SO_REUSEPORT): a restart can
    // bind the port at once while old connections linger in TIME_WAIT, but
    // two live servers can never share it.
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#ifdef TCP_DEFER_ACCEPT
    int defer = DEFER_ACCEPT_S;
    ::setsockopt(sock, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer);
#endif
}

void widen_backlog(Native sock)
{
    ::listen(sock, SOMAXCONN);
}

void clear_error()
{
    errno = 0;
}

std::optional<QString> last_error()
{
    const int err = errno;
    if (err == 0)
        return std::nullopt;
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace listen_socket
