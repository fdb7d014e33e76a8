// TCP connections over BSD sockets: a listening socket for both address
// families, connecting to a named host, and moving bytes on a connection,
// each socket named by a handle (its descriptor, -1 for none). Every socket
// is closed on exec; a connection's sends never raise SIGPIPE.
//
// Ports cross this face in host byte order.
#pragma once
#include <cstdint>

// Listens on port (0: any free port) on every local address with a backlog
// of backlog: an IPv6 socket that takes IPv4 connections too, or an IPv4
// one where the machine has no IPv6. Address reuse is on, so a restarted
// host binds its port again at once. The socket never blocks. Returns the
// handle, or -1 (the errno for os_tcp_last_error).
[[nodiscard]] int os_tcp_listen(uint16_t port, int backlog);
// Takes one waiting connection from a listening socket: its handle, or -1
// when none waits or the call failed (os_tcp_last_error tells which:
// EAGAIN for none).
[[nodiscard]] int os_tcp_accept(int listener);
// Connects to host (a name, an IPv4 address, or an IPv6 address without
// brackets) on port, trying every address the lookup gives in turn and
// waiting at most timeout_ms for each. Returns the connection's handle, or
// -1 when the name is not found or no address answered. A connection never
// blocks: sends and receives wait only as the calls below say.
[[nodiscard]] int os_tcp_connect(const char* host, uint16_t port, int timeout_ms);
void os_tcp_close(int handle);

// Sends are not held back to gather small writes (TCP_NODELAY): 0, or -1.
[[nodiscard]] int os_tcp_nodelay(int handle);
// 1 when TCP_NODELAY is on, 0 when off, -1 for a handle that is no socket.
int os_tcp_nodelay_on(int handle);

// Waits at most timeout_ms for the socket to have something to read (bytes,
// its end, or a waiting connection): 1 when it has, 0 when the time ran
// out, -1 on an error.
int os_tcp_wait_readable(int handle, int timeout_ms);
// Sends all length bytes, waiting while the socket's buffer is full: 0, or
// -1 when the connection failed or the peer took nothing for timeout_ms.
[[nodiscard]] int os_tcp_send_all(int handle, const uint8_t* bytes, int length, int timeout_ms);
// Takes what has arrived, at most capacity bytes, without waiting: the
// count, 0 when nothing is waiting, or -1 when the peer closed the
// connection (os_tcp_last_error 0) or it failed.
int os_tcp_recv(int handle, uint8_t* buffer, int capacity);

// The port a socket is bound to, or -1.
int os_tcp_local_port(int handle);
// The errno of this thread's last call that failed.
int os_tcp_last_error();
// 1 when this machine can listen and connect on the IPv6 loopback address.
int os_tcp_ipv6_loopback();
