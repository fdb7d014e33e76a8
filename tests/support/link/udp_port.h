// A UDP port on 127.0.0.1 that nothing listens on: the kernel's pick for a
// socket closed again at once, for tests that send to a closed port or
// bind ports of their own side by side with other runs.
#pragma once
#include <cstdint>

namespace kt_test {

uint16_t loopback_free_port();

}  // namespace kt_test
