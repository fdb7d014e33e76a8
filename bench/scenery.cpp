// The scenery task's two paths a field. BM_SceneryLive: the live path
// (scenery_draw_live) on a 32 x 32 grid whose 1,024 cells all hold
// scenery, one in eight opaque, the camera in the middle turning 0x0400 a
// field; it reports the cells the rays entered a field, the host time a
// field and the time a cell entered (target <= 10 ns). BM_SceneryTable:
// the table path's layer lists (scenery_draw_layers) for a zone of 2,047
// ids with the whole-sky cache of 1,024 others, which fills the list to its
// 2,048 ids (target <= 10 us a field), and apart a zone of 4,000 ids that
// draws its own first 2,048 without the cache. The scene model's calls for
// the ids and list words put are left out (a record whose two entries do
// nothing), so that the clock sees the game's work alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "game/course/course_map.h"
#include "game/course/scenery.h"
#include "game/course/scenery_grid.h"
#include "game/system/matrix.h"
#include "game/world/frame_cycle.h"
#include "game/world/scene_calls.h"
#include "game/world/world_map.h"
#include "r3d/front/r3d_scene.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/guest_map.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/course_builder.h"
#include "tests/support/guest_fixture.h"
#include "tests/support/program_window.h"

namespace {

constexpr uint32_t k_record = 0x2F0000;
constexpr uint32_t k_camera = 0x2F1000;
constexpr uint32_t k_sight = 0x2F2000;
constexpr uint8_t k_course_number = 1;
// Each field starts the lists where the set-up opened them (the 16
// levels' positions), as a frame begin would, so that they never fill.
uint32_t g_positions[16];
void keep_positions() {
  for (uint32_t l = 0; l < 16; l++) g_positions[l] = kt_r32(k_list_positions + 4 * l);
}
void lists_again() {
  for (uint32_t l = 0; l < 16; l++) kt_w32(k_list_positions + 4 * l, g_positions[l]);
}

uint64_t no_ref(uint32_t) { return 0; }
int no_word(uint32_t, uint32_t) { return 0; }
world_scene_calls g_quiet_scene;

void board_up() {
  kt_test::reset_board();
  g_quiet_scene = k_world_scene_model;
  g_quiet_scene.static_ref = no_ref;
  g_quiet_scene.list_word = no_word;
  world_scene_use(&g_quiet_scene);
  kt_test::program_window().install();
  kt_test::freeze_registry();
  r3d_api_prealloc();
  r3d_scene_reset();
  r3d_lists_init();
  r3d_frame_begin();
  kt_w8(k_course, k_course_number);
  kt_w8(k_record + k_scenery_course, k_course_number);
  kt_w32(k_word_104030, 0x100);
  kt_w32(k_camera_director_word, k_camera);
  kt_w32(k_sight_table_word, k_sight);
  const uint32_t c = 4 * k_course_number;
  kt_w32(k_scenery_layer_counts + c, 1);
  kt_w32(k_scenery_live_objects + c, k_course_none);
  kt_w32(k_scenery_course_nodes + c, k_course_none);
  kt_w32(k_scenery_flag_rules + c, k_course_none);
  kt_w32(k_scenery_layer_slots, k_course_none);
  keep_positions();
}

// The grid the live benches share: every cell holds scenery, one in eight
// is opaque (not the camera's), and the camera is near the middle.
void live_grid() {
  board_up();
  kt_test::scenery_grid grid;
  for (uint32_t k = 0; k < 1024; k++) {
    grid.scenery.push_back({k, uint16_t(k)});
    if (k % 8 == 3 && k != 16 * 32 + 16) grid.opaque.push_back({k % 32, k / 32});
  }
  kt_test::plant_scenery_grid(grid);
  grid_set_up();
  kt_w32(k_camera + k_director_position, kt_float_bits(10.0f));
  kt_w32(k_camera + k_director_position + 8, kt_float_bits(-20.0f));
  mtx_identity();
}

// The grid's work of a live field: the fan cast from the camera, the sort
// and the model list (without the submit to the scene).
void BM_SceneryLiveCast(benchmark::State& state) {
  live_grid();
  const uint64_t entered_before = grid_cells_entered();
  const auto start = std::chrono::steady_clock::now();
  int field = 0;
  for (auto _ : state) {
    grid_clear();
    grid_cast_fan(uint32_t(field) * 0x400, 10.0f, -20.0f);
    grid_sort_cells();
    benchmark::DoNotOptimize(grid_cells_to_models());
    field++;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double entered = double(grid_cells_entered() - entered_before);
  state.counters["cells_a_field"] = entered / double(field);
  state.counters["us_a_field"] = seconds * 1e6 / double(field);
  state.counters["ns_a_cell"] = seconds * 1e9 / entered;
}
BENCHMARK(BM_SceneryLiveCast)->Unit(benchmark::kMicrosecond);

// The whole live routine, the submit of its models to the scene included.
void BM_SceneryLive(benchmark::State& state) {
  live_grid();
  int field = 0;
  for (auto _ : state) {
    lists_again();
    kt_w16(k_camera + k_director_heading, uint32_t(field) * 0x400);
    scenery_draw_live(k_record);
    field++;
  }
}
BENCHMARK(BM_SceneryLive)->Unit(benchmark::kMicrosecond);

// Zone 1's layer 0 holds `own` ids; zone 0's holds 1,024 others, which the
// cache takes.
void BM_SceneryTable(benchmark::State& state) {
  board_up();
  const uint32_t own = uint32_t(state.range(0));
  std::vector<int16_t> sky, zone;
  for (uint32_t i = 0; i < 1024; i++) sky.push_back(int16_t(5000 + i));
  for (uint32_t i = 0; i < own; i++) zone.push_back(int16_t(i));
  kt_w32(k_scenery_cells_word, kt_test::plant_scenery_table({{sky}, {zone}}));
  kt_w32(k_sight, 2);
  kt_w16(k_sight + 4, 0);
  kt_w16(k_sight + 6, 1);
  kt_w16(k_record + k_scenery_zone, 1);
  scenery_sky_reset();
  int field = 0;
  for (auto _ : state) {
    lists_again();
    scenery_draw_layers(k_record, [](uint32_t) {});
    field++;
  }
  state.counters["sky_ids"] = double(scenery_sky_count());
}
BENCHMARK(BM_SceneryTable)->Arg(2047)->Arg(4000)->Unit(benchmark::kMicrosecond);

}  // namespace
