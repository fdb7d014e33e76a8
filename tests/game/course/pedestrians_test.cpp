// The pedestrians: the circle walker far from and near the player, its
// corner test and the guest's mid-routine corner entry; the wanderer's
// random and area turns and the nodes it is drawn on.
#include <gtest/gtest.h>

#include <vector>

#include "game/cars/car_map.h"
#include "game/course/course_map.h"
#include "game/course/course_objects.h"
#include "game/course/object_kinds.h"
#include "game/course/objects_map.h"
#include "game/system/trig.h"
#include "game/world/camera_views.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/object_rig.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;

constexpr uint32_t k_list = 0x244004;  // the count in the word before
constexpr uint32_t k_camera = 0x243000;

class Pedestrians : public kt_test::ObjectRig {
 protected:
  void SetUp() override {
    ObjectRig::SetUp();
    plant32(k_camera_director_word, k_camera);
    plant32(k_list - 4, 2);
    plant32(k_list, 0x600);
    plant32(k_list + 4, 0x601);
  }
  static float f32(uint32_t a) { return kt_bits_float(peek32(a)); }
  std::vector<kt_test::drawn_event> step() {
    return rig_draw([] { run(peek32(k_object + k_cobj_routine), k_object); });
  }
};

// A walker at the origin with radii 10 and 20; the camera 100 behind it
// along -z, looking towards it (0x8000) or away (0) with a view of 0x2000.
class CircleWalker : public Pedestrians {
 protected:
  void SetUp() override {
    Pedestrians::SetUp();
    plant_float(k_circle_near, 50);
    plant_float(k_circle_half_width, 1);
    plant_float(k_circle_radius_x, 10);
    plant_float(k_circle_radius_z, 20);
    plant_float(k_camera + k_director_position + 8, -100);
    plant16(k_camera + k_dir_view_angle, 0x2000);
  }
  void start(uint16_t step) {
    plant_object(0, k_list, 0, 0, 0, step);
    run(k_fn_cobj3_walker_start, k_object);
  }
  static void player_at(float x, float z) {
    plant_float(k_player + k_car_x, x);
    plant_float(k_player + k_car_z, z);
  }
  static void looking(uint16_t heading) { plant16(k_camera + k_director_heading, heading); }
};

TEST_F(CircleWalker, WalksFarFromThePlayerAndNearOnlyWhenACornerIsInView) {
  start(0x100);
  EXPECT_EQ(peek32(k_round_object_slots), 0x80000000u);
  player_at(1000, 1000);
  for (uint32_t f = 1; f <= 2; f++) {
    EXPECT_EQ(step().size(), 1u);
    EXPECT_EQ(peek16(k_object + k_circle_angle), 0x100u * f);
  }
  EXPECT_EQ(peek32(k_round_object_slots), 0x80000001u);
  EXPECT_EQ(f32(k_object + k_cobj_position), kt_single(10.0 * vorn_sin(0x200)));

  player_at(0, 0);
  looking(0);
  const float x = f32(k_object + k_cobj_position);
  EXPECT_EQ(step().size(), 1u);
  EXPECT_EQ(peek16(k_object + k_circle_angle), 0x200u);
  EXPECT_EQ(f32(k_object + k_cobj_position), x);
  EXPECT_EQ(peek32(k_crash_hold), 0u);

  looking(0x8000);
  EXPECT_EQ(step().size(), 1u);
  EXPECT_EQ(peek16(k_object + k_circle_angle), 0x300u);
  EXPECT_EQ(peek32(k_crash_hold), 1u);
}

TEST_F(CircleWalker, AStepOf0StaysAtTheAngle0Point) {
  start(0);
  player_at(1000, 1000);
  for (int f = 0; f < 3; f++) static_cast<void>(step());
  EXPECT_EQ(f32(k_object + k_cobj_position), 0.0f);
  EXPECT_EQ(f32(k_object + k_cobj_position + 8), 20.0f);
}

TEST_F(CircleWalker, TheCornerTestTurnsTheCornerAndTakesTheNearerWayRound) {
  const struct {
    double a, b;
    uint32_t heading, half, yaw;
    double cx, cz;
    uint32_t seen;
  } cases[] = {
      {0, -100, 0x8000, 0x1000, 0, 1, 1, 1},  // straight ahead
      {0, -100, 0x0000, 0x1000, 0, 1, 1, 0},  // behind: 0x8000 away
      {0, -100, 0x7000, 0x1000, 0, 0, 0, 1},  // at the edge of the half angle
      {0, -100, 0x6FFF, 0x1000, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cobj3_walker_corner_in_view(c.a, c.b, c.heading, c.half, c.yaw, c.cx, c.cz), c.seen)
        << std::hex << c.heading;
  }
}

// The entry reloads f12-f19 and r28-r31 from the 48-byte frame and pops it.
TEST_F(CircleWalker, TheCornerEntryTestsOneCornerAndEndsAsTheGuestStep) {
  start(0x100);
  constexpr uint32_t k_sp = 0x250000;
  for (uint32_t i = 0; i < 8; i++) plant_float(k_sp + 4 * i, 1.0f + i);
  for (uint32_t i = 0; i < 4; i++) plant32(k_sp + 32 + 4 * i, 0x1000 + i);
  for (bool hit : {false, true}) {
    kt_ctx.r[1] = k_sp;
    kt_ctx.f[1] = 0;
    kt_ctx.f[2] = -100;
    kt_ctx.r[17] = hit ? 0x8000 : 0;
    kt_ctx.r[18] = 0x1000;
    kt_ctx.r[19] = 0;
    kt_ctx.f[3] = 1;
    kt_ctx.f[4] = 1;
    const auto events = rig_draw([] { run(k_fn_walker_corner, k_object); });
    EXPECT_EQ(events.size(), hit ? 1u : 0u);
    EXPECT_EQ(peek16(k_object + k_circle_angle), hit ? 0x100u : 0u);
    EXPECT_EQ(peek32(k_crash_hold), hit ? 1u : 0u);
    EXPECT_EQ(kt_ctx.r[1], k_sp + k_circle_frame_bytes);
    EXPECT_EQ(kt_ctx.r[28], 0x1000u);
    EXPECT_EQ(kt_ctx.r[31], 0x1003u);
    EXPECT_EQ(kt_ctx.f[19], 8.0);
  }
}

// A wanderer that neither moves nor meets its area, unless a test narrows
// the area.
class Wanderer : public Pedestrians {
 protected:
  void SetUp() override {
    Pedestrians::SetUp();
    plant_float(k_wanderer_line_base, -1e6f);
    plant_float(k_wanderer_x_most, 1e6f);
    plant_float(k_wanderer_z_least, -1e6f);
    plant_float(k_wanderer_z_span, 1e6f);
    plant_object(0, k_list, 0, 0, 0, 0);
    run(k_fn_cobj3_wanderer_start, k_object);
    plant32(k_object + k_wanderer_seed, k_seed);
  }
  static constexpr uint32_t k_seed = 0x1234;
  static bool hits(uint32_t field) {
    uint32_t l = k_seed, ir = field;
    psdes(&l, &ir);
    return (ir & k_wanderer_hash_mask) == k_wanderer_hash_mask;
  }
  // A field whose hash hits, with no hit in the n fields before it nor at
  // the n + 1 fields after it.
  static uint32_t lone_hit(uint32_t n) {
    for (uint32_t f = n;; f++) {
      bool alone = hits(f);
      for (uint32_t g = f - n; alone && g < f; g++) alone = !hits(g);
      for (uint32_t g = f + 1; alone && g <= f + n + 1; g++) alone = !hits(g);
      if (alone) return f;
    }
  }
  // The fields from `from` in which the heading turns.
  uint32_t turning_fields(uint32_t from, uint32_t fields) {
    uint32_t n = 0;
    for (uint32_t f = from; f < from + fields; f++) {
      const uint32_t before = peek16(k_object + k_wanderer_heading);
      plant32(k_frame_counter, f);
      static_cast<void>(wanderer_move(k_object));
      if (peek16(k_object + k_wanderer_heading) != before) n++;
    }
    return n;
  }
};

TEST_F(Wanderer, AHashHitTurnsItFor41FieldsAndAnAreaPushFor40) {
  const uint32_t hit = lone_hit(45);
  EXPECT_EQ(turning_fields(hit - 45, 45), 0u);
  EXPECT_EQ(turning_fields(hit, 42), 41u);
  EXPECT_EQ(peek16(k_object + k_wanderer_heading), 41u * 0x100u);

  // A push while it turns keeps its timer.
  plant32(k_frame_counter, hit);
  static_cast<void>(wanderer_move(k_object));
  plant_float(k_wanderer_x_most, -1);
  static_cast<void>(turning_fields(hit + 1, 1));
  EXPECT_EQ(peek16(k_object + k_wanderer_timer), 39u);
  EXPECT_EQ(f32(k_object + k_wanderer_x), -1.0f);

  const uint32_t quiet = lone_hit(45) - 45;
  plant16(k_object + k_wanderer_timer, 0);
  plant_float(k_wanderer_x_most, -2);
  static_cast<void>(turning_fields(quiet, 1));
  EXPECT_EQ(peek16(k_object + k_wanderer_timer), 40u);
  plant_float(k_wanderer_x_most, 1e6f);
  EXPECT_EQ(turning_fields(quiet + 1, 41), 40u);
}

TEST_F(Wanderer, ItIsDrawnOnlyOnNodes230To290) {
  for (const auto& [node, nodes] : {std::pair{229u, 0u}, {230u, 2u}, {290u, 2u}, {291u, 0u}}) {
    plant16(k_player + k_car_path_node, node);
    const auto events = step();
    ASSERT_EQ(events.size(), nodes) << node;
    if (nodes) EXPECT_EQ(events[1][2], k_wanderer_base_model);
  }
}

}  // namespace
