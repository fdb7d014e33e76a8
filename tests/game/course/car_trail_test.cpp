// The car trail: a point pair every fourth field and an object by age at
// each, the conditions that keep or reset a car's trail, the three trails
// a field, the check by level and the guest entries' registers.
#include "game/course/car_trail.h"

#include <array>
#include <cstdint>
#include <vector>

#include "game/system/matrix.h"
#include "game/world/world_map.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/flow_test.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/node_log.h"

namespace {

using kt_test::car_record;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_car = 0x200000;
constexpr uint8_t k_index = 5;
constexpr uint32_t k_object_base = 0x700;  // the object at age index n is 0x700 + n

void plant_f32(uint32_t address, float v) { plant32(address, kt_float_bits(v)); }
// Each car owns 48 bytes of point A storage, four slots of 12 bytes. For car 5, slot 2 lies 5 * 48
// + 2 * 12 = 264 bytes in.
uint32_t slot_a(uint32_t i, uint32_t k) { return k_trail_points_a + 48 * i + 12 * k; }

// SetUp leaves the game in a state where the trail is drawn: the wheelspin timer is 1, and the
// racer index is 9 while the car's is 5, so the car counts as another racer's. Each test then
// changes only what it is about.
class CarTrail : public kt_test::FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    // Each table entry gets its own id, so a drawn object tells which age picked it: 0x70C means
    // age index 12.
    for (uint32_t n = 0; n < 32; n++) plant32(k_trail_objects + 4 * n, k_object_base + n);
    plant_f32(k_trail_a_x, 1);
    plant_f32(k_trail_a_z, 2);
    plant_f32(k_trail_b_x, -1);
    plant_f32(k_trail_b_z, 2);
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 12; i++) plant_f32(k_camera_facing_matrix + 4 * i, identity[i]);
    plant8(k_state_running, 20);
    plant8(k_camera_mode, 2);
    plant8(k_racer_index, 9);
    car_record().u8(k_car_grid_slot, k_index).u8(k_car_wheelspin_timer, 1).plant(k_car);
    // The reset is handed only the car's address, so the record with its grid slot has to be
    // planted first.
    car_trail_reset(k_car);
  }
  // One field of the car's trail from its frame at (10, 0, 0).
  void field(uint32_t level = 2) {
    // A trail that finds the counter at 3 is reset instead of drawn. Clearing it makes each call
    // stand for the first trail of a new field.
    plant8(k_trail_counter, 0);
    // With the identity facing matrix, the A offset (1, 2) lands at (11, 0, 2) and the B offset
    // (-1, 2) at (9, 0, 2).
    mtx_load_translation(10, 0, 0);
    car_draw_trail(k_car, level);
  }
  std::vector<uint32_t> objects() const { return kt_test::node_log(*rec).objects(); }
  // Only point A's slots are looked at, because a reset marks those and leaves point B's as they
  // were.
  bool is_reset() const {
    if (peek8(k_trail_ring + k_index) != 0 || peek8(k_trail_life + k_index) != 0) return false;
    for (uint32_t k = 0; k < 4; k++) {
      if (peek32(slot_a(k_index, k)) != k_trail_empty) return false;
    }
    return true;
  }
};

TEST_F(CarTrail, PointsEveryFourthFieldObjectsByAge) {
  // Ages come in pairs, one object for point A and one for point B. The first slot's age falls by
  // one a field; the fifth field adds a second slot at age 16, so its row holds 12 and 16.
  const std::vector<std::vector<uint32_t>> want = {
      {16, 16}, {15, 15}, {14, 14}, {13, 13}, {12, 12, 16, 16}, {11, 11, 15, 15}};
  for (const auto& ages : want) {
    rec->clear();
    field();
    std::vector<uint32_t> ids;
    for (uint32_t a : ages) ids.push_back(k_object_base + a);
    EXPECT_EQ(objects(), ids) << ages[0];
  }
  // Point A then point B of each slot, at the camera frame's axes.
  const auto rows = kt_test::node_log(*rec).rows();
  ASSERT_EQ(rows.size(), 4u);
  const std::array<float, 3> a{11, 0, 2}, b{9, 0, 2};
  for (uint32_t n = 0; n < 4; n++) {
    // The car's frame is the same in all six fields, so both slots hold equal points and only the
    // A and B order alternates.
    const std::array<float, 3> at{rows[n].matrix[0], rows[n].matrix[1], rows[n].matrix[2]};
    EXPECT_EQ(at, n % 2 ? b : a) << n;
  }
  EXPECT_EQ(peek8(k_trail_ring + k_index), 2);
  // The first field draws age 16 and leaves life 15, so six fields leave 16 - 6 = 10.
  EXPECT_EQ(peek8(k_trail_life + k_index), 10);
}

TEST_F(CarTrail, ConditionsKeepOrResetTheTrail) {
  // Drawn means objects appear and life drops by one, reset means the trail is emptied, and
  // untouched means that neither life nor counter moves.
  enum outcome { drawn, reset, untouched };
  const struct {
    const char* name;
    uint8_t state, camera, index, racer, wheelspin;
    uint32_t level;
    int16_t slip;
    float height;
    uint16_t body_y;
    uint8_t counter_before;
    outcome result;
  } cases[] = {
      {"wheelspin", 20, 2, k_index, 9, 1, 2, 0, 1, 0, 0, drawn},
      {"game over wait", 27, 2, k_index, 9, 1, 2, 0, 1, 0, 0, untouched},
      {"level 1 rival", 20, 2, k_index, 9, 1, 1, 0, 1, 0, 0, reset},
      {"level 1 own car", 20, 2, k_index, k_index, 1, 1, 0, 1, 0, 0, drawn},
      {"no condition", 20, 2, k_index, 9, 0, 2, 0, 1, 0, 0, reset},
      {"slip 4096", 20, 2, k_index, 9, 0, 2, 4096, 1, 0, 0, drawn},
      {"slip -4096", 20, 2, k_index, 9, 0, 2, -4096, 1, 0, 0, drawn},
      {"slip 4095", 20, 2, k_index, 9, 0, 2, 4095, 1, 0, 0, reset},
      {"at rest, body turned", 20, 2, k_index, 9, 0, 2, 0, 0.4f, 0x1000, 0, drawn},
      {"at rest, body turned less", 20, 2, k_index, 9, 0, 2, 0, 0, 0x0FFF, 0, reset},
      {"raised, body turned", 20, 2, k_index, 9, 0, 2, 0, 0.6f, 0x1000, 0, reset},
      {"a fourth trail", 20, 2, k_index, 9, 1, 2, 0, 1, 0, 3, reset},
      {"the third trail", 20, 2, k_index, 9, 1, 2, 0, 1, 0, 2, drawn},
      {"inside view", 20, 1, k_index, 9, 1, 2, 0, 1, 0, 0, reset},
      {"inside view in the demo", 5, 0, k_index, 9, 1, 2, 0, 1, 0, 0, drawn},
      {"an index past the arrays", 20, 2, 40, 9, 1, 2, 0, 1, 0, 0, untouched},
  };
  // Limits are tested from both sides: slip 4096 draws and 4095 resets, and a body turn of 0x1000
  // draws at height 0.4 but not at 0.6.
  for (const auto& c : cases) {
    rec->clear();
    plant8(k_state_running, c.state);
    plant8(k_camera_mode, c.camera);
    plant8(k_racer_index, c.racer);
    car_record().u8(k_car_grid_slot, c.index).u8(k_car_wheelspin_timer, c.wheelspin)
        .s16(k_car_rear_slip, c.slip).f32(k_car_shell_height, c.height).u16(k_car_shell_angles + 2, c.body_y)
        .plant(k_car);
    // A trail with life 3 and slot 0 held (index 40 lands on point B's array).
    plant8(k_trail_life + k_index, 3);
    plant8(k_trail_ring + k_index, 1);
    // Any word other than k_trail_empty marks a slot as held, so the 0 here makes slot 0 a live
    // point. The trail is therefore not in its reset state before the call.
    for (uint32_t k = 0; k < 4; k++) plant32(slot_a(k_index, k), k == 0 ? 0 : k_trail_empty);
    plant8(k_trail_counter, c.counter_before);
    car_draw_trail(k_car, c.level);
    switch (c.result) {
      case drawn:
        // One held slot at life 3 gives two objects of age 3, and no new point joins at this life.
        EXPECT_EQ(objects(), (std::vector<uint32_t>{k_object_base + 3, k_object_base + 3})) << c.name;
        EXPECT_EQ(peek8(k_trail_life + k_index), 2) << c.name;
        break;
      case reset:
        EXPECT_TRUE(objects().empty()) << c.name;
        EXPECT_TRUE(is_reset()) << c.name;
        break;
      case untouched:
        EXPECT_TRUE(objects().empty()) << c.name;
        EXPECT_EQ(peek8(k_trail_life + k_index), 3) << c.name;
        EXPECT_EQ(peek8(k_trail_counter), c.counter_before) << c.name;
        break;
    }
  }
}

TEST_F(CarTrail, CheckResetsAtLevelZeroAndEntriesTakeR19AndR23) {
  field();
  // Level 1 on another racer's car would make the draw reset the trail, but the check leaves it
  // alone.
  car_trail_check(k_car, 1);
  EXPECT_EQ(peek8(k_trail_life + k_index), 15);
  car_trail_check(k_car, 0);
  EXPECT_TRUE(is_reset());
  // Point B's slots are left by a reset.
  EXPECT_NE(peek32(k_trail_points_b + 48 * k_index), 0u);

  field();
  // The current matrix is saved so that the loop below can show that the guest entry hands the
  // matrix registers back unchanged.
  const mtx_saved before = mtx_save();
  kt_ctx.r[19] = k_car;
  kt_ctx.r[23] = 3;
  plant8(k_trail_counter, 0);
  kt_call(k_fn_car_draw_trail);
  // The trail was started afresh by the field above, which left life 15. The call through the
  // guest entry takes it to 14.
  EXPECT_EQ(peek8(k_trail_life + k_index), 14);
  for (int i = 0; i < 12; i++) EXPECT_EQ(float(kt_ctx.f[k_mtx_first_reg + i]), before.values[i]) << i;
  kt_ctx.r[23] = 0;
  kt_call(k_fn_car_trail_check);
  EXPECT_TRUE(is_reset());
  field();
  // Register 19 still holds the car from above, so the reset entry finds it without being set up
  // again.
  kt_call(k_fn_car_trail_reset);
  EXPECT_TRUE(is_reset());
}

}  // namespace
