// The other-cars display: which cars the radar shows, which linked units
// get a marker and at what scale, the radar height the buttons move, and
// the map's markers in a single-cabinet and a linked race.
#include <vector>

#include "game/race/hud.h"
#include "game/race/hud_map.h"
#include "game/world/camera_views.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/hud_test.h"
#include "tests/support/game/node_log.h"

namespace {

using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::plant_f32;

constexpr uint32_t k_rivals = 0x1A0000;
constexpr uint32_t k_camera = 0x1D0000;

uint32_t f(float v) { return kt_float_bits(v); }

class HudMarkers : public kt_test::HudTest {
 protected:
  void SetUp() override {
    kt_test::HudTest::SetUp();
    kt_test::program_window w = hud_image();
    // Unit u's marker 2000 + u, blip 2100 + u, map marker 2200 + u.
    std::vector<uint32_t> markers, blips, maps;
    for (uint32_t u = 0; u < 8; u += 2) {
      markers.push_back((2000 + u) << 16 | (2001 + u));
      blips.push_back((2100 + u) << 16 | (2101 + u));
      maps.push_back((2200 + u) << 16 | (2201 + u));
    }
    w.table(k_unit_marker_objects, markers);
    w.table(k_unit_blip_objects, blips);
    w.table(k_unit_map_objects, maps);
    w.table(k_course_map_heights, {f(5), f(2)});
    w.table(k_course_map_objects, {3000u << 16});
    // Model m's map texture 16 m.
    std::vector<uint32_t> textures;
    for (uint32_t m = 0; m < 10; m += 2) textures.push_back(16 * m << 16 | 16 * (m + 1));
    w.table(k_model_map_textures, textures);
    w.table(k_marker_size_k, {f(0.01f), f(1), f(1), f(1), f(1), f(100), f(10), f(1), f(1),
                              f(0), f(20), f(3), f(1), f(4), f(1.5f)});
    w.install();
    flow_ready();
    hud_ready();
    scenes_ready();
    plant32(k_camera_director_word, k_camera);
    plant16(k_camera + k_dir_view_angle, 0x2000);
    plant32(k_car + k_car_flags, k_car_flag_active);
    plant32(k_course_length, 100);
  }
  static uint32_t rival(uint32_t i) { return k_rivals + k_car_record_bytes * i; }
  // The race order: the player first, then n rivals, each active.
  static void race_of(uint32_t n) {
    plant32(k_race_order, k_car);
    for (uint32_t i = 0; i < n; i++) {
      plant32(k_race_order + 4 * (i + 1), rival(i));
      plant32(rival(i) + k_car_flags, k_car_flag_active);
    }
    plant32(k_race_cars, n + 1);
  }
  // A linked race whose rival i is driven by unit i + 1 (car index i + 1).
  static void linked(uint32_t n) {
    plant8(k_link_setting, 1);
    plant8(k_link_racers, uint8_t(n + 1));
    uint32_t bits = 1;
    for (uint32_t i = 0; i < n; i++) {
      plant8(rival(i) + k_car_grid_slot, uint8_t(i + 1));
      plant8(rival(i) + k_car_unit_byte, uint8_t(i + 1));
      bits |= 2u << i;
    }
    plant32(k_link_racer_mask, bits);
  }
  std::vector<uint32_t> drawn(uint32_t routine) {
    frame_start();
    rec->clear();
    kt_ctx.r[12] = k_record;
    kt_ctx.r[16] = k_car;
    kt_call(routine);
    return kt_test::node_log(*rec).objects();
  }
};

// The radar shows the cars within ten path nodes of the player, and those
// just across the lap line (course length less 9 or more); not the
// inactive ones.
TEST_F(HudMarkers, TheRadarShowsTheCarsNearOnThePath) {
  struct Case {
    uint16_t player, car;
    bool active, shown;
  } cases[] = {
      {50, 60, true, true},  {50, 61, true, false}, {50, 40, true, true},
      {50, 39, true, false}, {5, 96, true, true},   {5, 95, true, false},
      {96, 5, true, true},   {50, 50, false, false},
  };
  race_of(1);
  for (const Case& c : cases) {
    plant16(k_car + k_car_path_node, c.player);
    plant16(rival(0) + k_car_path_node, c.car);
    plant32(rival(0) + k_car_flags, c.active ? k_car_flag_active : 0);
    const std::vector<uint32_t> expect =
        c.shown ? std::vector<uint32_t>{k_radar_blip_object} : std::vector<uint32_t>{};
    EXPECT_EQ(drawn(k_fn_hud_radar), expect) << c.player << " " << c.car;
  }
}

// START with VIEW 1 raises the radar by one a field up to its high limit,
// VIEW 2 lowers it, the two together cancel, neither counts without START.
TEST_F(HudMarkers, TheButtonsMoveTheRadarWithinItsLimits) {
  struct Case {
    float from;
    uint32_t held;
    float to;
  } cases[] = {
      {10, k_switch_start | k_switch_view_1, 11},
      {10, k_switch_start | k_switch_view_2, 9},
      {10, k_switch_start | k_switch_view_1 | k_switch_view_2, 10},
      {10, k_switch_view_1, 10},
      {20, k_switch_start | k_switch_view_1, 20},
      {0, k_switch_start | k_switch_view_2, 0},
  };
  for (const Case& c : cases) {
    plant_f32(k_record + k_hud_radar_height, c.from);
    plant32(k_switch_record_main, c.held);
    kt_ctx.r[12] = k_record;
    kt_call(k_fn_radar_height);
    EXPECT_EQ(peek32(k_record + k_hud_radar_height), f(c.to)) << c.from << " " << c.held;
  }
}

// Markers in a linked race: each other unit's car within the depth limits
// gets its pole and marker, except in its eight fields of 64; a car just
// inside the near limit gets scale 1, one further out its depth times the
// factor.
TEST_F(HudMarkers, LinkedUnitsGetMarkersWithinTheDepthLimits) {
  race_of(3);
  linked(3);
  plant_f32(rival(0) + k_car_z, 10.0f);   // at the near limit: none
  plant_f32(rival(1) + k_car_z, 50.0f);   // inside
  plant_f32(rival(2) + k_car_z, 100.0f);  // at the far limit: none
  plant32(k_frame_counter, 0);
  EXPECT_EQ(drawn(k_fn_hud_rival_markers),
            (std::vector<uint32_t>{k_marker_pole_object, 2002}));
  plant32(k_frame_counter, 2 * 8 + 7);  // unit 2's phase
  EXPECT_EQ(drawn(k_fn_hud_rival_markers), std::vector<uint32_t>{});
  plant32(k_frame_counter, 3 * 8);
  EXPECT_EQ(drawn(k_fn_hud_rival_markers_if_linked),
            (std::vector<uint32_t>{k_marker_pole_object, 2002}));
  plant8(k_link_setting, 0);
  EXPECT_EQ(drawn(k_fn_hud_rival_markers_if_linked), std::vector<uint32_t>{});

  plant_f32(rival(0) + k_car_z, 10.5f);
  EXPECT_EQ(hud_marker_scale(rival(0), k_camera, 0.0625), 1.0);
  plant_f32(rival(0) + k_car_z, 99.0f);
  EXPECT_EQ(hud_marker_scale(rival(0), k_camera, 0.0625), 6.1875);
}

// The depth step reached by its guest address takes the car in r17 and the
// camera record in r26, as the markers' loop holds them, and leaves the
// car's depth along the camera's heading in f1.
TEST_F(HudMarkers, TheDepthStepLeavesTheCarsDepthFromTheCamera) {
  plant_f32(rival(0) + k_car_x, 30.0f);
  plant_f32(rival(0) + k_car_z, 50.0f);
  plant_f32(k_camera + k_dir_world_eye, 10.0f);
  plant_f32(k_camera + k_dir_world_eye + 8, 20.0f);
  // 20 across and 30 ahead: a quarter turn measures the 20 across, a half
  // turn looks away.
  struct Case {
    uint16_t heading;
    double depth;
  } cases[] = {{0, 30.0}, {0x4000, 20.0}, {0x8000, -30.0}};
  for (const Case& c : cases) {
    plant16(k_camera + k_director_heading, c.heading);
    kt_ctx.r[17] = rival(0);
    kt_ctx.r[26] = k_camera;
    kt_ctx.f[1] = 0;
    kt_call(k_fn_marker_scale);
    EXPECT_NEAR(kt_ctx.f[1], c.depth, 1e-4) << c.heading;
    EXPECT_EQ(kt_ctx.r[17], rival(0));
    EXPECT_EQ(kt_ctx.r[26], k_camera);
  }
}

// The map: the course, then in a single-cabinet race the car behind when
// the player leads or else the leader, then the player; in a linked race
// every other unit's car with its unit's marker and texture, each a step
// lower. No rivals: nothing at all.
TEST_F(HudMarkers, TheMapShowsThePlayerAndWhoMatters) {
  race_of(2);
  plant8(k_car + k_car_place, 0);
  EXPECT_EQ(drawn(k_fn_hud_course_map),
            (std::vector<uint32_t>{3000, k_map_behind_object, k_map_player_object}));
  plant8(k_car + k_car_place, 1);
  EXPECT_EQ(drawn(k_fn_hud_course_map),
            (std::vector<uint32_t>{3000, k_map_leader_object, k_map_player_object}));
  EXPECT_EQ(peek32(k_race_order), k_car);

  linked(2);
  plant8(rival(0) + k_car_model, 3);
  plant8(rival(1) + k_car_model, 8);
  drawn(k_fn_hud_course_map);
  const kt_test::node_log log(*rec);
  ASSERT_EQ(log.objects(), (std::vector<uint32_t>{3000, 2201, 2202, k_map_player_object}));
  EXPECT_EQ(log.rows()[1].or_word, (16 * 3 + 3 * 1) << 3 << 16);
  EXPECT_EQ(log.rows()[2].or_word, 0x20000000u);  // model 8 of unit 2

  plant32(k_word_1051A0, 1);
  EXPECT_EQ(drawn(k_fn_hud_other_cars_if_any), std::vector<uint32_t>{});
}

}  // namespace
