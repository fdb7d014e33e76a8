// The waypoint flyer: the positions of a leg, the legs' order, the turn
// from the previous leg's heading, the slow player's stretch, the trigger
// node and the frame list.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "game/course/course_map.h"
#include "game/course/course_objects.h"
#include "game/course/object_kinds.h"
#include "game/system/matrix.h"
#include "game/world/nodes.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/object_rig.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;

constexpr uint32_t k_flight = 0x245000;  // the flight record
constexpr uint32_t k_frames = 0x246004;  // the frame list, its count before it
constexpr uint32_t k_trigger_node = 77;

class WaypointFlyer : public kt_test::ObjectRig {
 protected:
  // Three legs of 4 fields along -x through x = 8, 0, -8, -16, the x angle
  // 0x10 a waypoint; frames 0x500 to 0x502.
  void SetUp() override {
    ObjectRig::SetUp();
    plant32(k_flight, 3);
    plant32(k_flight + k_flyer_trigger, k_trigger_node);
    for (uint32_t i = 0; i < 4; i++) {
      const uint32_t w = k_flight + k_flyer_waypoints + k_flyer_point_bytes * i;
      plant_float(w, 8.0f - 8.0f * i);
      plant32(w + k_flyer_point_fields, 4);
      plant16(w + k_flyer_point_angle_x, 0x10 * i);
    }
    plant32(k_frames - 4, 3);
    for (uint32_t i = 0; i < 3; i++) plant32(k_frames + 4 * i, 0x500 + i);
  }
  void start(uint8_t kind) {
    plant32(k_flyer_records + 4 * kind, k_flight);
    plant_object(kind, k_frames, 2.0f, 0, 0, 0x1234);
    run(k_fn_cobj2_flyer_start, k_object);
  }
  std::vector<kt_test::drawn_event> draw() {
    return rig_draw([] { run(k_fn_cobj2_flyer_draw, k_object); });
  }
  // The x of the one node a field draws.
  float drawn_x() {
    const auto events = draw();
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? -1.0f : kt_bits_float(events[0][5]);
  }
};

// Along -x the heading is 0x4000 - 0x3FFF = 1 and the pitch -0x4000 +
// 0x3FFF = -1. Leg 0 takes them at once with the waypoint's x angle; leg 1
// turns from the previous leg's heading the short way (0xE001 to 1 is
// +0x2000) and pitch.
TEST_F(WaypointFlyer, LegsRunTheirFieldsAndTurnFromThePreviousLeg) {
  start(0);
  EXPECT_EQ(peek32(k_object + k_cobj_routine), k_fn_cobj2_flyer_draw);
  EXPECT_EQ(peek16(k_object + k_flyer_last_heading), 0x1234u);
  EXPECT_EQ(draw(), rig_draw([] {
              mtx_load_translation(8, 0, 0);
              mtx_rotate_y_neg(1);
              mtx_rotate_z_neg(0xFFFF);
              mtx_rotate_x_neg(0);
              mtx_scale(2, 2, 2);
              static_cast<void>(node_add_object(0x501));
            }));
  EXPECT_EQ(peek16(k_object + k_flyer_heading), 1u);
  // t = 1/4, 2/4, 3/4; the model reaches x = 0 as leg 1's start.
  for (float x : {6.0f, 4.0f, 2.0f, 0.0f}) EXPECT_EQ(drawn_x(), x);
  EXPECT_EQ(peek16(k_object + k_flyer_leg), 1u);
  EXPECT_EQ(peek16(k_object + k_flyer_done), 1u);
  EXPECT_EQ(peek16(k_object + k_flyer_last_pitch), 0xFFFFu);
  EXPECT_EQ(peek16(k_object + k_flyer_last_heading), 1u);
  EXPECT_EQ(peek16(k_object + k_flyer_last_angle_x), 0u);

  plant16(k_object + k_flyer_last_heading, 0xE001);
  plant16(k_object + k_flyer_last_pitch, 0xFFF7);
  EXPECT_EQ(draw(), rig_draw([] {
              mtx_load_translation(-2, 0, 0);
              mtx_rotate_y_neg(0x800);  // 1 x 0x2000 / 4
              mtx_rotate_y_neg(0xE001);
              mtx_rotate_z_neg(2);      // 1 x 8 / 4
              mtx_rotate_z_neg(0xFFF7);
              mtx_scale(2, 2, 2);
              static_cast<void>(node_add_object(0x500));
            }));
  // Leg 2 ends the record: leg 0 follows.
  for (int f = 0; f < 2 + 4; f++) static_cast<void>(draw());
  EXPECT_EQ(peek16(k_object + k_flyer_leg), 0u);
  EXPECT_EQ(peek16(k_object + k_flyer_last_angle_x), 0x20u);
  EXPECT_EQ(drawn_x(), 8.0f);
}

TEST_F(WaypointFlyer, KindsPickTheirStartLegAndKind40StretchesForASlowPlayer) {
  const struct {
    uint8_t kind;
    int32_t speed;
    uint32_t leg, fields;
  } cases[] = {
      {1, 0, 16, 4},  {2, 0, 0, 4},    {40, 0, 0, 11}, {40, -5, 0, 11},
      {40, 100, 0, 6}, {40, 170, 0, 4}, {40, 200, 0, 4},
  };
  for (const auto& c : cases) {
    start(c.kind);
    EXPECT_EQ(peek16(k_object + k_flyer_leg), c.leg) << int(c.kind);
    plant16(k_object + k_flyer_leg, 0);
    plant32(k_player + k_car_speed, static_cast<uint32_t>(c.speed));
    static_cast<void>(draw());
    EXPECT_EQ(peek32(k_object + k_flyer_fields), c.fields) << int(c.kind) << " " << c.speed;
  }
}

// On the trigger node the flight starts over each field: the first from
// the leg it was on (its waypoint, leg 0 stored), then leg 0's start; off
// the node it flies on.
TEST_F(WaypointFlyer, TheTriggerNodePinsLegZero) {
  start(0);
  plant16(k_object + k_flyer_leg, 2);
  plant16(k_object + k_flyer_done, 3);
  plant16(k_player + k_car_path_node, k_trigger_node);
  EXPECT_EQ(drawn_x(), -8.0f);
  EXPECT_EQ(peek16(k_object + k_flyer_leg), 0u);
  EXPECT_EQ(peek16(k_object + k_flyer_done), 1u);
  EXPECT_EQ(drawn_x(), 8.0f);
  EXPECT_EQ(drawn_x(), 8.0f);
  plant16(k_player + k_car_path_node, 0);
  EXPECT_EQ(drawn_x(), 6.0f);
}

// A leg of no field would divide by 0: it gives way to the next leg.
TEST_F(WaypointFlyer, ALegOfNoFieldIsSkipped) {
  plant32(k_flight + k_flyer_waypoints + k_flyer_point_fields, 0);
  start(0);
  EXPECT_EQ(drawn_x(), 0.0f);
  EXPECT_EQ(peek16(k_object + k_flyer_leg), 1u);
  EXPECT_EQ(drawn_x(), -2.0f);
  // A record of such legs alone draws nothing.
  for (uint32_t i = 0; i < 3; i++) {
    plant32(k_flight + k_flyer_waypoints + k_flyer_point_bytes * i + k_flyer_point_fields, 0);
  }
  start(0);
  EXPECT_TRUE(draw().empty());
}

// A record whose legs have no field draws nothing however many legs it
// counts. The search for a leg of some fields looks at no more legs than
// the record's u16 leg word names (the leg past them, which has fields, is
// never reached), stops quickly and says the cut once across two fields.
TEST_F(WaypointFlyer, ALegSearchStopsAtTheLegsItsWordNames) {
  constexpr uint32_t k_far = 0x600000;  // room for 65,537 legs
  plant32(k_far + k_flyer_trigger, 0xFFFFFFFF);
  plant32(k_far + k_flyer_waypoints + k_flyer_point_bytes * k_object_legs_most + k_flyer_point_fields, 4);
  for (uint32_t legs : {k_object_legs_most, k_object_legs_most + 1, 0xFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(legs);
    flyer_reset();
    start(0);
    plant32(k_flyer_records, k_far);
    plant32(k_far, legs);
    kt_test::capture_log_begin();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(draw().empty());
    EXPECT_TRUE(draw().empty());
    const auto took = std::chrono::steady_clock::now() - begin;
    const std::string log = kt_test::capture_log_end();
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_EQ(peek16(k_object + k_flyer_leg), 0u);
    const std::string said = "[cobj] the flight record at 00600000 has " + std::to_string(legs) +
                             " legs, more than the 65536 of its leg word: 65536 searched\n";
    kt_test::expect_cut_said_once(log, said, legs > k_object_legs_most, "[cobj]");
  }
}

}  // namespace
