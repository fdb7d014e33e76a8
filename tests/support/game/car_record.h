// A synthetic car record for tests: 768 bytes laid out as the game's car
// record (the offsets of game/cars/car_map.h), filled field by field with
// chosen values (big-endian, as the guest holds them) and planted at a
// guest address. A test makes it the player car by planting its address in
// the player car's word.
#pragma once
#include <cstdint>
#include <vector>

#include "game/cars/car_map.h"

namespace kt_test {

class car_record {
 public:
  static constexpr uint32_t k_bytes = k_car_record_bytes;
  static constexpr uint32_t k_size_offset = k_car_stride;  // u32: the step to the next record

  // A record of zeros whose size word holds 768.
  car_record();

  // Set the field at the offset; an offset whose bytes do not all lie in
  // the record fails the test and changes nothing.
  car_record& u8(uint32_t offset, uint8_t value);
  car_record& u16(uint32_t offset, uint16_t value);
  car_record& u32(uint32_t offset, uint32_t value);
  car_record& f32(uint32_t offset, float value);
  // Signed fields, stored as the guest's two's complement.
  car_record& s16(uint32_t offset, int16_t value) { return u16(offset, uint16_t(value)); }
  car_record& s32(uint32_t offset, int32_t value) { return u32(offset, uint32_t(value)); }

  uint32_t word(uint32_t offset) const;
  const uint8_t* bytes() const { return bytes_; }

  // Writes the record to guest RAM at the address.
  void plant(uint32_t address) const;

 private:
  bool fits(uint32_t offset, uint32_t n) const;
  uint8_t bytes_[k_bytes];
};

// The cars of a race: n records (at least 1) from first on, each chained to
// the next by its size word (768), the first the player car (its address in
// 0x1045A0, the second's in the rival slot 0x1045A4, n in the car count
// 0x104018 and n - 1 in the rival count 0x10401C), every one on the planted
// course's centre path: car i in grid slot i at node (start + i x spacing)
// mod the course length, its lane table (+256) the centre rows, its row
// offset (+254) 28 x node, its position that row's point and its heading
// the row's. Each car starts as `base` (its active flag and the rest as the
// test sets them). Plant the course (course_builder::ring) first. Answers
// the cars' addresses in chain order.
constexpr uint32_t k_chain_first = 0x200000;
std::vector<uint32_t> plant_car_chain(uint32_t n, const car_record& base = car_record(),
                                      uint32_t start = 0, uint32_t spacing = 1,
                                      uint32_t first = k_chain_first);

}  // namespace kt_test
