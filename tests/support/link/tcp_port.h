// A TCP port nothing listens on, for a test that has the program listen on
// it: the kernel's pick for a listening socket on every local address (both
// families where the machine has IPv6), closed again at once.
#pragma once
#include <cstdint>

namespace kt_test {

uint16_t free_tcp_port();

}  // namespace kt_test
