/*
 * Builds car records as big-endian bytes and sets a chain of them on the planted course. The
 * setters check their range before they write, and the wider ones go through u32 or u16, so the
 * byte order is settled there. The chain reads the course back from guest memory, which is why the
 * course must be planted first, and then points the game's car words at the result.
 */
#include "tests/support/game/car_record.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "game/race/race_map.h"
#include "game/system/system_map.h"
#include "tests/support/game/course_builder.h"
#include "tests/support/runtime/guest_fixture.h"

namespace kt_test {

car_record::car_record() {
  std::memset(bytes_, 0, sizeof bytes_);
  u32(k_size_offset, k_bytes);
}

bool car_record::fits(uint32_t offset, uint32_t n) const {
  // Written as a subtraction because offset + n could wrap: 0xFFFFFFFF + 4 is 3, which would pass.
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
    // Shifts of 24, 16, 8 and 0 put the high byte first: 768 is stored as 00 00 03 00.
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

namespace {

constexpr uint32_t k_path_row_bytes = 28;
// The row's heading is in units four times the car's: 0x1000 here becomes a yaw of 0x4000.
constexpr uint32_t k_path_row_heading4 = 18;

}  // namespace

std::vector<uint32_t> plant_car_chain(uint32_t n, const car_record& base, uint32_t start,
                                      uint32_t spacing, uint32_t first) {
  std::vector<uint32_t> cars;
  // At least one car keeps cars[0] valid and n - 1 from wrapping below zero.
  if (n == 0) n = 1;
  const int32_t length = int32_t(peek32(course_map::k_course_length));
  const uint32_t rows = peek32(course_map::k_centre_rows_word);
  if (length <= 0 || rows == 0) {
    ADD_FAILURE() << "a car chain needs a planted course with a centre path";
    return cars;
  }
  for (uint32_t i = 0; i < n; i++) {
    // On a course of 100 nodes, start 98 and spacing 3 put the cars at nodes 98, 1 and 4.
    const uint32_t node = (start + i * spacing) % uint32_t(length);
    const uint32_t row = rows + k_path_row_bytes * node;
    // The placement fields and the size word are set after the copy, so they override whatever
    // base holds there.
    car_record car = base;
    car.u8(k_car_grid_slot, uint8_t(i))
        .u32(car_record::k_size_offset, car_record::k_bytes)
        .u32(k_car_lane_table, rows)
        .u16(k_car_node_row, uint16_t(k_path_row_bytes * node))
        .u16(k_car_path_node, uint16_t(node))
        .u32(k_car_x, peek32(row))
        .u32(k_car_x + 4, peek32(row + 4))
        .u32(k_car_x + 8, peek32(row + 8))
        .u16(k_car_yaw, uint16_t(peek16(row + k_path_row_heading4) * 4));
    const uint32_t address = first + i * car_record::k_bytes;
    car.plant(address);
    cars.push_back(address);
  }
  plant32(k_player_car, cars[0]);
  // A lone car writes 0 here, so no rival from an earlier chain remains.
  plant32(k_other_cars, n > 1 ? cars[1] : 0);
  plant32(k_race_cars, n);
  plant32(k_rival_count, n - 1);
  return cars;
}

}  // namespace kt_test
