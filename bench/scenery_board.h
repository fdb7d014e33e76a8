// The scenery task's board as the scenery bench and the instruction counts
// set it up: course 1 with one layer, the camera and the sight table, and
// the scene model's calls for the ids and list words put left out (a record
// whose entries for them do nothing), so that what is measured is the game's
// work alone. The table path's zone 1 holds `own` ids on layer 0 and zone 0
// 1,024 others, which the whole-sky cache takes. Each bench is its own
// program: the functions are inline here.
#pragma once
#include <cstdint>
#include <vector>

#include "game/course/course_map.h"
#include "game/course/scenery.h"
#include "game/world/frame_cycle.h"
#include "game/world/scene_calls.h"
#include "game/world/world_map.h"
#include "r3d/front/r3d_scene.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/course_builder.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

constexpr uint32_t k_bench_scenery_record = 0x2F0000;
constexpr uint32_t k_bench_scenery_camera = 0x2F1000;
constexpr uint32_t k_bench_scenery_sight = 0x2F2000;
constexpr uint8_t k_bench_scenery_course = 1;

// Each field starts the lists where the set-up opened them (the 16
// levels' positions), as a frame begin would, so that they never fill.
inline uint32_t g_bench_scenery_positions[16];
inline void bench_scenery_lists_again() {
  for (uint32_t l = 0; l < 16; l++) kt_w32(k_list_positions + 4 * l, g_bench_scenery_positions[l]);
}

inline uint64_t bench_scenery_no_ref(uint32_t) { return 0; }
inline int bench_scenery_no_word(uint32_t, uint32_t) { return 0; }
inline void bench_scenery_no_refs(const uint32_t*, uint32_t) {}
inline void bench_scenery_no_words(uint32_t, const uint32_t*, uint32_t) {}
inline world_scene_calls g_bench_quiet_scene;

inline void bench_scenery_board_up() {
  kt_test::reset_board();
  g_bench_quiet_scene = k_world_scene_model;
  g_bench_quiet_scene.static_ref = bench_scenery_no_ref;
  g_bench_quiet_scene.list_word = bench_scenery_no_word;
  g_bench_quiet_scene.static_refs = bench_scenery_no_refs;
  g_bench_quiet_scene.list_words = bench_scenery_no_words;
  world_scene_use(&g_bench_quiet_scene);
  kt_test::program_window().install();
  kt_test::freeze_registry();
  r3d_api_prealloc();
  r3d_scene_reset();
  r3d_lists_init();
  r3d_frame_begin();
  kt_w8(k_course, k_bench_scenery_course);
  kt_w8(k_bench_scenery_record + k_scenery_course, k_bench_scenery_course);
  kt_w32(k_word_104030, 0x100);
  kt_w32(k_camera_director_word, k_bench_scenery_camera);
  kt_w32(k_sight_table_word, k_bench_scenery_sight);
  const uint32_t c = 4 * k_bench_scenery_course;
  kt_w32(k_scenery_layer_counts + c, 1);
  kt_w32(k_scenery_live_objects + c, k_course_none);
  kt_w32(k_scenery_course_nodes + c, k_course_none);
  kt_w32(k_scenery_flag_rules + c, k_course_none);
  kt_w32(k_scenery_layer_slots, k_course_none);
  for (uint32_t l = 0; l < 16; l++) g_bench_scenery_positions[l] = kt_r32(k_list_positions + 4 * l);
}

// Zone 1's layer 0 holds `own` ids; zone 0's holds 1,024 others, which the
// cache takes.
inline void bench_scenery_table_up(uint32_t own) {
  bench_scenery_board_up();
  std::vector<int16_t> sky, zone;
  for (uint32_t i = 0; i < 1024; i++) sky.push_back(int16_t(5000 + i));
  for (uint32_t i = 0; i < own; i++) zone.push_back(int16_t(i));
  kt_w32(k_scenery_cells_word, kt_test::plant_scenery_table({{sky}, {zone}}));
  const uint32_t sight = k_bench_scenery_sight;
  kt_w32(sight, 2);
  kt_w16(sight + 4, 0);
  kt_w16(sight + 6, 1);
  kt_w16(k_bench_scenery_record + k_scenery_zone, 1);
  scenery_sky_reset();
}

// One field of the table path's layer lists.
inline void bench_scenery_table_field() {
  bench_scenery_lists_again();
  scenery_draw_layers(k_bench_scenery_record, [](uint32_t) {});
}
