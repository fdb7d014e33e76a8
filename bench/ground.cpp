// The ground probe per query: one cell whose list holds 1, 4 or 16
// overlapping polygons that all contain the point (every one is tested and
// its height computed), planar (the car probe) and curved (the body's fine
// probe, on patches with tilted corner normals). BM_GroundProbe reports
// ns per query of each mode and the curved-to-planar ratio as counters.
// Targets for 4 polygons: planar <= 150 ns, curved <= 1.5 us.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "bench/support/workloads.h"
#include "game/cars/ground.h"
#include "game/cars/ground_map.h"
#include "game/cars/ground_patch.h"
#include "game/system/system_map.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/diag/diag_calls.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/ppc.h"

namespace {

// The bench's course area in guest RAM.
constexpr uint32_t k_area = 0x500000;
constexpr uint32_t k_cells = k_area;                        // 16384 u16
constexpr uint32_t k_attributes = k_cells + 2 * k_ground_cells;
constexpr uint32_t k_lists = k_attributes + 0x100;
constexpr uint32_t k_quads = k_lists + 0x100;
constexpr uint32_t k_patches = k_quads + 64 * 32;
constexpr double k_x = 8.3, k_z = 7.6;  // inside every polygon, in cell (64, 64)

void put_f(uint32_t a, float v) { kt_w32(a, kt_float_bits(v)); }

// A board with the constants and a course whose cell of (k_x, k_z) lists n
// quads over [0, 16] x [0, 16], their heights and normals varied.
void course_up(uint32_t n) {
  kt_rom_image roms[k_rom_count] = {};
  ppc_reset();
  irq_init();
  bench_fit_board_rows();
  bus_init(roms);
  kt_decomp_init();
  put_f(k_image_zero, 0.0f);
  put_f(k_image_one, 1.0f);
  put_f(k_image_half, 0.5f);
  put_f(k_ground_default_height_k, -1000.0f);
  put_f(k_ground_best_height_k, 1.0e6f);
  put_f(k_patch_quadratic_min_k, 1e-6f);
  put_f(k_patch_root_low_k, -0.01f);
  put_f(k_patch_root_high_k, 1.01f);
  put_f(k_patch_linear_low_k, -0.01f);
  put_f(k_patch_linear_high_k, 1.01f);
  put_f(k_patch_tangent_k, 1.0f / 3.0f);
  kt_w32(k_ground_cell_table_word, k_cells);
  kt_w32(k_ground_attributes_word, k_attributes);
  kt_w32(k_ground_lists_word, k_lists);
  kt_w32(k_ground_quads_word, k_quads);
  kt_w32(k_ground_patches_word, k_patches);
  for (uint32_t c = 0; c < k_ground_cells; c++) kt_w16(k_cells + 2 * c, 0);
  kt_w32(k_lists, 0);  // list 0: empty
  kt_w16(k_cells + 2 * uint32_t(ground_grid_cell(k_x, k_z)), 1);
  kt_w32(k_lists + 4, n);
  const float xs[4] = {0, 0, 16, 16}, zs[4] = {0, 16, 16, 0};
  for (uint32_t p = 0; p < n; p++) {
    kt_w32(k_lists + 8 + 4 * p, p);
    kt_w8(k_attributes + p, 1);
    const uint32_t q = k_quads + 64 * p;
    for (uint32_t k = 0; k < 4; k++) {
      put_f(q + 8 * k, xs[k]);
      put_f(q + 8 * k + 4, zs[k]);
      put_f(q + 32 + 4 * k, float(p) * 3.0f + float(k) * 0.75f);
      const double nx = 0.1 * (double(k) - 1.5), nz = 0.05 * double(p % 3), ny = 1.0;
      const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
      put_f(k_patches + 48 * p + 12 * k, float(nx / len));
      put_f(k_patches + 48 * p + 12 * k + 4, float(ny / len));
      put_f(k_patches + 48 * p + 12 * k + 8, float(nz / len));
    }
  }
}

// ns per query of `queries` probes in the mode.
double time_probes(int mode, uint32_t queries, float* sink) {
  ground_probe_result r{};
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < queries; i++) {
    ground_probe_mode(&r, mode, k_x, 20.0 + double(i & 7), k_z, -1, -1);
    benchmark::DoNotOptimize(r);
  }
  const auto end = std::chrono::steady_clock::now();
  *sink += r.height;
  return std::chrono::duration<double, std::nano>(end - start).count() / queries;
}

void BM_GroundProbe(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  course_up(n);
  constexpr uint32_t k_batch = 1000;
  double planar = 0, curved = 0;
  uint64_t batches = 0;
  float sink = 0;
  for (auto _ : state) {
    const double p = time_probes(k_ground_mode_planar, k_batch, &sink);
    const double c = time_probes(k_ground_mode_curved, k_batch, &sink);
    planar += p;
    curved += c;
    batches++;
    state.SetIterationTime((p + c) * k_batch * 1e-9);
  }
  benchmark::DoNotOptimize(sink);
  state.counters["planar_ns"] = planar / double(batches);
  state.counters["curved_ns"] = curved / double(batches);
  state.counters["curved_to_planar"] = curved / planar;
}
BENCHMARK(BM_GroundProbe)->Arg(1)->Arg(4)->Arg(16)->UseManualTime();

// The search alone, per mode.
void BM_GroundSearch(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  const int mode = int(state.range(1));
  course_up(n);
  double height = 0;
  uint32_t flags = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ground_search(1, k_x, 21.0, k_z, mode, &height, &flags));
    benchmark::DoNotOptimize(height);
  }
}
BENCHMARK(BM_GroundSearch)->ArgsProduct({{1, 4, 16}, {k_ground_mode_planar, k_ground_mode_curved}});

}  // namespace

namespace {

// One probe per iteration, per mode.
void BM_GroundProbeMode(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  const int mode = int(state.range(1));
  course_up(n);
  ground_probe_result r{};
  for (auto _ : state) {
    ground_probe_mode(&r, mode, k_x, 21.0, k_z, -1, -1);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GroundProbeMode)->ArgsProduct({{1, 4, 16}, {k_ground_mode_planar, k_ground_mode_curved}});

}  // namespace
