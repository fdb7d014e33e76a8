// A synthetic car model row (car_spec) for tests: every field of the row a
// unit value (1.0, the box extents 1) unless a test sets it, planted in
// guest memory where the game looks a car's row up: the row offset byte of
// the car number in the offset table, the row's fields at the table's start
// plus that offset. Rows start 4 x (car number AND 3) bytes in by default,
// so that the rows of cars 0 to 3 interleave without sharing a word.
//
// The pedal curve, which the controls, the engine and the tyres read by
// pedal value, is planted here too: flat (one value throughout) or from a
// rule.
#pragma once
#include <cstdint>
#include <functional>

#include "game/cars/car_map.h"

namespace kt_test {

class car_spec {
 public:
  static constexpr uint32_t k_fields = k_spec_row_bytes / k_spec_field_step + 1;

  // Every float field 1.0, every box extent 1.
  car_spec();

  // Sets the field at the offset, a multiple of 16 inside the row; any
  // other offset fails the test and changes nothing.
  car_spec& f32(uint32_t offset, float value);
  car_spec& u32(uint32_t offset, uint32_t value);
  // Gear n's ratio (n from 1).
  car_spec& gear(uint32_t n, float ratio) { return f32(k_spec_gear_ratios + 16 * (n - 1), ratio); }

  uint32_t word(uint32_t offset) const;

  // Plants the row for the car number at the default offset, or at the
  // byte offset given, and sets the offset table's byte; returns the row's
  // guest address.
  uint32_t plant(uint32_t car_number) const;
  uint32_t plant(uint32_t car_number, uint8_t row_offset) const;

 private:
  bool fits(uint32_t offset) const;
  uint32_t words_[k_fields];
};

// The pedal curve: every entry the value, or entry i the rule's value at i.
void plant_pedal_curve(float value);
void plant_pedal_curve(const std::function<float(uint32_t)>& rule);

}  // namespace kt_test
