// The sparks pass and the scene flash: a young slot unseen until life 42,
// camera modes 0 and 1, the side test of sides 0 and 3, the roll's turn
// and its limit, and the flash at lives 42 to 40 unless a backfire runs;
// the backfire's flames at the exhaust points and its flash by phase and
// camera mode.
#include <cstdint>
#include <vector>

#include "game/course/car_effects.h"
#include "game/course/cardraw_map.h"
#include "game/course/course_services.h"
#include "game/system/matrix.h"
#include "game/world/nodes.h"
#include "game/world/scene_slots.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/object_rig.h"

namespace {

using kt_test::car_record;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_scene_slots = 0x340000;
constexpr uint32_t k_kind3_base = 3000;  // kind 3's object at life l: 3000 + l

void plant_f(uint32_t address, double v) { plant32(address, kt_float_bits(float(v))); }
double peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }

class CourseSparks : public kt_test::ObjectRig {
 protected:
  void SetUp() override {
    ObjectRig::SetUp();
    plant_f(k_image_one, 1.0);
    plant32(k_scene_slot_table_word, k_scene_slots);
    plant32(k_scene_slots + k_scene_slot_size, 0x200);
    for (uint32_t l = 0; l < 43; l++) plant32(k_spark_ids_kind3 + 4 * l, k_kind3_base + l);
    for (uint32_t l = 0; l < 30; l++) plant32(k_spark_ids_kind2 + 4 * l, 2000 + 13 + l);
    for (uint32_t l = 0; l < 20; l++) plant32(k_spark_ids_kind1 + 4 * l, 1000 + 23 + l);
    plant_f(k_flash_size_mode1_k, 11.0);
    plant_f(k_flash_size_kind3_k, 33.0);
    plant_f(k_spark_row_left, 0.25);
    for (uint32_t a = 0; a < 3; a++) {
      plant_f(k_slot_car_at + 16 * a, 1.0);
      plant_f(k_slot_car_tilted + 16 * a, 1.0);
    }
    car_record().plant(k_player);
    plant8(k_camera_mode, 2);
  }

  // Slot 1 started: life, kind, side.
  static void start(int8_t life, uint8_t kind, uint8_t side) {
    plant8(k_spark_strengths, uint8_t(life));
    plant8(k_spark_kinds + 1, kind);
    plant8(k_spark_sides + 1, side);
  }
  static uint32_t flash() { return peek32(scene_task(0) + k_scene_flash); }

  // The nodes of one pass: object ids, or the whole node events.
  std::vector<kt_test::scene_event> pass_nodes() {
    rec->clear();
    EXPECT_EQ(sparks_draw(k_player), k_sparks_done);
    std::vector<kt_test::scene_event> nodes;
    for (const kt_test::scene_event& e : rec->events()) {
      if (e.call == kt_test::scene_call::node) nodes.push_back(e);
    }
    return nodes;
  }
  std::vector<uint32_t> pass() {
    std::vector<uint32_t> ids;
    for (const kt_test::scene_event& e : pass_nodes()) ids.push_back(e.node.object);
    return ids;
  }
};

// Lives 45, 44 and 43 draw nothing; at 42 the geometry is captured and the
// first object drawn.
TEST_F(CourseSparks, ASlotFromLife46IsUnseenThreeFields) {
  plant16(k_player + k_car_roll, uint16_t(-500));
  start(46, 3, 1);
  for (int f = 0; f < 3; f++) EXPECT_TRUE(pass().empty()) << f;
  EXPECT_EQ(peek16(k_spark_d + 2), 0u);
  EXPECT_EQ(pass(), (std::vector<uint32_t>{k_kind3_base + 42}));
  EXPECT_EQ(peek16(k_spark_d + 2), 500u);
  EXPECT_EQ(peek8(k_spark_strengths), 42u);
}

struct flash_case {
  const char* what;
  uint8_t mode;
  int8_t backfire;
  int8_t life;         // before the pass
  uint32_t flash;      // the flash word after it (on 0xF0 before)
  double size;         // its size when on
  size_t nodes;
};

TEST_F(CourseSparks, FlashAndDrawByCameraModeAndLife) {
  const flash_case cases[] = {
      {"mode 0 ages and draws nothing", 0, 0, 43, 0, 0, 0},
      {"mode 0 with a backfire keeps the flash", 0, 3, 43, 0xF0, 0, 0},
      {"mode 1's fixed size", 1, 0, 43, k_scene_flash_on, 11.0, 1},
      {"mode 2's kind-3 size at 40", 2, 0, 41, k_scene_flash_on, 33.0, 1},
      {"off at 39", 2, 0, 40, 0, 0, 1},
      {"a backfire keeps it at 39", 2, 3, 40, 0xF0, 0, 1},
      {"a young slot leaves it", 2, 0, 45, 0xF0, 0, 0},
  };
  for (const flash_case& c : cases) {
    SCOPED_TRACE(c.what);
    plant8(k_camera_mode, c.mode);
    plant8(k_player + k_car_backfire_timer, uint8_t(c.backfire));
    for (uint32_t n = 0; n < 2; n++) plant32(scene_task(n) + k_scene_flash, 0xF0);
    start(c.life, 3, 1);
    EXPECT_EQ(pass().size(), c.nodes);
    EXPECT_EQ(peek8(k_spark_strengths), uint32_t(c.life - 1));
    EXPECT_EQ(flash(), c.flash);
    EXPECT_EQ(peek32(scene_task(1) + k_scene_flash), c.flash);
    if (c.flash == k_scene_flash_on) {
      EXPECT_EQ(peek_f(scene_task(0) + k_scene_flash_size_a), c.size);
    }
  }
}

// Sides 0 and 3 are drawn only while the road angle A is at most 0xE38.
TEST_F(CourseSparks, SidesZeroAndThreeNeedASmallRoadAngle) {
  for (const auto& [road, drawn] : {std::pair{0x0E38, size_t{1}}, std::pair{0x0E39, size_t{0}}}) {
    for (uint8_t side : {uint8_t(0), uint8_t(3)}) {
      SCOPED_TRACE(testing::Message() << road << " side " << int(side));
      plant16(k_player + k_car_road_dir, uint16_t(road));
      start(43, 3, side);
      EXPECT_EQ(pass().size(), drawn);
      EXPECT_EQ(peek16(k_spark_a + 2), uint32_t(road));
    }
  }
}

// A roll of 1,400 or more turns the spark by 700, as 2,000 does; 399 or
// less does not turn it.
TEST_F(CourseSparks, TheRollTurnStopsAt700) {
  auto matrix_for = [&](int16_t roll) {
    plant16(k_player + k_car_roll, uint16_t(roll));
    start(43, 3, 1);
    const std::vector<kt_test::scene_event> nodes = pass_nodes();
    EXPECT_EQ(nodes.size(), 1u);
    return nodes.empty() ? std::vector<float>{}
                         : std::vector<float>(std::begin(nodes[0].node.matrix),
                                              std::end(nodes[0].node.matrix));
  };
  EXPECT_EQ(matrix_for(1400), matrix_for(-2000));
  EXPECT_NE(matrix_for(1398), matrix_for(1400));
  EXPECT_EQ(matrix_for(399), matrix_for(0));
  EXPECT_NE(matrix_for(400), matrix_for(0));
}

// A body angle beyond 0x1000 stops the pass: the player's spark life is
// cleared and the current matrix comes back.
TEST_F(CourseSparks, AnOutOfRangeBodyAngleStopsThePass) {
  plant16(k_player + k_car_body_angle, 0x1001);
  start(43, 3, 1);
  for (int i = 0; i < 12; i++) kt_ctx.f[20 + i] = 0.125 * (i + 1);
  plant8(k_player + k_car_spark_strength, 5);
  EXPECT_EQ(sparks_draw(k_player), k_sparks_stopped_angle);
  EXPECT_EQ(peek8(k_player + k_car_spark_strength), 0u);
  for (int i = 0; i < 12; i++) EXPECT_EQ(kt_ctx.f[20 + i], 0.125 * (i + 1));
}

// The backfire: one flame of the phase's object at each exhaust point of
// the car, turned as the camera frame (its rotation, the point's place),
// the current matrix kept. At the last point the flash comes on in phases
// 7 to 1 in camera modes 2 and 3, larger in mode 3, and goes off in phase 0
// or in mode 1. The phase picks its object modulo 32.
TEST_F(CourseSparks, TheBackfireFlamesAtEachExhaustFacingTheCamera) {
  constexpr uint32_t k_exhausts = 0x250000;
  constexpr uint8_t k_car_number = 2;
  plant8(k_chosen_car, k_car_number);
  plant32(k_exhaust_lists + 4 * k_car_number, k_exhausts);
  const float points[2][3] = {{1.0f, 2.0f, 3.0f}, {-1.0f, 2.0f, 3.5f}};
  plant32(k_exhausts, 2);
  for (uint32_t j = 0; j < 2; j++) {
    for (uint32_t i = 0; i < 3; i++) plant_f(k_exhausts + 4 + 12 * j + 4 * i, points[j][i]);
  }
  for (uint32_t h = 0; h < 32; h++) plant32(k_backfire_ids + 4 * h, 500 + h);
  // The camera frame turned a quarter about Y, somewhere else.
  const float camera[12] = {0, 0, -1, 0, 1, 0, 1, 0, 0, 9, 9, 9};
  for (uint32_t i = 0; i < 12; i++) plant_f(k_slot_camera_frame + 4 * i, camera[i]);
  plant_f(k_backfire_size_a_k, 7.0);
  plant_f(k_backfire_size_b_k, 9.0);
  plant_f(k_backfire_size_mode3_k, 2.0);
  const double identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

  struct Case {
    uint32_t phase;
    uint8_t mode;
    uint32_t object;
    uint32_t flash;
    double a, b;
  } const cases[] = {
      {5, 2, 505, k_scene_flash_on, 7.0, 9.0},  {5, 3, 505, k_scene_flash_on, 14.0, 18.0},
      {1, 2, 501, k_scene_flash_on, 7.0, 9.0},  {0, 2, 500, 0, 0, 0},
      {5, 1, 505, 0, 0, 0},                     {37, 2, 505, k_scene_flash_on, 7.0, 9.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "phase " << c.phase << " mode " << int(c.mode));
    plant8(k_camera_mode, c.mode);
    for (uint32_t n = 0; n < 2; n++) plant32(scene_task(n) + k_scene_flash, 0xF0);
    const std::vector<kt_test::drawn_event> flames = rig_draw([&] {
      for (int i = 0; i < 12; i++) kt_ctx.f[k_mtx_first_reg + i] = identity[i];
      kt_ctx.r[17] = c.phase;
      kt_call(k_fn_car_backfire_draw);
      for (int i = 0; i < 12; i++) EXPECT_EQ(kt_ctx.f[k_mtx_first_reg + i], identity[i]) << i;
    });
    const std::vector<kt_test::drawn_event> expected = rig_draw([&] {
      for (const float* p : points) {
        for (int i = 0; i < 9; i++) kt_ctx.f[k_mtx_first_reg + i] = camera[i];
        for (int i = 0; i < 3; i++) kt_ctx.f[k_mtx_first_reg + 9 + i] = p[i];
        static_cast<void>(node_add_object(c.object));
      }
    });
    ASSERT_EQ(flames.size(), 2u);
    EXPECT_EQ(flames, expected);
    for (uint32_t n = 0; n < 2; n++) EXPECT_EQ(peek32(scene_task(n) + k_scene_flash), c.flash) << n;
    if (c.flash == k_scene_flash_on) {
      EXPECT_EQ(peek_f(scene_task(0) + k_scene_flash_size_a), c.a);
      EXPECT_EQ(peek_f(scene_task(0) + k_scene_flash_size_b), c.b);
    }
  }
}

}  // namespace
