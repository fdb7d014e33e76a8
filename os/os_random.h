// Unpredictable bytes from the kernel's random source, for values another
// machine must not guess (session ids, request nonces).
#pragma once
#include <cstddef>
#include <cstdint>

// Fills n bytes from getrandom, waiting only while the kernel's pool is not
// yet initialised at boot. Returns 0, or -1 (null buffer with n above 0, or
// the source failed; the buffer is then zeroed).
[[nodiscard]] int os_random_fill(uint8_t* buffer, size_t n);
