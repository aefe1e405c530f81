#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// What differs between systems about the overlay server's listening socket:
// the address-reuse rule that lets a restart bind at once but never lets two
// servers share the port, the length of the accept queue, and the text of the
// last socket error. listen_socket_posix.cpp and listen_socket_win.cpp hold
// the two versions; CMake builds one. Any thread; each call acts on the
// calling thread's error state only.
namespace listen_socket {

// A socket as the system names it: a file descriptor on POSIX, a SOCKET
// (an unsigned pointer-sized handle) on Windows.
#ifdef _WIN32
using Native = std::uintptr_t;
#else
using Native = int;
#endif

// Before bind: the reuse rule, and on Linux a deferred accept.
void set_listen_options(Native sock);
// After bind: the longest accept queue the system allows.
void widen_backlog(Native sock);
// Clears the calling thread's last socket error, so that a failure that
// follows can be told from one left over.
void clear_error();
// The system's text for the calling thread's last socket error; nullopt when
// none was recorded since clear_error.
std::optional<QString> last_error();

} // namespace listen_socket
