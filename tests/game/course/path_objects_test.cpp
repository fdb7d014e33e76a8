// The path objects: the easing kinds' progress and leg ends, the start
// legs and frame phases, the stretch, the turns at a leg's start and the
// live node range.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "game/course/course_objects.h"
#include "game/course/object_kinds.h"
#include "game/course/objects_map.h"
#include "game/system/matrix.h"
#include "game/world/nodes.h"
#include "game/world/world_map.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/object_rig.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;

constexpr uint32_t k_table = 0x246000;   // the path table, in RAM here
constexpr uint32_t k_path = 0x247000;    // every kind's record
constexpr uint32_t k_frames = 0x248004;  // the frame list, its count before it
constexpr uint32_t k_camera = 0x243000;
constexpr uint32_t k_trigger_node = 77;

class PathObjects : public kt_test::ObjectRig {
 protected:
  // Three legs along -x through x = 8, 0, -8, -16 with the x angle 0x10 a
  // waypoint, live on nodes 10..20, no hold; frames 0x500 to 0x513.
  void SetUp() override {
    ObjectRig::SetUp();
    kt_test::program_window window;
    window.bank_word(k_objects_crom_bank, k_path_table_word - k_crom_window_base, k_table);
    install(window);
    static_cast<void>(crom_set_bank(k_objects_crom_bank, nullptr, nullptr));
    plant32(k_camera_director_word, k_camera);
    for (uint32_t k = 0; k < 70; k++) plant32(k_table + 4 * k, k_path);
    plant32(k_path + k_path_trigger, k_trigger_node);
    plant16(k_path + k_path_first_node, 10);
    plant16(k_path + k_path_last_node, 20);
    for (uint32_t i = 0; i < 4; i++) {
      const uint32_t w = k_path + k_path_waypoints + k_path_point_bytes * i;
      plant_float(w, 8.0f - 8.0f * i);
      plant32(w + k_path_point_length, 4);
      plant16(w + k_path_point_angle_x, 0x10 * i);
    }
    plant32(k_frames - 4, 20);
    for (uint32_t i = 0; i < 20; i++) plant32(k_frames + 4 * i, 0x500 + i);
    node(10);
  }
  // Kinds below 40 read the legs as a u16 and the hold after it.
  static void legs(uint8_t kind, uint32_t n, uint16_t hold = 0) {
    if (kind < k_path_even_kinds) {
      plant16(k_path, n);
      plant16(k_path + k_path_hold, hold);
    } else {
      plant32(k_path, n);
    }
  }
  static void node(uint16_t n) { plant16(k_player + k_car_path_node, n); }
  static void leg_length(uint32_t leg, uint32_t d) {
    plant32(k_path + k_path_waypoints + k_path_point_bytes * leg + k_path_point_length, d);
  }
  void start(uint8_t kind, uint32_t n = 3) {
    legs(kind, n);
    plant_object(kind, k_frames, 2.0f, 0, 0, 0x1234);
    run(k_fn_cobj4_path_object_start, k_object);
  }
  std::vector<kt_test::drawn_event> step() {
    return rig_draw([] { run(k_fn_path_object_step, k_object); });
  }
};

TEST_F(PathObjects, StartsTakeTheKindsLegAndFramePhase) {
  const struct {
    uint8_t kind;
    uint32_t leg, frame;
  } cases[] = {{53, 21, 6}, {64, 33, 0}, {50, 0, 12}, {5, 0, 6}, {7, 0, 18}};
  for (const auto& c : cases) {
    start(c.kind, 40);
    EXPECT_EQ(peek32(k_object + k_cobj_routine), k_fn_path_object_step);
    EXPECT_EQ(peek16(k_object + k_path_leg), c.leg) << int(c.kind);
    EXPECT_EQ(peek16(k_object + k_cobj_counter), c.frame) << int(c.kind);
    EXPECT_EQ(peek16(k_object + k_path_last_heading), 0x1234u);
  }
  start(7);
  const auto events = step();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0][2], 0x500u + 19);
}

TEST_F(PathObjects, EasingKindsProgressFastThenSlowAndNeverPast9953) {
  start(0);
  leg_length(0, 10000);
  std::vector<uint32_t> seen;
  for (int f = 0; f < 6; f++) {
    static_cast<void>(step());
    seen.push_back(peek16(k_object + k_path_progress));
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 209, 412, 611, 806, 997}));
  for (int f = 0; f < 400; f++) static_cast<void>(step());
  EXPECT_EQ(peek16(k_object + k_path_progress), 9953u);
  EXPECT_EQ(peek16(k_object + k_path_leg), 0u);

  for (const auto& [d, fields] : {std::pair{100u, 2}, {1000u, 7}, {5000u, 35}, {9000u, 112},
                                  {9900u, 233}}) {
    start(0);
    leg_length(0, d);
    int n = 0;
    while (n < 300 && peek16(k_object + k_path_leg) == 0) {
      static_cast<void>(step());
      n++;
    }
    EXPECT_EQ(n, fields) << d;
  }
}

// The camera looks along heading 0x1234 + 0x500; the leg's heading along
// -x is 1, or 0x8000 for the reversed kinds.
TEST_F(PathObjects, EasingKindsTurnPartWayToTheCameraAndWaitForTheHoldNode) {
  plant16(k_camera + k_director_heading, 0x1234 + 0x500);
  start(0);
  EXPECT_EQ(step(), rig_draw([] {
              mtx_identity();
              mtx_translate(8, 0, 0);
              mtx_turn(1, 0x1234 + 0x500 / 5);
              mtx_scale(2, 2, 2);
              static_cast<void>(node_add_object(0x501));
            }));
  for (const auto& [kind, heading] : {std::pair{uint8_t{0}, 1u}, {uint8_t{4}, 0x8000u}}) {
    start(kind);
    static_cast<void>(step());
    EXPECT_EQ(peek16(k_object + k_path_heading), heading) << int(kind);
  }
  // Hold node 15 + 1: the object stays at the start of its leg until node 15.
  start(0);
  legs(0, 3, 16);
  for (int f = 0; f < 3; f++) static_cast<void>(step());
  EXPECT_EQ(peek16(k_object + k_path_progress), 0u);
  node(15);
  static_cast<void>(step());
  EXPECT_EQ(peek16(k_object + k_path_progress), 1u);
}

TEST_F(PathObjects, EvenKindsStretchForASlowPlayerAndTheTriggerRestartsLegZero) {
  const struct {
    uint8_t kind;
    int32_t speed;
    uint32_t length;
  } cases[] = {{42, 0, 11}, {42, 169, 4}, {42, 170, 4}, {45, 0, 4}, {58, -9, 11}};
  for (const auto& c : cases) {
    start(c.kind);
    plant32(k_player + k_car_speed, static_cast<uint32_t>(c.speed));
    static_cast<void>(step());
    EXPECT_EQ(peek32(k_object + k_path_length), c.length) << int(c.kind) << " " << c.speed;
  }
  plant32(k_player + k_car_speed, 200);
  start(45);
  for (int f = 0; f < 5; f++) static_cast<void>(step());
  EXPECT_EQ(peek16(k_object + k_path_leg), 1u);
  EXPECT_EQ(peek16(k_object + k_path_progress), 1u);
  node(k_trigger_node);
  plant16(k_path + k_path_last_node, 100);
  for (int f = 0; f < 3; f++) static_cast<void>(step());
  EXPECT_EQ(peek16(k_object + k_path_leg), 0u);
  EXPECT_EQ(peek16(k_object + k_path_progress), 1u);
}

// Along -x the heading is 1 and the pitch -1; leg 1 turns from the last
// leg's heading and pitch as it goes.
TEST_F(PathObjects, EvenKindsHeadAndPitchAlongTheLegAndTurnFromTheLastOne) {
  start(45);
  EXPECT_EQ(step(), rig_draw([] {
              mtx_identity();
              mtx_translate(8, 0, 0);
              mtx_turn(1, 1);
              mtx_turn(2, 0xFFFF);
              mtx_turn(0, 0);
              mtx_scale(2, 2, 2);
              static_cast<void>(node_add_object(0x507));
            }));
  for (int f = 0; f < 4; f++) static_cast<void>(step());
  EXPECT_EQ(peek16(k_object + k_path_last_angle_x), 0u);
  plant16(k_object + k_path_last_heading, 0xE001);
  plant16(k_object + k_path_last_pitch, 0xFFF7);
  EXPECT_EQ(step(), rig_draw([] {
              mtx_identity();
              mtx_translate(-2, 0, 0);
              mtx_turn(1, 0x800);  // 1 x 0x2000 / 4
              mtx_turn(1, 0xE001);
              mtx_turn(2, 2);      // 1 x 8 / 4
              mtx_turn(2, 0xFFF7);
              mtx_scale(2, 2, 2);
              static_cast<void>(node_add_object(0x50C));
            }));
}

// A leg of no length is passed over to the next.
TEST_F(PathObjects, ALegOfNoLengthIsSkipped) {
  start(45);
  leg_length(0, 0);
  const auto events = step();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(peek16(k_object + k_path_leg), 1u);
  EXPECT_EQ(peek16(k_object + k_path_progress), 1u);
  for (uint32_t i = 0; i < 3; i++) leg_length(i, 0);
  start(45);
  EXPECT_TRUE(step().empty());
}

TEST_F(PathObjects, TheObjectIsLiveUpToTheLastNodeAndFrozenPastIt) {
  start(45);
  static_cast<void>(step());
  node(20);
  EXPECT_EQ(step().size(), 1u);
  node(21);
  EXPECT_TRUE(step().empty());
  EXPECT_EQ(peek16(k_object + k_path_progress), 2u);
  EXPECT_EQ(peek16(k_object + k_cobj_counter), 6u + 2u);  // kind 45 starts at frame 6
}

// A path whose legs have no length draws nothing however many legs it
// counts. The search for a leg of some length looks at no more legs than
// the record's u16 leg word names (the leg past them, which has a length,
// is never reached), stops quickly and says the cut once across two
// fields.
TEST_F(PathObjects, ALegSearchStopsAtTheLegsItsWordNames) {
  constexpr uint32_t k_far = 0x600000;  // room for 65,537 legs
  plant32(k_far + k_path_trigger, 0xFFFFFFFF);
  plant16(k_far + k_path_first_node, 10);
  plant16(k_far + k_path_last_node, 20);
  plant32(k_far + k_path_waypoints + k_path_point_bytes * k_object_legs_most + k_path_point_length, 4);
  plant32(k_table + 4 * 45, k_far);
  for (uint32_t legs : {k_object_legs_most, k_object_legs_most + 1, 0xFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(legs);
    path_objects_reset();
    start(45);
    plant32(k_far, legs);
    kt_test::capture_log_begin();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(step().empty());
    EXPECT_TRUE(step().empty());
    const auto took = std::chrono::steady_clock::now() - begin;
    const std::string log = kt_test::capture_log_end();
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_EQ(peek16(k_object + k_path_leg), 0u);
    const std::string said = "[cobj] the path at 00600000 has " + std::to_string(legs) +
                             " legs, more than the 65536 of its leg word: 65536 searched\n";
    kt_test::expect_cut_said_once(log, said, legs > k_object_legs_most, "[cobj]");
  }
}

}  // namespace
