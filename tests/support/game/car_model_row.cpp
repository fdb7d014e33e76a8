/*
 * Holds a car model row as 32-bit words, floats by their bit patterns, and writes it to guest
 * memory. The setters and word share one check of the offset, and plant writes the offset byte and
 * then the fields, one word every field step.
 */
#include "tests/support/game/car_model_row.h"

#include <gtest/gtest.h>

#include <bit>

#include "tests/support/runtime/guest_fixture.h"

namespace kt_test {

namespace {

constexpr uint32_t k_box_extent_count = 5;

}  // namespace

car_spec::car_spec() {
  for (uint32_t& w : words_) w = std::bit_cast<uint32_t>(1.0f);
  // The extents are integers, so these words must replace the float pattern just filled in.
  for (uint32_t i = 0; i < k_box_extent_count; i++) u32(k_spec_box_extents + 16 * i, 1);
}

bool car_spec::fits(uint32_t offset) const {
  if (offset % k_spec_field_step == 0 && offset / k_spec_field_step < k_fields) return true;
  ADD_FAILURE() << "car model field +" << offset << " is no field of the row";
  return false;
}

car_spec& car_spec::f32(uint32_t offset, float value) {
  return u32(offset, std::bit_cast<uint32_t>(value));
}

car_spec& car_spec::u32(uint32_t offset, uint32_t value) {
  if (fits(offset)) words_[offset / k_spec_field_step] = value;
  return *this;
}

uint32_t car_spec::word(uint32_t offset) const {
  return fits(offset) ? words_[offset / k_spec_field_step] : 0;
}

uint32_t car_spec::plant(uint32_t car_number) const {
  // Car 6 gives 6 AND 3 = 2, so its row starts 8 bytes in. Cars 2 and 6 therefore share a row, and
  // the later plant overwrites the earlier.
  return plant(car_number, uint8_t(4 * (car_number & 3)));
}

uint32_t car_spec::plant(uint32_t car_number, uint8_t row_offset) const {
  plant8(k_car_spec_row_offsets + (car_number & k_car_spec_row_offset_mask), row_offset);
  uint32_t row = k_car_spec_rows + row_offset;
  for (uint32_t i = 0; i < k_fields; i++) plant32(row + k_spec_field_step * i, words_[i]);
  return row;
}

void plant_pedal_curve(float value) {
  plant_pedal_curve([value](uint32_t) { return value; });
}

void plant_pedal_curve(const std::function<float(uint32_t)>& rule) {
  for (uint32_t i = 0; i < k_pedal_curve_entries; i++) {
    plant32(k_pedal_curve + 4 * i, std::bit_cast<uint32_t>(rule(i)));
  }
}

}  // namespace kt_test
