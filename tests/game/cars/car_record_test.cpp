// The car record: the layout other modules rely on, the bit-word writers
// that leave other modules' bits alone, and the lookup of a car's model row
// through the program image's offset table.
#include "game/cars/car_record.h"

#include <cstdint>

#include "game/cars/car_map.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/car_model_row.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::peek32;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_car = 0x200000;

// The fields that are stored or read as one block.
static_assert(k_car_record_bytes == 768);
// Cars are placed one record size apart, so a word that ran past the record's end would fall into
// the next car.
static_assert(k_car_brake_peak + 4 <= k_car_record_bytes);
static_assert(k_car_world_points + k_car_world_points_bytes == k_car_gear,
              "the four world points end where the gear begins");
static_assert(k_car_rotation + k_car_rotation_bytes == k_car_stored_height);
static_assert(k_car_front_slip % 4 == 0, "the slip angles clear as one aligned word");
static_assert(k_car_spec == 656 && k_car_brake == 188 && k_car_steering == 192 &&
              k_car_accelerator == 228 && k_car_pace == 52 && k_car_steer_angle == 140);
// The test builder plants a whole record, so its size has to follow the real one.
static_assert(kt_test::car_record::k_bytes == k_car_record_bytes);

class CarsRecord : public kt_test::GuestTest {};

TEST_F(CarsRecord, FlagWritersChangeOnlyTheirOwnBits) {
  struct flag_case {
    uint32_t before;
    uint32_t clear;
    uint32_t set;
    uint32_t after;
  };
  // The last row names one bit in both masks and expects it to stay set: the clear is applied
  // first, then the set.
  const flag_case cases[] = {
      {0x5A5A5A5A, 0, k_car_flag_in_pit, 0x5A5B5A5A},
      {0xA5A5A5A5, k_car_flag_active, 0, 0xA5A5A5A4},
      {0xFFFFFFFF, k_car_flag_knocked | k_car_flag_knocked_hard, 0, 0xE7FFFFFF},
      {0x00000000, k_car_flag_box_placed, k_car_flag_collision_pass, 0x20000000},
      {0x00100800, k_car_flag_box_placed, k_car_flag_box_placed, 0x00100800},
  };
  for (const flag_case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.before);
    // The contact word starts as the complement of the flags, so a write that reaches the wrong
    // word cannot leave a matching value by chance.
    kt_test::car_record().u32(k_car_flags, c.before).u32(k_car_contact, ~c.before).plant(k_car);
    EXPECT_EQ(car_flags_change(k_car, c.clear, c.set), c.after);
    EXPECT_EQ(peek32(k_car + k_car_flags), c.after);
    EXPECT_EQ(peek32(k_car + k_car_contact), ~c.before) << "the contact word is not touched";
    EXPECT_EQ(car_contact_change(k_car, c.clear, c.set), (~c.before & ~c.clear) | c.set);
    EXPECT_EQ(peek32(k_car + k_car_flags), c.after);
  }
  // Each call works on the word the one before stored: 0x200 gains 0x800 to give 0xA00, then loses
  // 0x200 and leaves 0x800.
  kt_test::car_record().u32(k_car_flags, 0x00000200).plant(k_car);
  EXPECT_EQ(car_flags_set(k_car, k_car_flag_rotation_valid), 0x00000A00u);
  EXPECT_EQ(car_flags_clear(k_car, k_car_flag_race_reset), 0x00000800u);
  EXPECT_EQ(peek32(k_car + kt_test::car_record::k_size_offset), 768u);
}

TEST_F(CarsRecord, AModelRowIsFoundThroughTheOffsetByteOfTheCarsLowBits) {
  // The uneven steps rule out a computed row address, and 255 shows that the byte is added
  // unsigned; read as signed it would step back by one.
  const uint8_t offsets[8] = {0, 4, 8, 12, 16, 40, 200, 255};
  for (uint32_t i = 0; i < 8; i++) plant8(k_car_spec_row_offsets + i, offsets[i]);
  // Numbers above 7 wrap onto the eight entries: 8 uses entry 0, 13 uses entry 5 (offset 40) and
  // 0xFF uses entry 7 (offset 255).
  const uint32_t numbers[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 13, 0xFF};
  for (uint32_t n : numbers) {
    SCOPED_TRACE(n);
    EXPECT_EQ(car_spec_row(n), k_car_spec_rows + offsets[n & 7]);
  }
  // 14 AND 7 is 6, and entry 6 holds 200.
  plant8(k_chosen_car, 14);
  EXPECT_EQ(car_spec_row_chosen(), k_car_spec_rows + 200);
  kt_test::car_record().u32(k_car_spec, 0x63600).plant(k_car);
  EXPECT_EQ(car_spec(k_car), 0x63600u);
}

// These rows start only 4 bytes apart, so a field of cars 0 to 3 fills four neighbouring words.
TEST_F(CarsRecord, PlantedRowsOfCarsZeroToThreeInterleaveWithoutSharingAWord) {
  for (uint32_t n = 0; n < 4; n++) {
    kt_test::car_spec()
        .f32(k_spec_mass, 1000.0f + float(n))
        .f32(k_spec_rear_corner_limit, 2.0f * float(n))
        .plant(n);
  }
  // Reading starts once the four rows are planted, so a later row that overwrote an earlier one
  // would show here.
  for (uint32_t n = 0; n < 4; n++) {
    SCOPED_TRACE(n);
    uint32_t row = car_spec_row(n);
    EXPECT_EQ(row, k_car_spec_rows + 4 * n);
    EXPECT_EQ(car_f32(row, k_spec_mass), 1000.0f + float(n));
    EXPECT_EQ(car_f32(row, k_spec_rear_corner_limit), 2.0f * float(n));
    EXPECT_EQ(car_f32(row, k_spec_front_brake_share), 1.0f);
    EXPECT_EQ(peek32(row + k_spec_box_extents), 1u);
  }
}

}  // namespace
