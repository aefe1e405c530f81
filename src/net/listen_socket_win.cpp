// The Windows version of listen_socket.h (Winsock 2).
#include "net/listen_socket.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
// Winsock 2 before windows.h, which would otherwise bring in the old Winsock.
#include <winsock2.h>

#include <windows.h>

namespace net {

void set_listen_options(NativeSocket sock)
{
    // SO_EXCLUSIVEADDRUSE, never SO_REUSEADDR: on Windows SO_REUSEADDR would
    // let a second server bind the same port and take the first one's
    // connections. The price is that a restart binds only once the old
    // server's connections are gone, which its stop closes at once.
    BOOL yes = TRUE;
    ::setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
        reinterpret_cast<const char*>(&yes), sizeof yes);
    // Windows has no deferred accept: idle connections end with the
    // server's idle time-out instead.
}

void keep_from_children(NativeSocket sock)
{
    ::SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
}

std::size_t raise_descriptor_limit(std::size_t)
{
    // Sockets are not counted against a per-process descriptor limit here.
    return SIZE_MAX;
}

void set_connection_options(NativeSocket sock)
{
    BOOL yes = TRUE;
    ::setsockopt(
        static_cast<SOCKET>(sock), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&yes), sizeof yes);
}

} // namespace net
