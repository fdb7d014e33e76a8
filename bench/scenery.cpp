// The scenery task's two paths a field. BM_SceneryLive: the live path
// (scenery_draw_live) on a 32 x 32 grid whose 1,024 cells all hold
// scenery, one in eight opaque, the camera in the middle turning 0x0400 a
// field; it reports the cells the rays entered a field, the host time a
// field and the time a cell entered (target <= 10 ns). BM_SceneryTable:
// the table path's layer lists (scenery_draw_layers) for a zone of 2,047
// ids with the whole-sky cache of 1,024 others, which fills the list to its
// 2,048 ids (target <= 10 us a field), and apart a zone of 4,000 ids that
// draws its own first 2,048 without the cache. The scene model's calls for
// the ids and list words put are left out (a record whose entries for them do
// nothing), so that the clock sees the game's work alone.
#include <benchmark/benchmark.h>

#include <chrono>

#include "game/course/scenery_grid.h"
#include "game/system/matrix.h"
#include "runtime/ppc/bits.h"
#include "scenery_board.h"

namespace {

constexpr uint32_t k_camera = k_bench_scenery_camera;

// The grid the live benches share: every cell holds scenery, one in eight
// is opaque (not the camera's), and the camera is near the middle.
void live_grid() {
  bench_scenery_board_up();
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
    bench_scenery_lists_again();
    kt_w16(k_camera + k_director_heading, uint32_t(field) * 0x400);
    scenery_draw_live(k_bench_scenery_record);
    field++;
  }
}
BENCHMARK(BM_SceneryLive)->Unit(benchmark::kMicrosecond);

// Zone 1's layer 0 holds `own` ids; zone 0's holds 1,024 others, which the
// cache takes.
void BM_SceneryTable(benchmark::State& state) {
  bench_scenery_table_up(uint32_t(state.range(0)));
  for (auto _ : state) bench_scenery_table_field();
  state.counters["sky_ids"] = double(scenery_sky_count());
}
BENCHMARK(BM_SceneryTable)->Arg(2047)->Arg(4000)->Unit(benchmark::kMicrosecond);

}  // namespace
