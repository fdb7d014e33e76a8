// The process's one UDP socket over BSD sockets, its clock and its name
// lookup.
#include "os/os_udp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Keeps one non-blocking IPv4 socket in a descriptor shared by the calls below, with -1 meaning
// none. Opening replaces that descriptor; sending, receiving and the port query use it, while the
// clock and the name lookup work without it. Failures that go through fail leave their errno
// beside it, and a later success does not clear that value, so it means something only right after
// a -1.
int g_socket = -1;
int g_last_error = 0;

int fail(int error) {
  g_last_error = error;
  return -1;
}

sockaddr_in endpoint(uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address);
  sa.sin_port = htons(port);
  return sa;
}

}  // namespace

// ---- the socket ---------------------------------------------------------------

int os_udp_open(uint16_t port, int broadcast) {
  os_udp_close();
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return fail(errno);
  int on = 1;
  sockaddr_in local = endpoint(INADDR_ANY, port);
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      (broadcast && setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) ||
      bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    // Saved before the close, which may overwrite errno.
    int error = errno;
    ::close(s);
    return fail(error);
  }
  // Stored only once bind has succeeded, so a failed open leaves -1 here.
  g_socket = s;
  return 0;
}

void os_udp_close() {
  if (g_socket >= 0) ::close(g_socket);
  g_socket = -1;
}

int os_udp_is_open() { return g_socket >= 0; }

int os_udp_local_port() {
  if (g_socket < 0) return -1;
  sockaddr_in sa{};
  socklen_t size = sizeof sa;
  if (getsockname(g_socket, reinterpret_cast<sockaddr*>(&sa), &size) != 0) return fail(errno);
  return ntohs(sa.sin_port);
}

int os_udp_last_error() { return g_last_error; }

int os_udp_send(uint32_t address, uint16_t port, const uint8_t* bytes, int length) {
  if (g_socket < 0) return fail(EBADF);
  // A null pointer passes with length 0, which sends an empty datagram.
  if (length < 0 || (length > 0 && !bytes)) return fail(EINVAL);
  sockaddr_in to = endpoint(address, port);
  ssize_t sent = sendto(g_socket, bytes, size_t(length), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return sent < 0 ? fail(errno) : int(sent);
}

int os_udp_recv(uint32_t* address, uint16_t* port, uint8_t* buffer, int capacity) {
  if (g_socket < 0) return fail(EBADF);
  if (capacity < 1 || !buffer) return fail(EINVAL);
  sockaddr_in from{};
  socklen_t size = sizeof from;
  // MSG_TRUNC makes the call answer a datagram's whole length, so one longer
  // than the buffer is told apart from one that fills it exactly.
  ssize_t got = recvfrom(g_socket, buffer, size_t(capacity), MSG_TRUNC,
                         reinterpret_cast<sockaddr*>(&from), &size);
  if (got < 0) {
    int error = errno;
    // With no datagram to hand out, these leave *address and *port untouched.
    if (error == EAGAIN || error == EWOULDBLOCK || error == ECONNREFUSED || error == EINTR) return 0;
    return fail(error);
  }
  // A 1500-byte datagram with capacity 1024 gives got = 1500 and is dropped here, though buffer
  // already holds its first 1024 bytes.
  if (got > capacity) return 0;
  if (address) *address = ntohl(from.sin_addr.s_addr);
  if (port) *port = ntohs(from.sin_port);
  return int(got);
}

// ---- clock and names ----------------------------------------------------------

uint64_t os_udp_now_ms() {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  // Whole milliseconds, rounded down: 12 s and 345678901 ns give 12000 + 345 = 12345.
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

int os_udp_resolve(const char* host, uint32_t* address) {
  if (!host || !*host || !address) return fail(EINVAL);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // getaddrinfo reports through its own codes rather than errno, so ENOENT stands for every lookup
  // failure.
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return fail(ENOENT);
  // The AF_INET hint is what makes this cast valid. The address is copied out before the list is
  // freed.
  const auto* sa = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  *address = ntohl(sa->sin_addr.s_addr);
  freeaddrinfo(found);
  return 0;
}
