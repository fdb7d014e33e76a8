// A free UDP port on 127.0.0.1, chosen by the kernel.
#include "tests/support/link/udp_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kt_test {

uint16_t loopback_free_port() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof sa;
  uint16_t port = 0;
  // The zeroed sa asks for port 0, which lets the kernel choose; getsockname then overwrites sa
  // with the port it bound. If either call fails, port stays 0 and the socket is still closed.
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &size) == 0)
    port = ntohs(sa.sin_port);
  close(fd);
  return port;
}

}  // namespace kt_test
