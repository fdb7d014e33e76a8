// The car record's shared helpers: the read-modify-write of its bit words
// (several modules own bits of the flags word and of the contact word, and
// each changes only its own), single-precision fields, and the lookup of a
// car's model row (car_spec) in the program image.
//
// The record's layout and the model row's are in car_map.h.
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"

// A single-precision field of a record at a guest address (a car record or
// its model row).
inline float car_f32(uint32_t record, uint32_t field) {
  return kt_bits_float(kt_r32(record + field));
}
inline void car_set_f32(uint32_t record, uint32_t field, float value) {
  kt_w32(record + field, kt_float_bits(value));
}

// The flags word (+0) with the bits of clear cleared and those of set set,
// every other bit as the word held it; returns the new word.
uint32_t car_flags_change(uint32_t car, uint32_t clear, uint32_t set);
inline uint32_t car_flags_set(uint32_t car, uint32_t bits) {
  return car_flags_change(car, 0, bits);
}
inline uint32_t car_flags_clear(uint32_t car, uint32_t bits) {
  return car_flags_change(car, bits, 0);
}
// Likewise for the wheel contact and damage word (+76).
uint32_t car_contact_change(uint32_t car, uint32_t clear, uint32_t set);

// The guest address of the model row of car number `car_number`: the row
// table's start plus the offset byte that the low three bits of the number
// pick.
[[nodiscard]] uint32_t car_spec_row(uint32_t car_number);
// The row of the car chosen for the race (the chosen-car byte).
[[nodiscard]] uint32_t car_spec_row_chosen();
// The row a car record points to (+656).
[[nodiscard]] inline uint32_t car_spec(uint32_t car) { return kt_r32(car + k_car_spec); }
