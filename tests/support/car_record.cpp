/*
 * Builds a car record as big-endian bytes, zeroed at first except for its own size, for a test to
 * fill field by field and plant in guest memory. The writers and word() check their span through
 * fits(), so a bad offset fails the test and touches nothing outside the array.
 */
#include "tests/support/car_record.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "tests/support/guest_fixture.h"

namespace kt_test {

car_record::car_record() {
  std::memset(bytes_, 0, sizeof bytes_);
  u32(k_size_offset, k_bytes);
}

bool car_record::fits(uint32_t offset, uint32_t n) const {
  // Compares n with the room left rather than summing offset + n, which could wrap past 32 bits
  // and pass as a small number.
  if (offset <= k_bytes && n <= k_bytes - offset) return true;
  ADD_FAILURE() << "car record field +0x" << std::hex << offset << " of " << n
                << " bytes lies outside the record";
  return false;
}

car_record& car_record::u8(uint32_t offset, uint8_t value) {
  if (fits(offset, 1)) bytes_[offset] = value;
  return *this;
}

car_record& car_record::u16(uint32_t offset, uint16_t value) {
  if (fits(offset, 2)) {
    bytes_[offset] = uint8_t(value >> 8);
    bytes_[offset + 1] = uint8_t(value);
  }
  return *this;
}

car_record& car_record::u32(uint32_t offset, uint32_t value) {
  if (fits(offset, 4)) {
    for (int i = 0; i < 4; i++) bytes_[offset + i] = uint8_t(value >> (24 - 8 * i));
  }
  return *this;
}

car_record& car_record::f32(uint32_t offset, float value) {
  return u32(offset, std::bit_cast<uint32_t>(value));
}

uint32_t car_record::word(uint32_t offset) const {
  if (!fits(offset, 4)) return 0;
  return uint32_t(bytes_[offset]) << 24 | uint32_t(bytes_[offset + 1]) << 16 |
         uint32_t(bytes_[offset + 2]) << 8 | bytes_[offset + 3];
}

void car_record::plant(uint32_t address) const { plant_bytes(address, bytes_, k_bytes); }

}  // namespace kt_test
