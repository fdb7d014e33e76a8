// The process's one UDP socket: an IPv4 datagram socket that never blocks,
// the millisecond clock the link counts in, and host name lookup. The link
// transport's platform record is a thin shell over these calls.
//
// Addresses and ports cross this face in host byte order.
#pragma once
#include <cstdint>

// Opens the socket (closing any open one first): IPv4 UDP, address reuse
// (SO_REUSEADDR, so that a restarted session binds its port again at once;
// never SO_REUSEPORT, which would spread unicast datagrams over every socket
// sharing the port), broadcast when broadcast is nonzero, bound to every
// local address on port (0: any free port), non-blocking and closed on exec.
// Returns 0, or -1 with no socket left when a step fails (the errno is
// logged by the caller through os_udp_last_error).
[[nodiscard]] int os_udp_open(uint16_t port, int broadcast);
// Closes the socket if one is open.
void os_udp_close();
// 1 while a socket is open.
int os_udp_is_open();
// The port the open socket is bound to (the one the kernel chose for port
// 0), or -1 without a socket.
int os_udp_local_port();
// The errno of the last call that failed.
int os_udp_last_error();

// Sends one datagram of length bytes to address:port. Returns the bytes
// sent, or -1 (no socket, a bad length or the system refused).
int os_udp_send(uint32_t address, uint16_t port, const uint8_t* bytes, int length);
// Takes one waiting datagram into buffer: its length, with the sender in
// *address and *port (either may be null). 0 when nothing is waiting, and
// also for the errors a peer's state causes rather than this socket's: a
// refused earlier send (ECONNREFUSED), and a datagram longer than capacity,
// which is dropped whole rather than handed out cut. -1 on any other error,
// without a socket, or for a capacity below 1.
int os_udp_recv(uint32_t* address, uint16_t* port, uint8_t* buffer, int capacity);

// Milliseconds of CLOCK_MONOTONIC (time since boot, not counting suspend).
uint64_t os_udp_now_ms();

// The IPv4 address of a host name or dotted address (the first one found).
// Returns 0 with *address set, or -1 (null or empty text, no such host).
[[nodiscard]] int os_udp_resolve(const char* host, uint32_t* address);
