// Camera scripts: the seek over screen masks, cuts and jumps; the screen
// slot of linked cabinets; the straight line between corners; the angle
// blend through the half turn; start and join; the script's end handing
// the camera to the view a VIEW press chose; the entries' script tables.
// Scripts are planted in guest RAM as runs of 60-byte waypoints.
#include "game/world/camera_scripts.h"

#include <cmath>
#include <vector>

#include "game/cars/car_map.h"
#include "game/course/course_map.h"
#include "game/system/system_map.h"
#include "game/world/camera_views.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_map.h"
#include "runtime/ppc/bits.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_task = 0x181000;
constexpr uint32_t k_dir = 0x181400;
constexpr uint32_t k_car = 0x190000;
constexpr uint32_t k_script = 0x1A0000;
constexpr uint32_t k_identity = 0x1B0000;

void plant_f(uint32_t a, float v) { plant32(a, kt_float_bits(v)); }
float peek_f(uint32_t a) { return kt_bits_float(peek32(a)); }

struct wp {
  int32_t time;
  int32_t eye_ref;
  float eye[3];
  int32_t look_ref = k_ref_world;
  float look[3] = {0, 0, 100};
  float view_angle = 100;
  uint8_t corner = 0;
  uint8_t mask = 0xFF;
  float centre = 0;
};

wp point(int32_t time, float x, float y, float z, uint8_t corner = 0) {
  return wp{time, k_ref_world, {x, y, z}, k_ref_world, {0, 0, 100}, 100, corner};
}
wp terminator(int32_t target) { return wp{-1, target, {0, 0, 0}}; }

uint32_t at(int i) { return k_script + k_wp_bytes * i; }

void plant_script(const std::vector<wp>& wps, uint32_t base = k_script) {
  for (size_t i = 0; i < wps.size(); i++) {
    const uint32_t a = base + k_wp_bytes * static_cast<uint32_t>(i);
    const wp& w = wps[i];
    plant32(a + k_wp_time, static_cast<uint32_t>(w.time));
    plant32(a + k_wp_eye_ref, static_cast<uint32_t>(w.eye_ref));
    plant32(a + k_wp_look_ref, static_cast<uint32_t>(w.look_ref));
    for (int k = 0; k < 3; k++) {
      plant_f(a + k_wp_eye + 4 * k, w.eye[k]);
      plant_f(a + k_wp_look + 4 * k, w.look[k]);
    }
    plant_f(a + k_wp_view_angle, w.view_angle);
    plant_f(a + k_wp_centre, w.centre);
    plant8(a + k_wp_corner, w.corner);
    plant8(a + k_wp_mask, w.mask);
  }
}

class CameraScripts : public kt_test::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    camera_scripts_reset();
    plant32(k_player_car, k_car);
    plant32(k_camera_director_word, k_dir);
    plant32(k_camera_task_slot, k_task);
    plant_f(k_cs_half_turn, 32768.0f);
    const float m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (uint32_t i = 0; i < 12; i++) plant_f(k_identity + 4 * i, m[i]);
    for (uint32_t v = 0; v < k_cam_view_count; v++) plant32(cam_view_at(v) + k_cam_view_frame, k_identity);
    plant32(k_dir + k_dir_frame, k_identity);
  }
  // A clean board again, for a table row that runs a whole script.
  void fresh() {
    TearDown();
    SetUp();
  }
  float eye(int i) { return peek_f(k_dir + k_dir_eye + 4 * i); }
  int32_t counter() { return static_cast<int32_t>(peek32(k_task + k_cs_counter)); }
};

// ---- screen slots and the seek ----------------------------------------------------------

TEST_F(CameraScripts, ScreenSlotOfLinkedCabinets) {
  struct row {
    uint8_t screens, units, cabinet;
    uint32_t slot;
  } rows[] = {
      {0, 4, 3, 0},                                              // a single screen
      {1, 4, 0, 2}, {1, 4, 1, 3}, {1, 4, 2, 4}, {1, 4, 3, 5},    // four units
      {1, 2, 1, 4}, {1, 8, 7, 7},
  };
  for (const row& r : rows) {
    plant8(k_link_setting, r.screens);
    plant8(k_link_count, r.units);
    plant8(k_car_number, r.cabinet);
    EXPECT_EQ(camera_screen_slot(k_task), r.slot) << int(r.units) << " " << int(r.cabinet);
    EXPECT_EQ(peek8(k_task + k_cs_slot), r.slot);
  }
}

TEST_F(CameraScripts, SeekTakesOnlyTheWaypointsOfItsSlot) {
  // Waypoints for slot 2 only (mask 0x20) and for slot 0 only (0x80).
  std::vector<wp> s = {point(0, 1, 0, 0), point(0, 2, 0, 0), point(5, 3, 0, 0), point(5, 4, 0, 0),
                       point(9, 5, 0, 0), terminator(-1)};
  s[0].mask = 0x20;
  s[1].mask = 0x80;
  s[2].mask = 0x20;
  s[3].mask = 0x80;
  s[4].mask = 0xA0;
  plant_script(s);
  struct row {
    uint8_t screens, units, cabinet;
    uint32_t current, next, after;
  } rows[] = {
      {0, 1, 0, at(1), at(3), at(4)},  // single screen: slot 0
      {1, 4, 0, at(0), at(2), at(4)},  // linked cabinet 0 of four: slot 2
  };
  for (const row& r : rows) {
    plant8(k_link_setting, r.screens);
    plant8(k_link_count, r.units);
    plant8(k_car_number, r.cabinet);
    camera_screen_slot(k_task);
    const cs_seek_result got = camera_script_seek(k_task, k_script);
    EXPECT_EQ(got.current, r.current);
    EXPECT_EQ(static_cast<uint32_t>(got.next), r.next);
    EXPECT_EQ(static_cast<int32_t>(peek32(k_task + k_cs_previous)), -1);  // the current one is a cut
    EXPECT_EQ(peek32(k_task + k_cs_after), r.after);
    // From the next one on, the previous is the current.
    camera_script_seek(k_task, r.next);
    EXPECT_EQ(peek32(k_task + k_cs_previous), r.current);
  }
}

TEST_F(CameraScripts, SeekEndsAtCutsTerminatorsAndJumps) {
  plant_script({point(0, 0, 0, 0), point(4, 1, 0, 0), point(0, 2, 0, 0), point(3, 3, 0, 0),
                terminator(static_cast<int32_t>(at(1)))});
  camera_script_seek(k_task, k_script);
  EXPECT_EQ(camera_script_seek(k_task, at(1)).next, -2);             // a cut follows
  EXPECT_EQ(camera_script_seek(k_task, at(3)).next, int32_t(at(1)));  // the jump target
  // A terminator ends the walk whatever its mask.
  plant8(at(4) + k_wp_mask, 0);
  EXPECT_EQ(camera_script_seek(k_task, at(3)).next, int32_t(at(1)));
}

TEST_F(CameraScripts, SlotShiftIsTheSlotsDistanceFromTheCentreTimesTheWidth) {
  plant_f(k_cs_slot_width_a, 1.25f);
  plant_f(0x648A0, 0.5f);  // the width's second term, by the cabinet byte
  plant_f(0x648A4, 2.0f);
  plant8(k_setting_drive_index, 1);
  plant8(k_link_setting, 1);
  plant8(k_link_count, 4);
  plant8(k_car_number, 3);  // slot 5
  std::vector<wp> s = {point(0, 0, 0, 0), point(8, 0, 0, 0), terminator(-1)};
  s[0].centre = 4.0f;
  s[1].centre = 6.5f;
  s[1].corner = 1;
  plant_script(s);
  camera_screen_slot(k_task);
  camera_script_seek(k_task, k_script);
  const float width = 1.25f + 2.0f;
  EXPECT_EQ(peek_f(k_task + k_cs_shift_current), (4.0f - (0.5f + 5.0f)) * width);
  EXPECT_EQ(peek_f(k_task + k_cs_shift_next), (6.5f - (0.5f + 5.0f)) * width);
  EXPECT_EQ(peek32(k_task + k_cs_slot_switch), 0u);
}

// ---- the curve ---------------------------------------------------------------------------

TEST_F(CameraScripts, BetweenCornersTheEyeMovesOnAStraightLineAtConstantSpeed) {
  for (uint8_t corners : {1, 0}) {
    fresh();
    plant_script({point(0, 0, 0, 0), point(10, 10, 0, 0, corners), point(20, 20, 40, 0, corners),
                  point(30, 60, 40, 0), terminator(-1)});
    camera_script_start(k_task, k_script);
    for (int f = 1; f < 10; f++) camera_script_step_run(k_task);
    ASSERT_EQ(peek32(k_task + k_cs_current), at(1));
    // The fields of the second segment: expected on the line from (10, 0)
    // to (20, 40) at the fraction the path parameter gives.
    float param = peek_f(k_task + k_cs_param);
    EXPECT_EQ(param, 1.0f);
    bool on_line = true;
    for (int f = 0; f < 10; f++) {
      camera_script_step_run(k_task);
      const float u = param - 1.0f;
      const float x = 10.0f + (20.0f - 10.0f) * u;
      const float y = 0.0f + (40.0f - 0.0f) * u;
      if (eye(0) != x || eye(1) != y) on_line = false;
      param = param + static_cast<float>(1.0 / 10.0);
    }
    EXPECT_EQ(on_line, corners == 1) << int(corners);
  }
}

TEST_F(CameraScripts, HermiteCurveTangentsFromTheNeighbours) {
  // Four waypoints at times 0, 4, 8, 12; the segment from the second to the
  // third at u = 0.5: D1 = (P2 - P0) / 8, D2 = (P3 - P1) / 8, s = 4.
  plant_script({point(0, 0, 0, 0), point(4, 4, 0, 0), point(8, 8, 8, 0), point(12, 8, 16, 0), terminator(-1)});
  const float p[4][3] = {{0, 0, 0}, {4, 0, 0}, {8, 8, 0}, {8, 16, 0}};
  float out[3];
  camera_path_point(at(1), int32_t(at(2)), int32_t(at(0)), int32_t(at(3)), 1.5f, p, out);
  const float u = 0.5f, u2 = u * u, u3 = u2 * u;
  const float h00 = ((2.0f * u3) - (3.0f * u2)) + 1.0f, h10 = (u3 - 2.0f * u2) + u;
  const float h01 = -2.0f * u3 + 3.0f * u2, h11 = u3 - u2;
  for (int i = 0; i < 2; i++) {
    const float d1 = (p[2][i] - p[0][i]) / 8.0f, d2 = (p[3][i] - p[1][i]) / 8.0f;
    const float want = ((h00 * p[1][i] + (h10 * d1) * 4.0f) + h01 * p[2][i]) + (h11 * d2) * 4.0f;
    EXPECT_EQ(out[i], want) << i;
  }
  // Coinciding ends give the point itself.
  const float same[4][3] = {{0, 0, 0}, {3, 3, 3}, {3, 3, 3}, {9, 9, 9}};
  camera_path_point(at(1), int32_t(at(2)), int32_t(at(0)), int32_t(at(3)), 1.5f, same, out);
  EXPECT_EQ(out[0], 3.0f);
}

// ---- angles and lens ---------------------------------------------------------------------

TEST_F(CameraScripts, AngleBlendTakesTheShortWayThroughTheHalfTurn) {
  struct row {
    float a, b, t, want;
  } rows[] = {
      {0x7F00, -0x7F00, 1.0f, 0x8100}, {0x7F00, -0x7F00, 0.5f, 0x8000}, {-0x7F00, 0x7F00, 1.0f, -0x8100},
      {100, 300, 0.5f, 200},           {0, 0x8000, 1.0f, -0x8000},      {0, 0x7FFF, 1.0f, 0x7FFF},
  };
  for (const row& r : rows) EXPECT_EQ(cs_angle_blend(r.a, r.b, r.t, 32768.0f), r.want) << r.a << " " << r.b;
}

TEST_F(CameraScripts, ViewAnglesAreBlendedThroughTheHalfTurnInAStep) {
  // Both waypoints ride on driver views (0 and the chosen car's 1), whose
  // yaws are 0x7F00 and 0x8100: half way (field 2 of 4) the yaw is 0x8000.
  std::vector<wp> s = {point(0, 0, 0, 0), point(4, 0, 0, 0), terminator(-1)};
  s[0].eye_ref = k_ref_view_0;
  s[1].eye_ref = k_ref_chosen_view;
  plant_script(s);
  plant8(k_chosen_car, 1);
  plant16(cam_view_at(0) + k_cam_view_angles + 2, 0x7F00);
  plant16(cam_view_at(1) + k_cam_view_angles + 2, 0x8100);
  camera_script_start(k_task, k_script);
  EXPECT_EQ(peek16(k_dir + k_dir_angles + 2), 0x7F00);
  camera_script_step_run(k_task);
  camera_script_step_run(k_task);
  EXPECT_EQ(peek16(k_dir + k_dir_angles + 2), 0x8000);
}

TEST_F(CameraScripts, AimedWaypointLooksAtItsTarget) {
  // From the origin towards +x: yaw atan2(x, z) = a quarter turn, less the
  // half turn; no pitch; the roll as given.
  std::vector<wp> s = {point(0, 0, 0, 0), point(5, 0, 0, 0), terminator(-1)};
  s[0].look[0] = 50;
  s[0].look[2] = 0;
  plant_script(s);
  plant_f(at(0) + k_wp_roll, 0x100);
  float a[3];
  camera_build_frames(k_task, at(0), int32_t(at(1)));
  shot_angles(at(0), a);
  EXPECT_EQ(a[0], 0.0f);
  EXPECT_EQ(a[1], static_cast<float>((0x4000 - 0x8000) & 0xFFFF));
  EXPECT_EQ(a[2], 256.0f);
}

// ---- start, join, end --------------------------------------------------------------------

TEST_F(CameraScripts, JoinStartsTwoFieldsIntoTheFirstSegment) {
  std::vector<wp> s = {point(0, 0, 0, 0), point(10, 10, 0, 0, 1), terminator(-1)};
  s[1].view_angle = 200;
  plant_script(s);
  struct row {
    bool join;
    float x;
    uint32_t lens;
    int32_t counter;
    uint8_t flag;
  } rows[] = {{false, 0.0f, 100, 1, 255}, {true, 10.0f * (2.0f * 0.1f), 120, 3, 0}};
  for (const row& r : rows) {
    if (r.join)
      camera_script_join(k_task, k_script);
    else
      camera_script_start(k_task, k_script);
    EXPECT_EQ(eye(0), r.x);
    EXPECT_EQ(peek16(k_dir + k_dir_view_angle), r.lens);
    EXPECT_EQ(counter(), r.counter);
    EXPECT_EQ(peek8(k_byte_104050), r.flag);
    EXPECT_EQ(peek32(k_task + k_cs_routine), k_fn_camera_script_step);
    EXPECT_EQ(peek32(k_collide_view_word), 1u);
    EXPECT_EQ(peek32(k_dir + k_dir_frame), k_cs_position_inverse);
  }
}

TEST_F(CameraScripts, CutRestartsTheCounterAndJumpContinues) {
  plant_script({point(0, 0, 0, 0), point(2, 2, 0, 0), point(0, 5, 0, 0), point(3, 8, 0, 0),
                terminator(static_cast<int32_t>(at(0)))});
  camera_script_start(k_task, k_script);
  camera_script_step_run(k_task);  // field 2 reaches the end of the shot
  EXPECT_EQ(peek32(k_task + k_cs_current), at(2));
  EXPECT_EQ(peek32(k_task + k_cs_next), at(3));
  EXPECT_EQ(counter(), 0);
  EXPECT_EQ(peek_f(k_task + k_cs_param), 0.0f);
  camera_script_step_run(k_task);
  EXPECT_EQ(eye(0), 5.0f);  // the cut's first field
  camera_script_step_run(k_task);
  camera_script_step_run(k_task);
  // The jump goes back to the start, which is a cut.
  EXPECT_EQ(peek32(k_task + k_cs_current), at(3));
  EXPECT_EQ(peek32(k_task + k_cs_next), at(0));
  EXPECT_EQ(counter(), 3);
  EXPECT_EQ(peek32(k_task + k_cs_routine), k_fn_camera_script_step);
}

TEST_F(CameraScripts, EndBlendsIntoTheViewAVIEWPressChose) {
  struct row {
    uint32_t press;
    uint32_t view;
  } rows[] = {{k_sw_view4, 3}, {k_sw_view1, 0}};
  for (const row& r : rows) {
    fresh();
    plant_script({point(0, 0, 0, 0), point(2, 0, 0, 0), terminator(-1)});
    plant_f(cam_view_at(r.view) + k_cam_view_eye, 31.0f);
    plant8(k_byte_1042C0, 2);
    camera_script_start(k_task, k_script);
    plant32(k_switch_record_main + 4, r.press);
    camera_script_step_run(k_task);
    EXPECT_EQ(peek8(k_byte_1042C0), r.view);
    EXPECT_EQ(peek32(k_task + k_cs_routine), k_fn_camera_view_update);
    EXPECT_EQ(peek32(k_collide_view_word), 0u);
    EXPECT_EQ(peek32(k_task + k_cs_length), 31u);
    // The view update ran in the same field: the first of 31 steps.
    EXPECT_EQ(counter(), 30);
    EXPECT_NEAR(eye(0), 1.0f, 1e-5f);
    EXPECT_EQ(camera_scripts_mended(), 0u);
  }
}

TEST_F(CameraScripts, NoNextWaypointEndsTheScript) {
  // A jump target of 0 after the last waypoint clears the counter and both
  // waypoints; the step after it, without a next waypoint, ends the script
  // instead of reading address 0.
  plant_script({point(0, 0, 0, 0), point(2, 0, 0, 0), terminator(0)});
  camera_script_start(k_task, k_script);
  camera_script_step_run(k_task);
  EXPECT_EQ(peek32(k_task + k_cs_routine), k_fn_camera_script_step);
  EXPECT_EQ(counter(), 0);
  EXPECT_EQ(peek32(k_task + k_cs_current), 0u);
  EXPECT_EQ(peek32(k_task + k_cs_next), 0u);
  EXPECT_EQ(camera_scripts_mended(), 0u);
  camera_script_step_run(k_task);
  EXPECT_EQ(peek32(k_task + k_cs_routine), k_fn_camera_view_update);
  EXPECT_EQ(camera_scripts_mended(), 1u);

  plant32(k_task + k_cs_current, at(0));
  plant32(k_task + k_cs_next, static_cast<uint32_t>(-1));
  plant32(k_task + k_cs_routine, k_fn_camera_script_step);
  camera_script_step_run(k_task);
  EXPECT_EQ(peek32(k_task + k_cs_routine), k_fn_camera_view_update);
  EXPECT_EQ(camera_scripts_mended(), 2u);
}

TEST_F(CameraScripts, ScriptWithoutWaypointsForTheScreenEnds) {
  plant_script({point(0, 0, 0, 0), point(2, 0, 0, 0), terminator(-1)});
  plant8(at(0) + k_wp_mask, 0x01);
  plant8(at(1) + k_wp_mask, 0x01);
  camera_script_start(k_task, k_script);  // the walk finds nothing for slot 0
  EXPECT_EQ(peek32(k_task + k_cs_routine), k_fn_camera_view_update);
  EXPECT_GE(camera_scripts_mended(), 1u);
}

// ---- the entries' tables ------------------------------------------------------------------

TEST_F(CameraScripts, EntriesPickTheirScripts) {
  plant8(k_course, 2);
  plant8(k_chosen_car, 3);
  // The demo: the course's row with the rolling start, else the plain one.
  plant32(k_cs_demo_rows + 16, 0x1A1000);
  EXPECT_EQ(camera_demo_script_of(), k_cs_demo_plain);
  plant8(k_rolling_start_flag, 1);
  EXPECT_EQ(camera_demo_script_of(), 0x1A1000u);
  // The goal: the course's pair, the second with the player car's flag.
  plant32(k_cs_goal_rows + 16, 0x1A2000);
  plant32(k_cs_goal_rows + 20, 0x1A3000);
  EXPECT_EQ(camera_goal_script_of(), 0x1A2000u);
  plant32(k_car + k_car_flags, 0x4);
  EXPECT_EQ(camera_goal_script_of(), 0x1A3000u);
}

TEST_F(CameraScripts, CourseScriptChoosesByTheLinkSetUp) {
  plant_script({point(0, 0, 0, 0), point(4, 7, 0, 0), terminator(-1)}, k_script);
  plant_script({point(0, 0, 0, 0), point(4, 9, 0, 0, 1), terminator(-1)}, k_script + 0x1000);
  plant8(k_course, 1);
  plant32(k_cs_course_single + 4, k_script);
  plant32(k_cs_course_wide + 4, k_script + 0x1000);
  struct row {
    uint8_t screens, units, group;
    uint32_t script;
    uint8_t screen;
  } rows[] = {
      {0, 4, 0, k_script, 2},           // a single screen
      {1, 2, 0, k_script, 2},           // too few units
      {1, 4, 1, k_script, 2},           // a group left
      {1, 4, 0, k_script + 0x1000, 0},  // side by side
  };
  for (const row& r : rows) {
    plant8(k_link_setting, r.screens);
    plant8(k_link_count, r.units);
    plant8(k_link_group, r.group);
    plant8(k_car_number, 2);
    camera_course_script(k_task);
    EXPECT_EQ(peek32(k_task + k_cs_current) & ~0xFFFu, r.script);
    EXPECT_EQ(peek8(k_car + 155), r.screen);
    EXPECT_EQ(peek32(k_task + k_cs_routine), k_fn_camera_script_step);
  }
}

}  // namespace
