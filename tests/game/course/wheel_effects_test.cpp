// The player car's wheel effects: the spray's four blade phases, the
// backfire's trigger after the full-throttle count, the smoke's form kept
// from its first field, and the wheels in the air that hide spray, dust
// and both fast smoke plumes.
#include <cstdint>
#include <vector>

#include "game/course/car_effects.h"
#include "game/course/cardraw_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/object_rig.h"

namespace {

using kt_test::car_record;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_scene_slots = 0x340000;
constexpr uint32_t k_spray_base = 500;  // spray object of phase t: 500 + t
constexpr uint32_t k_dust_base = 600;
constexpr uint32_t k_smoke_base = 700;

void plant_f(uint32_t address, double v) { plant32(address, kt_float_bits(float(v))); }

class CourseWheelEffects : public kt_test::ObjectRig {
 protected:
  void SetUp() override {
    ObjectRig::SetUp();
    plant_f(k_image_one, 1.0);
    plant_f(k_image_half, 0.5);
    plant32(k_scene_slot_table_word, k_scene_slots);
    plant32(k_scene_slots + k_scene_slot_size, 0x200);
    for (uint32_t i = 0; i < 32; i++) {
      plant32(k_spray_ids + 4 * i, k_spray_base + i);
      plant32(k_dust_ids + 4 * i, k_dust_base + i);
      plant32(k_smoke_ids + 4 * i, k_smoke_base + i);
    }
    plant_f(k_dust_left_k + 8, 4.0);
    plant_f(k_dust_right_k + 8, 4.0);
    for (uint32_t row : {k_smoke_plume_a, k_smoke_plume_b}) {
      plant_f(row, 10.0);
      plant_f(row + 4, 1.0);
    }
    // The four matrix slots the effects read: the identity.
    for (uint32_t slot :
         {k_slot_car_tilted, k_camera_matrix, k_slot_view_frame, k_slot_camera_frame}) {
      for (uint32_t b = 0; b < 48; b += 4) plant32(slot + b, 0);
      for (uint32_t a = 0; a < 3; a++) plant_f(slot + 16 * a, 1.0);
    }
    plant8(k_byte_1042C0, 1);
    car_record().u32(k_car_flags, k_car_flag_active).s32(k_car_speed, 30).plant(k_player);
  }

  // The object ids of the nodes a call adds.
  std::vector<uint32_t> drawn(void (*steps)()) {
    rec->clear();
    steps();
    std::vector<uint32_t> ids;
    for (const kt_test::scene_event& e : rec->events()) {
      if (e.call == kt_test::scene_call::node) ids.push_back(e.node.object);
    }
    return ids;
  }
  static size_t count_between(const std::vector<uint32_t>& ids, uint32_t low, uint32_t high) {
    size_t n = 0;
    for (uint32_t id : ids) n += id >= low && id < high;
    return n;
  }
};

TEST_F(CourseWheelEffects, SprayPhaseFiveDrawsItsFourBlades) {
  EXPECT_EQ(drawn([] { car_spray_draw(kt_test::ObjectRig::k_player, 5, 0); }),
            (std::vector<uint32_t>{505, 523, 517, 511}));
}

// A wheel in the air or a body height offset hides the spray and dust;
// their countdowns still run down.
TEST_F(CourseWheelEffects, HiddenWheelEffectsStillCountDown) {
  const struct {
    uint32_t contact;
    float height;
    size_t left_nodes;
  } cases[] = {{0, 0.0f, 5}, {k_wheel2_off, 0.0f, 0}, {k_wheel3_off, 0.0f, 5}, {0, 0.5f, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contact);
    plant32(k_player + k_car_contact, c.contact);
    plant_f(k_player + k_car_shell_height, c.height);
    plant8(k_player + k_car_spray_timers, 10);
    plant8(k_player + k_car_dust_timers, 3);
    const std::vector<uint32_t> ids = drawn(player_car_effects_draw);
    EXPECT_EQ(count_between(ids, k_spray_base, k_dust_base + 32), c.left_nodes);
    EXPECT_EQ(peek8(k_player + k_car_spray_timers), 9u);
    EXPECT_EQ(peek8(k_player + k_car_dust_timers), 2u);
  }
}

// Full throttle for n fields in gear and driven, then 100 at 5,000 revs.
TEST_F(CourseWheelEffects, BackfireNeedsMoreThan127FullThrottleFields) {
  for (const auto& [held, starts] : {std::pair{128, true}, std::pair{127, false}}) {
    SCOPED_TRACE(held);
    car_record().u32(k_car_flags, k_car_flag_active).s32(k_car_speed, 30).s32(k_car_gear, 2)
        .u8(k_car_engage_ramp, 1).s32(k_car_revs, 5000).plant(k_player);
    plant32(k_player + k_car_accelerator, 255);
    for (int f = 0; f < held; f++) player_car_effects_start();
    EXPECT_EQ(peek8(k_player + k_car_full_throttle), uint32_t(held));
    plant32(k_player + k_car_accelerator, 100);
    player_car_effects_start();
    EXPECT_EQ(peek8(k_player + k_car_backfire_timer), starts ? 8u : 0u);
    EXPECT_EQ(peek8(k_player + k_car_full_throttle), starts ? 0u : uint32_t(held));
  }
}

// The form is the first field's: a smoke started at 50 stays slow (which
// counts down even with a body height offset, as the fast one does not).
TEST_F(CourseWheelEffects, TheSmokeKeepsTheFormOfItsFirstField) {
  for (const auto& [first_speed, slow] : {std::pair{50, true}, std::pair{51, false}}) {
    SCOPED_TRACE(first_speed);
    plant32(k_player + k_car_smoke_running, 0);
    plant8(k_player + k_car_wheelspin_timer, 16);
    plant32(k_player + k_car_speed, uint32_t(first_speed));
    plant_f(k_player + k_car_shell_height, 0.25);
    player_car_effects_draw();
    plant32(k_player + k_car_speed, 200);
    player_car_effects_draw();
    EXPECT_EQ(peek32(k_player + k_car_smoke_running), 1u);
    EXPECT_EQ(peek8(k_player + k_car_wheelspin_timer), slow ? 14u : 16u);
  }
  plant8(k_player + k_car_wheelspin_timer, 0);
  player_car_effects_draw();
  EXPECT_EQ(peek32(k_player + k_car_smoke_running), 0u);
}

// Both fast plumes test wheel 2's ground bit, whatever wheel 3 does.
TEST_F(CourseWheelEffects, BothFastPlumesVanishWithWheelTwoUp) {
  const struct {
    uint32_t contact;
    size_t plumes;
  } cases[] = {{0, 2}, {k_wheel3_off, 2}, {k_wheel2_off, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contact);
    plant32(k_player + k_car_contact, c.contact);
    plant8(k_player + k_car_wheelspin_timer, 16);
    plant32(k_player + k_car_speed, 80);
    const std::vector<uint32_t> ids = drawn(car_smoke_fast_draw);
    EXPECT_EQ(count_between(ids, k_smoke_base, k_smoke_base + 32), c.plumes);
    EXPECT_EQ(peek8(k_player + k_car_wheelspin_timer), 15u);
  }
}

TEST_F(CourseWheelEffects, TheLockedFlagFollowsTheLockedCountdown) {
  plant8(k_player + k_car_lockup_timer, 2);
  player_car_effects_draw();
  EXPECT_EQ(peek32(k_locked_flag), 1u);
  player_car_effects_draw();
  EXPECT_EQ(peek32(k_locked_flag), 0u);
}

}  // namespace
