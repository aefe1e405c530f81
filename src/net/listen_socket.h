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
// Returns how many it may hold now (SIZE_MAX where there is no such limit),
// which may be fewer than wanted.
std::size_t raise_descriptor_limit(std::size_t wanted);
// On an accepted connection: TCP keep-alive, and on Linux a time after
// which unacknowledged data ends it, so that a phone that left the network
// without a word frees its place within about a minute.
void set_connection_options(NativeSocket sock);

} // namespace net
