// TCP connections over BSD sockets: listening on both families, connecting
// by name, and non-blocking sends and receives with waits of their own.
#include "os/os_tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Kept per thread, so one thread's failure cannot hide another's. Success does not reset it, so it
// tells something only right after a call that returned -1.
thread_local int g_last_error = 0;

int fail(int error) {
  g_last_error = error;
  return -1;
}

// Closes s and fails with the errno of the step that went wrong.
int close_and_fail(int s) {
  // Saved first, because close may overwrite errno.
  int error = errno;
  ::close(s);
  return fail(error);
}

// One poll of a socket for events: 1 ready, 0 time out, -1 error.
int wait_for(int handle, short events, int timeout_ms) {
  pollfd p{handle, events, 0};
  for (;;) {
    // To poll a negative timeout means waiting without end; here it becomes 0, a single look. A
    // signal starts the wait over with the full timeout, so 500 ms interrupted after 400 can last
    // 900.
    int n = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    // poll also reports errors and hang-ups that were not asked for, so ready means the next call
    // will not wait, not that it will succeed.
    if (n > 0) return 1;
    if (n == 0) return 0;
    if (errno != EINTR) return fail(errno);
  }
}

// A socket of the family bound to the wildcard address on port, listening.
int listen_on(int family, uint16_t port, int backlog) {
  int s = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return fail(errno);
  int on = 1, off = 0;
  // Lets a restarted listener bind its port while old connections on it are still in TIME_WAIT.
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return close_and_fail(s);
  int bound;
  if (family == AF_INET6) {
    // One socket for both families: IPv4 peers arrive as mapped addresses.
    if (setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) return close_and_fail(s);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_any;
    sa.sin6_port = htons(port);
    bound = bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } else {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(port);
    bound = bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  }
  if (bound != 0 || listen(s, backlog) != 0) return close_and_fail(s);
  return s;
}

// One non-blocking connect to an address, waited for at most timeout_ms.
int connect_to(const addrinfo* a, int timeout_ms) {
  int s = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
  if (s < 0) return fail(errno);
  if (::connect(s, a->ai_addr, a->ai_addrlen) == 0) return s;
  if (errno != EINPROGRESS) return close_and_fail(s);
  int ready = wait_for(s, POLLOUT, timeout_ms);
  if (ready <= 0) {
    ::close(s);
    // After a failed wait, wait_for has already recorded the cause, and the close in between
    // changes errno but not g_last_error.
    return fail(ready == 0 ? ETIMEDOUT : g_last_error);
  }
  // Writable only means that the attempt has ended; SO_ERROR tells whether it connected or, say,
  // was refused.
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return close_and_fail(s);
  if (error != 0) {
    ::close(s);
    return fail(error);
  }
  return s;
}

}  // namespace

// ---- listening and connecting ---------------------------------------------------

int os_tcp_listen(uint16_t port, int backlog) {
  // Any failure on IPv6, a port in use included, leads to the IPv4 attempt, whose error is then
  // the one recorded.
  int s = listen_on(AF_INET6, port, backlog);
  return s >= 0 ? s : listen_on(AF_INET, port, backlog);
}

int os_tcp_accept(int listener) {
  for (;;) {
    // On Linux an accepted socket does not inherit the listener's non-blocking flag, so it is
    // asked for here.
    int s = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s >= 0) return s;
    if (errno != EINTR) return fail(errno == EWOULDBLOCK ? EAGAIN : errno);
  }
}

int os_tcp_connect(const char* host, uint16_t port, int timeout_ms) {
  if (!host || !*host) return fail(EINVAL);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  char service[8];
  std::snprintf(service, sizeof service, "%u", unsigned(port));
  addrinfo* found = nullptr;
  // getaddrinfo has error codes of its own, so each lookup failure is recorded as ENOENT. The
  // lookup itself is not bounded by timeout_ms.
  if (getaddrinfo(host, service, &hints, &found) != 0 || !found) return fail(ENOENT);
  int s = -1;
  // Each address gets the full timeout: three silent ones at 2000 ms take about 6000. If none
  // connects, the last one's error remains.
  for (const addrinfo* a = found; a && s < 0; a = a->ai_next) s = connect_to(a, timeout_ms);
  freeaddrinfo(found);
  return s;
}

void os_tcp_close(int handle) {
  if (handle >= 0) ::close(handle);
}

int os_tcp_nodelay(int handle) {
  int on = 1;
  return setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 ? 0 : fail(errno);
}

int os_tcp_nodelay_on(int handle) {
  int on = 0;
  socklen_t size = sizeof on;
  if (getsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, &size) != 0) return fail(errno);
  return on ? 1 : 0;
}

// ---- moving bytes -------------------------------------------------------------------

int os_tcp_wait_readable(int handle, int timeout_ms) {
  if (handle < 0) return fail(EBADF);
  return wait_for(handle, POLLIN, timeout_ms);
}

// The timeout covers each wait for buffer space, not the whole call, so a slow peer that keeps
// reading can hold it longer. After a failure part of the bytes may have gone out, and how many is
// not reported.
int os_tcp_send_all(int handle, const uint8_t* bytes, int length, int timeout_ms) {
  if (handle < 0) return fail(EBADF);
  if (length < 0 || (length > 0 && !bytes)) return fail(EINVAL);
  int sent = 0;
  while (sent < length) {
    // Without MSG_NOSIGNAL a send to a closed connection would raise SIGPIPE, which by default
    // ends the process.
    ssize_t n = ::send(handle, bytes + sent, size_t(length - sent), MSG_NOSIGNAL);
    if (n > 0) {
      sent += int(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fail(errno);
    // The buffer is full: a peer that takes nothing for the whole wait is
    // as good as gone.
    int ready = wait_for(handle, POLLOUT, timeout_ms);
    if (ready == 0) return fail(ETIMEDOUT);
    if (ready < 0) return -1;
  }
  return 0;
}

// Unlike recv itself, 0 means nothing has arrived yet; the peer's end is -1 with a last error of
// 0.
int os_tcp_recv(int handle, uint8_t* buffer, int capacity) {
  if (handle < 0) return fail(EBADF);
  // A capacity of 0 would make recv return 0, which would read as the peer's end.
  if (capacity < 1 || !buffer) return fail(EINVAL);
  for (;;) {
    ssize_t n = ::recv(handle, buffer, size_t(capacity), MSG_DONTWAIT);
    if (n > 0) return int(n);
    if (n == 0) return fail(0);  // the peer's end
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return fail(errno);
  }
}

// ---- about sockets ------------------------------------------------------------------

int os_tcp_local_port(int handle) {
  sockaddr_storage sa{};
  socklen_t size = sizeof sa;
  if (getsockname(handle, reinterpret_cast<sockaddr*>(&sa), &size) != 0) return fail(errno);
  if (sa.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&sa)->sin6_port);
  if (sa.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&sa)->sin_port);
  return fail(EAFNOSUPPORT);
}

int os_tcp_last_error() { return g_last_error; }

int os_tcp_ipv6_loopback() {
  int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = in6addr_loopback;
  // The port is left 0, so the kernel picks a free one and a busy port cannot make the loopback
  // look absent.
  int ok = bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
  ::close(s);
  return ok;
}
