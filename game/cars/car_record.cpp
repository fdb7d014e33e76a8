// The car record's shared helpers.
#include "game/cars/car_record.h"

#include "runtime/ppc/routine.h"

namespace {

uint32_t word_change(uint32_t address, uint32_t clear, uint32_t set) {
  // Clearing comes before setting, so a bit in both masks ends up set: 0x6 with clear 0x4 and set
  // 0x5 gives 0x7.
  uint32_t word = (kt_r32(address) & ~clear) | set;
  kt_w32(address, word);
  return word;
}

}  // namespace

uint32_t car_flags_change(uint32_t car, uint32_t clear, uint32_t set) {
  return word_change(car + k_car_flags, clear, set);
}

uint32_t car_contact_change(uint32_t car, uint32_t clear, uint32_t set) {
  return word_change(car + k_car_contact, clear, set);
}

uint32_t car_spec_row(uint32_t car_number) {
  // Larger numbers wrap instead of reading past the offsets: car 9 uses slot 1.
  uint32_t slot = car_number & k_car_spec_row_offset_mask;
  return k_car_spec_rows + kt_r8(k_car_spec_row_offsets + slot);
}

uint32_t car_spec_row_chosen() { return car_spec_row(kt_r8(k_chosen_car)); }

// The table has no rows, so this expands to nothing.
CARS_RECORD_ROUTINES(KT_ROUTINE_FORMS)
