// The program image's hexadecimal digits and digit counts, as the game's
// printf reads them, planted for tests that print in hexadecimal.
#pragma once
#include <cstdint>

#include "game/system/system_map.h"
#include "tests/support/runtime/guest_fixture.h"

namespace kt_test {

inline void plant_hex_tables() {
  plant_bytes(k_hex_digits, "0123456789ABCDEF", 16);
  // A value with n leading zero bits has (32 - n + 3) / 4 digits; 0 has one.
  for (uint32_t n = 0; n < 32; n++) plant8(k_hex_digit_counts + n, uint8_t((32 - n + 3) / 4));
  plant8(k_hex_digit_counts + 32, 1);
}

}  // namespace kt_test
