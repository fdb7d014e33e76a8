// A free TCP port on every local address, chosen by the kernel.
#include "tests/support/link/tcp_port.h"

#include "os/os_tcp.h"

namespace kt_test {

uint16_t free_tcp_port() {
  int s = os_tcp_listen(0, 1);
  if (s < 0) return 0;
  int port = os_tcp_local_port(s);
  os_tcp_close(s);
  return port > 0 ? uint16_t(port) : 0;
}

}  // namespace kt_test
