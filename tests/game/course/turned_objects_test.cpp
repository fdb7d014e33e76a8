// The turned, swinging and lap-signal objects: what each kind draws a
// field, against the matrix and node steps with hand-computed angles.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "game/course/course_map.h"
#include "game/course/course_objects.h"
#include "game/course/object_kinds.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "game/world/nodes.h"
#include "runtime/devices/guest_map.h"
#include "runtime/ppc/bits.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/object_rig.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;

constexpr uint32_t k_ids = 0x242000;  // a list of object ids
constexpr uint16_t k_yaw = 0x1234;

class TurnedObjects : public kt_test::ObjectRig {
 protected:
  void SetUp() override {
    ObjectRig::SetUp();
    for (uint32_t i = 0; i < 16; i++) plant32(k_ids + 4 * i, 0x300 + i);
  }
  // The start, which must name the draw, then the draw in the given field.
  std::vector<kt_test::drawn_event> start_and_draw(uint32_t start, uint32_t draw,
                                                   uint32_t field) {
    run(start, k_object);
    EXPECT_EQ(peek32(k_object + k_cobj_routine), draw);
    plant32(k_frame_counter, field);
    return rig_draw([&] { run(draw, k_object); });
  }
  static void add(uint32_t id) { static_cast<void>(node_add_object(id)); }
  static void add_at(uint32_t id) { static_cast<void>(node_add_object_at(id)); }
};

TEST_F(TurnedObjects, TheRockerStepsThroughItsWave) {
  const struct {
    uint32_t byte;
    int32_t angle;
  } cases[] = {{0, 0}, {15, 1080}, {16, 1092}, {31, 12}, {32, 0}, {48, -1092}, {63, -12}};
  for (const auto& c : cases) EXPECT_EQ(rocker_angle(c.byte), c.angle) << c.byte;
}

// Every kind through its start and one field's draw; the field's low byte
// and the yaw give the angles.
TEST_F(TurnedObjects, EachKindDrawsItsTurns) {
  const uint32_t r = k_object;
  plant_float(k_pendulum_swing, 2.5f);
  plant_float(k_train_drift_x, 2.0f);
  plant_float(k_train_drift_y, -1.0f);
  struct Case {
    std::string name;
    uint32_t start, draw, field;
    bool seen;
    std::function<void()> reference;
  };
  const Case cases[] = {
      {"seen object", k_fn_cobj_seen_object_start, k_fn_cobj_seen_object_draw, 7, true,
       [&] { object_draw_turned(r, k_yaw); }},
      {"seen object out of sight", k_fn_cobj_seen_object_start, k_fn_cobj_seen_object_draw,
       7, false, [] {}},
      {"spinner a", k_fn_cobj_spinner_a_start, k_fn_cobj_spinner_a_draw, 0x10003, true,
       [&] { object_draw_turned(r, 0x600); }},
      {"spinner b", k_fn_cobj_spinner_b_start, k_fn_cobj_spinner_b_draw, 0x83, true,
       [&] { object_draw_turned(r, 0x600); }},
      {"spinner b out of sight", k_fn_cobj_spinner_b_start, k_fn_cobj_spinner_b_draw, 3,
       false, [] {}},
      {"spinner c", k_fn_cobj_spinner_c_start, k_fn_cobj_spinner_c_draw, 0x103, false,
       [&] { object_draw_turned(r, 0x300); }},
      {"rocker", k_fn_cobj_rocker_start, k_fn_cobj_rocker_draw, 0x12F, false,
       [&] {
         object_place(r);
         mtx_rotate_z_neg(0x10000 - 1080);
         mtx_rotate_y_neg(k_yaw);
         add(0x300);
       }},
      // sin(0x4000) x 2.5 rounds to the even 2; sin(0xC000) x 2.5 to -2.
      {"pendulum", k_fn_cobj_pendulum_start, k_fn_cobj_pendulum_draw, 32, false,
       [&] {
         object_place(r);
         mtx_rotate_z_neg(2);
         add(0x300);
       }},
      {"pendulum back", k_fn_cobj_pendulum_start, k_fn_cobj_pendulum_draw, 96, false,
       [&] {
         object_place(r);
         mtx_rotate_z_neg(0x10000 - 2);
         add(0x300);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plant_object(2, 0x300, 10, 20, 30, k_yaw, c.seen);
    EXPECT_EQ(start_and_draw(c.start, c.draw, c.field), rig_draw(c.reference));
  }
}

// The group's start moves its list by the kind's four ids; the train
// drifts by the field counter's low 10 bits and hides in the pit.
TEST_F(TurnedObjects, GroupsAndTrainsDrawFourModels) {
  const uint32_t r = k_object;
  plant_float(k_train_drift_x, 2.0f);
  plant_float(k_train_drift_y, -1.0f);
  plant_object(2, k_ids, 10, 20, 30, k_yaw);
  EXPECT_EQ(start_and_draw(k_fn_cobj_group_start, k_fn_cobj_group_draw, 1), rig_draw([&] {
              object_place(r);
              mtx_rotate_y_neg(k_yaw);
              for (uint32_t id : {0x308, 0x309, 0x30A, 0x30B}) add(id);
            }));
  EXPECT_EQ(peek32(r + k_cobj_object), k_ids + 32);
  plant32(r + k_object_sight_row, k_unseen_row);
  EXPECT_TRUE(rig_draw([&] { run(k_fn_cobj_group_draw, r); }).empty());

  plant_object(2, k_ids, 10, 20, 30, k_yaw);
  EXPECT_EQ(start_and_draw(k_fn_cobj_train_start, k_fn_cobj_train_draw, 0x405), rig_draw([&] {
              mtx_identity();
              mtx_translate(10, -5, 0);
              object_offset(r);
              mtx_rotate_y_neg(k_yaw);
              mtx_rotate_y_neg(0x7FFF);
              for (uint32_t id : {0x300, 0x301, 0x302, 0x303}) add(id);
            }));
  plant32(k_player + k_car_flags, k_car_flag_in_pit);
  EXPECT_TRUE(rig_draw([&] { run(k_fn_cobj_train_draw, r); }).empty());
}

// A flag with yaw 0 waves on every lap but the final one, one with a yaw
// on the final lap alone; its counter starts at the kind and goes on only
// in the fields it is drawn.
TEST_F(TurnedObjects, FlagsWaveOnTheirLapsAndResume) {
  const uint32_t r = k_object;
  plant_float(k_flag_swing, 100.0f);
  const auto wave = [&](uint32_t c) {
    return rig_draw([&] {
      object_place(r);
      mtx_rotate_x_neg(static_cast<uint32_t>(kt_round_i32(double(vorn_sin(c << 10)) * 100.0)));
      add(0x300);
    });
  };
  for (uint16_t yaw : {uint16_t(0), uint16_t(1)}) {
    SCOPED_TRACE(yaw);
    plant_object(5, 0x300, 1, 2, 3, yaw);
    run(k_fn_cobj_flag_start, r);
    EXPECT_EQ(peek32(r + k_cobj_routine), k_fn_cobj_flag_draw);
    EXPECT_EQ(peek16(r + k_cobj_counter), 5u);
    const uint8_t shown = yaw ? 3 : 1, hidden = yaw ? 1 : 3;
    plant_laps(shown, 3);
    EXPECT_EQ(rig_draw([&] { run(k_fn_cobj_flag_draw, r); }), wave(6));
    plant_laps(hidden, 3);
    EXPECT_TRUE(rig_draw([&] { run(k_fn_cobj_flag_draw, r); }).empty());
    EXPECT_EQ(peek16(r + k_cobj_counter), 6u);
    plant_laps(shown, 3);
    EXPECT_EQ(rig_draw([&] { run(k_fn_cobj_flag_draw, r); }), wave(7));
  }
}

// The board's frame by the player's lap, and the laps to go in digits
// (the digit table at k_ids, digit n = 0x300 + n).
TEST_F(TurnedObjects, TheLapBoardShowsTheLapsToGo) {
  const uint32_t r = k_object;
  plant_float(k_lap_digit_spacing, 4.0f);
  const auto digits = [&](uint32_t first, uint32_t second) {
    return [=] {
      const mtx_saved saved = mtx_save();
      object_offset(r);
      add_at(first);
      mtx_translate(4, 0, 0);
      add_at(second);
      mtx_restore(saved);
      add_at(k_lap_board_to_go);
    };
  };
  const auto frame = [](uint32_t id) { return [=] { add_at(id); }; };
  struct Case {
    std::string name;
    uint8_t completed, laps;
    uint32_t field;
    std::function<void()> shown;
  };
  const Case cases[] = {
      {"no lap yet", 0, 5, 0, frame(k_lap_board_none)},
      {"3 to go", 2, 5, 0, digits(0x303, k_lap_board_one_digit)},
      {"12 to go", 3, 15, 7, digits(0x301, 0x302)},
      {"one before the last", 4, 5, 0, frame(k_lap_board_next_last)},
      {"final lap", 5, 5, 0, frame(k_lap_board_final)},
      {"blank", 2, 5, 8, frame(k_lap_board_blank)},
      // After the finish the laps to go are below 0: digit 0.
      {"after the finish", 7, 5, 0, digits(0x300, k_lap_board_one_digit)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plant_object(0, k_ids, 10, 20, 30, 0);
    plant16(r + k_cobj_counter, 9);
    run(k_fn_cobj_lap_board_start, r);
    EXPECT_EQ(peek32(r + k_cobj_routine), k_fn_cobj_lap_board_draw);
    EXPECT_EQ(peek16(r + k_cobj_counter), 0u);
    plant_laps(c.completed, c.laps);
    plant32(k_frame_counter, c.field);
    EXPECT_EQ(rig_draw([&] { run(k_fn_cobj_lap_board_draw, r); }), rig_draw([&] {
                mtx_identity();
                c.shown();
              }));
  }
  plant32(r + k_object_sight_row, k_unseen_row);
  EXPECT_TRUE(rig_draw([&] { run(k_fn_cobj_lap_board_draw, r); }).empty());
}

}  // namespace
