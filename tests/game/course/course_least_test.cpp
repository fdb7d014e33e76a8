// The course objects' car services: the player car's matrix slots, the
// wheel copy, the sight tests, the scene flash and the opposite turn's
// charge.
#include "game/course/course_services.h"

#include <array>
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/course/course_map.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::car_record;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_player = 0x200000;

uint32_t bits(float v) { return kt_float_bits(v); }
float f32_at(uint32_t address) { return kt_bits_float(peek32(address)); }

class CourseLeast : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::program_window().install();
    kt_test::freeze_registry();
    plant32(k_player_car, k_player);
  }
};

// ---- the player car's matrix slots ---------------------------------------------------

struct mat12 {
  std::array<float, 12> v;
};
mat12 slot(uint32_t address) {
  mat12 m{};
  for (int k = 0; k < 12; k++) m.v[k] = f32_at(address + 4 * k);
  return m;
}
void expect_slot(uint32_t address, const std::array<float, 12>& want) {
  const mat12 m = slot(address);
  for (int k = 0; k < 12; k++) EXPECT_EQ(m.v[k], want[k]) << std::hex << address << " value " << k;
}

class PlayerCarMatrices : public CourseLeast {
 protected:
  void SetUp() override {
    CourseLeast::SetUp();
    plant32(k_camera_task_slot, 0x220000);
    plant8(0x220000 + k_camera_seat_slide, 2);
    plant32(k_seat_slide_unit_k, bits(0.25f));
    plant32(k_car_lift_k, bits(0.75f));
    plant8(k_byte_1042C0, 1);  // a view without the chassis roll
    // The view frame slot: no turn, at (4, 5, 6).
    const float view[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 5, 6};
    for (int k = 0; k < 12; k++) plant32(k_view_frame_slot + 4 * k, bits(view[k]));
    // The road frame slot: no turn, at (0, 1, 0); the shadow's lift and
    // flattening.
    const float road[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0};
    for (int k = 0; k < 12; k++) plant32(k_road_frame_slot + 4 * k, bits(road[k]));
    plant32(k_shadow_lift_k, bits(0.5f));
    plant32(k_shadow_y_scale_k, bits(0.5f));
    // A quarter turn about y as the car's rotation, already valid.
    const float turn[9] = {0, 0, -1, 0, 1, 0, 1, 0, 0};
    car_record rec;
    rec.u32(k_car_flags, k_car_flag_rotation_valid)
        .f32(k_car_x, 1).f32(k_car_y, 2).f32(k_car_z, 3).f32(k_car_stored_height, 10)
        .f32(k_car_shell_height, 0.5f).u32(k_car_unlifted_word, 0);
    for (int k = 0; k < 9; k++) rec.f32(k_car_rotation + 4 * k, turn[k]);
    car = rec;
    car.plant(k_player);
  }
  car_record car;
};

TEST_F(PlayerCarMatrices, SlotsAreBuiltFromTheCarAndEachOther) {
  for (int k = 0; k < 12; k++) kt_ctx.f[k_mtx_first_reg + k] = 0.125 * (k + 1);
  player_car_matrices();
  for (int k = 0; k < 12; k++) EXPECT_EQ(kt_ctx.f[k_mtx_first_reg + k], 0.125 * (k + 1)) << k;

  expect_slot(k_slot_body_tilt, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0.5f, 0});
  expect_slot(k_slot_seat, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0.5f});
  expect_slot(k_slot_car_turn, {0, 0, -1, 0, 1, 0, 1, 0, 0, 0, 0, 0});
  // The frame, its stored y raised by the shell height afterwards.
  expect_slot(k_slot_car_frame, {0, 0, -1, 0, 1, 0, 1, 0, 0, 1, 2.5f, 3});
  // The frame before the raise followed by the tilt, then the seat.
  expect_slot(k_slot_car_tilted, {0, 0, -1, 0, 1, 0, 1, 0, 0, 1, 2.5f, 3});
  expect_slot(k_slot_seat_view, {0, 0, -1, 0, 1, 0, 1, 0, 0, 1.5f, 2.5f, 3});
  // The position followed by the view frame, and that lifted along Y.
  expect_slot(k_slot_car_at, {1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 7, 9});
  expect_slot(k_slot_car_lifted, {1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 7.75f, 9});
  // The shadow: the position lifted, the road frame, Y flattened, then the
  // tilt's shell height (halved) and the seat slide.
  expect_slot(k_slot_shadow, {1, 0, 0, 0, 0.5f, 0, 0, 0, 1, 1, 3.75f, 3.5f});
}

TEST_F(PlayerCarMatrices, StoredHeightAndUnliftedWord) {
  car.u32(k_car_flags, k_car_flag_rotation_valid | k_car_flag_stored_height)
      .u32(k_car_unlifted_word, k_car_unlifted_value)
      .plant(k_player);
  player_car_matrices();
  EXPECT_EQ(f32_at(k_slot_car_frame + 40), 10.5f);
  EXPECT_EQ(f32_at(k_slot_car_tilted + 40), 10.5f);
  // The view frame at the car keeps the position's own height.
  EXPECT_EQ(f32_at(k_slot_car_at + 40), 7.0f);
  EXPECT_EQ(f32_at(k_slot_car_lifted + 40), 7.0f);
  EXPECT_EQ(f32_at(k_slot_seat_view + 40), 10.5f);
  EXPECT_EQ(f32_at(k_slot_shadow + 40), 3.75f);
}

// The chassis roll turns the frame in views 0 and 4 to 11 only.
TEST_F(PlayerCarMatrices, ChassisRollInItsViews) {
  plant16(k_chassis_roll, 0x1000);
  const struct {
    uint8_t view;
    bool rolled;
  } cases[] = {{0, true}, {1, false}, {3, false}, {4, true}, {11, true}, {12, false}};
  for (const auto& c : cases) {
    plant8(k_byte_1042C0, c.view);
    player_car_matrices();
    // Unrolled, the frame's X axis is the rotation's (0, 0, -1).
    const bool unrolled = f32_at(k_slot_car_frame) == 0.0f &&
                          f32_at(k_slot_car_frame + 4) == 0.0f &&
                          f32_at(k_slot_car_frame + 8) == -1.0f;
    EXPECT_EQ(unrolled, !c.rolled) << int(c.view);
  }
}

TEST_F(CourseLeast, WheelCentresComeFromTheModelsRows) {
  constexpr uint32_t k_rows = 0x230000;
  plant8(k_chosen_car, 2);
  plant8(k_model_table + 2, 8);
  plant32(k_model_wheel_rows + 8, k_rows);
  for (uint32_t b = 0; b < 80; b += 4) plant32(k_rows + b, 0xA0000000 + b);
  car_record().u32(k_car_wheel_centres + 48, 0x5EEDu).plant(k_player);
  player_car_set_wheels();
  for (uint32_t w = 0; w < 4; w++) {
    for (uint32_t b = 0; b < 12; b += 4) {
      EXPECT_EQ(peek32(k_player + k_car_wheel_centres + 12 * w + b), 0xA0000000 + 20 * w + b);
    }
  }
  EXPECT_EQ(peek32(k_player + k_car_wheel_centres + 48), 0x5EEDu);
}

// ---- sight and the scene flash -------------------------------------------------------

TEST_F(CourseLeast, SightRowAndSightTest) {
  constexpr uint32_t k_table = 0x240000;
  constexpr uint32_t k_object = 0x241000;
  constexpr uint32_t k_rows = 0x242000;
  plant32(k_sight_table_word, k_table);
  plant32(k_table, 70);  // zones: rows of (70 / 32) x 4 + 4 = 12 bytes
  plant8(k_object + k_object_sight_kind, 3);
  plant32(k_object + k_object_sight_row, k_rows);
  object_sight_row(k_object);
  EXPECT_EQ(peek32(k_object + k_object_sight_row), k_rows + 36);

  const uint32_t row = k_rows + 36;
  car_record().u32(k_car_ground_polygon, 2).plant(k_player);
  const struct {
    uint16_t bit;
    uint32_t word_set;  // the row word holding the bit
  } cases[] = {{0, 0}, {31, 0}, {32, 1}, {37, 1}, {69, 2}};
  for (const auto& c : cases) {
    plant16(k_table + 4 + 2 * 2, c.bit);
    for (uint32_t w = 0; w < 3; w++) plant32(row + 4 * w, ~0u);
    plant32(row + 4 * c.word_set, ~(1u << (c.bit & 31)));
    EXPECT_EQ(cobj_in_sight(k_object), 0u) << c.bit;
    plant32(row + 4 * c.word_set, 1u << (c.bit & 31));
    EXPECT_EQ(cobj_in_sight(k_object), 1u) << c.bit;
    kt_ctx.r[3] = k_object;
    kt_call(k_fn_object_in_sight);
    EXPECT_EQ(kt_ctx.r[3], 1u) << c.bit;
  }
}

TEST_F(CourseLeast, FlashOffInBothSceneSlots) {
  constexpr uint32_t k_slots = 0x250000;
  plant32(k_scene_slot_table_word, k_slots);
  plant32(k_slots + k_scene_slot_size, 0x300);
  for (uint32_t n = 0; n < 3; n++) plant32(k_slots + 0x300 * n + k_scene_flash, 6);
  scene_flash_off();
  EXPECT_EQ(peek32(k_slots + k_scene_flash), 0u);
  EXPECT_EQ(peek32(k_slots + 0x300 + k_scene_flash), 0u);
  EXPECT_EQ(peek32(k_slots + 0x600 + k_scene_flash), 6u);
}

// ---- the opposite turn ---------------------------------------------------------------

TEST_F(CourseLeast, OppositeTurnChargesByTheAnglesTopBits) {
  const struct {
    uint32_t angle;
    uint32_t charge;
  } charges[] = {{0x0000, 30}, {0x3FFF, 30}, {0x4000, 33},
                 {0x8000, 32}, {0xC000, 33}, {0xFFFF, 33}};
  void (*const turns[3])(uint32_t) = {mtx_rotate_x_neg, mtx_rotate_y_neg, mtx_rotate_z_neg};
  for (uint32_t row = 0; row < 3; row++) {
    for (const auto& c : charges) {
      SCOPED_TRACE(testing::Message() << "row " << row << " angle " << c.angle);
      // The charge beyond the plain turn's own.
      for (int k = 0; k < 12; k++) kt_ctx.f[k_mtx_first_reg + k] = (k % 4) + 1;
      const uint64_t plain_before = kt_guest_insns();
      turns[row](c.angle);
      const uint64_t plain = kt_guest_insns() - plain_before;
      const mtx_saved want = mtx_save();
      for (int k = 0; k < 12; k++) kt_ctx.f[k_mtx_first_reg + k] = (k % 4) + 1;
      mtx_rotate_left left{};
      kt_ctx.r[3] = 0x1234;
      kt_ctx.f[1] = 7.0;
      kt_ctx.f[2] = 9.0;
      const uint64_t before = kt_guest_insns();
      mtx_rotate_neg(&left, row, c.angle);
      EXPECT_EQ(kt_guest_insns() - before - plain, c.charge);
      // The native caller's registers are as they were.
      EXPECT_EQ(kt_ctx.r[3], 0x1234u);
      EXPECT_EQ(kt_ctx.f[1], 7.0);
      EXPECT_EQ(kt_ctx.f[2], 9.0);
      const mtx_saved got = mtx_save();
      for (int k = 0; k < 12; k++) EXPECT_EQ(got.values[k], want.values[k]) << k;
      float s;
      float co;
      vorn_sincos(c.angle, &s, &co);
      EXPECT_EQ(left.sine, double(s));
      EXPECT_EQ(left.cosine, double(co));
    }
  }
}

}  // namespace
