// The Windows version of listen_socket.h (Winsock 2).
#include "outputs/listen_socket.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
// Winsock 2 before windows.h, which would otherwise bring in the old Winsock.
#include <winsock2.h>

#include <windows.h>

namespace listen_socket {

void set_listen_options(Native sock)
{
    // SO_EXCLUSIVEADDRUSE, never SO_REUSEADDR: on Windows SO_REUSEADDR would
    // let a second server bind the same port and take the first one's
    // connections. The price is that a restart binds only once the old
    // server's last connection has gone, which its one-second time-outs keep
    // short.
    BOOL yes = TRUE;
    ::setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
        reinterpret_cast<const char*>(&yes), sizeof yes);
    // Windows has no deferred accept: idle connections end with the
    // server's read time-out instead.
}

void widen_backlog(Native sock)
{
    ::listen(static_cast<SOCKET>(sock), SOMAXCONN);
}

void clear_error()
{
    ::WSASetLastError(0);
}

std::optional<QString> last_error()
{
    const int code = ::WSAGetLastError();
    if (code == 0)
        return std::nullopt;
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (length == 0 || text == nullptr)
        return QStringLiteral("socket error %1").arg(code);
    // The system's messages end in a line break.
    const QString message = QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed();
    ::LocalFree(text);
    return message;
}

} // namespace listen_socket
