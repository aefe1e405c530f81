#pragma once

#include <cstddef>
#include <cstdint>

// What differs between systems about the servers' sockets: the
// address-reuse rule that lets a restart bind at once but never lets two
// servers share the port, and the limit on open descriptors.
// listen_socket_posix.cpp and listen_socket_win.cpp hold the two versions;
// CMake builds one. Any thread.
namespace net {

// A socket as the system names it: a file descriptor on POSIX, a SOCKET
// (an unsigned pointer-sized handle) on Windows.
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

// Before bind: the reuse rule, and on Linux a deferred accept.
void set_listen_options(NativeSocket sock);
// Keeps a socket out of processes this one starts (an editor, a browser): a
// child holding the listening socket would keep the port bound after a stop,
// accepting connections nobody answers, and a restart could not bind it.
void keep_from_children(NativeSocket sock);
// Lets the process hold at least `wanted` open sockets where the system
// counts them against a per-process limit it may raise (never lowers it).
void raise_descriptor_limit(std::size_t wanted);

} // namespace net
