// The attract car's reflections: the sphere map of a car-sized model copy
// (1,200 polygons of three vertices, two computed and one copied each, the
// normals turning all round so that about half face away from the eye),
// and the attract car's whole field (the matrices, the crashed-corner
// check, the map and the queued upload). The counter ns_per_vertex is the
// host time a vertex of the copy takes, computed or copied.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/trig_window.h"
#include "bench/support/workloads.h"
#include "game/cars/car_map.h"
#include "game/course/course_map.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/world/demo_car.h"
#include "game/world/envmap.h"
#include "game/world/models.h"
#include "game/world/world_map.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/ppc.h"

namespace {

constexpr uint32_t k_polygons = 1200;
constexpr uint32_t k_vertices_per_polygon = 3;
constexpr uint32_t k_vertices = k_polygons * k_vertices_per_polygon;
constexpr uint32_t k_polygon_bytes = k_envmap_header_bytes + k_envmap_vertex_bytes * 3;
constexpr uint32_t k_model_words = k_polygons * k_polygon_bytes / 4;
constexpr uint32_t k_copy = 0x300000;
constexpr uint32_t k_model = 2;
constexpr uint32_t k_model_offset = 0x100;
constexpr uint32_t k_sub = 0x1A0000;
constexpr uint32_t k_car = 0x1B3000;
constexpr uint32_t k_work = 0x1B6000;

void put_f32(uint32_t address, float v) { kt_w32(address, kt_float_bits(v)); }

// The CROM image: the trig tables (the matrices need no more) and the
// model directory's entry of the car's model.
const std::vector<uint8_t>& crom() {
  static std::vector<uint8_t> image;
  if (!image.empty()) return image;
  image = bench_trig_crom();
  image.resize(k_model_directory + 8 * (k_model + 1) - k_program_window_base);
  auto put = [](uint32_t address, uint32_t w) {
    for (int b = 0; b < 4; b++) image[address - k_program_window_base + b] = uint8_t(w >> (24 - 8 * b));
  };
  put(k_model_directory + 8 * k_model, k_model_words);
  put(k_model_directory + 8 * k_model + 4, k_model_offset);
  return image;
}

// A board with the constants, the copy, its codes and reflection records,
// and the attract car's sub-record, camera and body matrices.
void board_up() {
  kt_rom_image roms[k_rom_count] = {};
  roms[k_rom_crom] = {crom().data(), crom().size()};
  ppc_reset();
  irq_init();
  bench_fit_board_rows();
  bus_init(roms);
  kt_decomp_init();
  put_f32(k_image_one, 1.0f);
  put_f32(k_image_half, 0.5f);
  put_f32(k_envmap_min_z, -0.05f);
  put_f32(k_envmap_dot_limit, 0.0f);
  put_f32(k_envmap_newton_k3, 3.0f);
  kt_w8(k_vertex_count_table, k_vertices_per_polygon);

  uint32_t code = k_reflect_codes, record = k_reflect_normals;
  for (uint32_t p = 0; p < k_polygons; p++) {
    const uint32_t at = k_copy + k_polygon_bytes * p;
    kt_w32(at, 0);
    for (uint32_t j = 0; j < 3; j++) {
      if (j == 2) {
        kt_w32(code, uint32_t(k_envmap_code_compute - 2 * int32_t(k_envmap_vertex_bytes)));
        code += 4;
        continue;
      }
      kt_w32(code, uint32_t(k_envmap_code_compute));
      code += 4;
      const double a = 0.37 * (2 * p + j), b = 0.11 * (2 * p + j);
      const float nx = float(std::cos(a) * std::cos(b)), ny = float(std::sin(b)),
                  nz = float(std::sin(a) * std::cos(b));
      put_f32(record + 0, 1.5f * nx);
      put_f32(record + 4, 0.6f * ny);
      put_f32(record + 8, 2.2f * nz);
      put_f32(record + 12, nx);
      put_f32(record + 16, ny);
      put_f32(record + 20, nz);
      put_f32(record + 24, 128.0f);
      record += k_envmap_record_bytes;
    }
  }

  // The camera a little above and behind, the car turned a little.
  const float camera[12] = {0.9659258f, 0, -0.2588190f, 0, 1, 0, 0.2588190f, 0, 0.9659258f,
                            0.5f, -1.2f, -6.0f};
  const float body[12] = {0.8660254f, 0, 0.5f, 0, 1, 0, -0.5f, 0, 0.8660254f, 0, 0, 0};
  for (int i = 0; i < 12; i++) {
    put_f32(k_camera_matrix + 4 * i, camera[i]);
    put_f32(k_slot_car_tilted + 4 * i, body[i]);
    kt_ctx.f[k_mtx_first_reg + i] = camera[i];
  }
  kt_w8(k_sub + k_demo_car_number, 0);
  kt_w32(k_sub + k_demo_car_copy, k_copy);
  kt_w16(k_demo_car_models, k_model);
  kt_w32(k_player_car, k_car);
  kt_w32(k_model_work, k_work);
}

void BM_EnvMapModel(benchmark::State& state) {
  board_up();
  const envmap_matrix m = envmap_matrix_current();
  for (auto _ : state) {
    env_map_model_run(k_copy, k_model_words, m, nullptr);
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_vertex"] = benchmark::Counter(
      double(k_vertices), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["vertices"] = k_vertices;
}
BENCHMARK(BM_EnvMapModel)->Unit(benchmark::kMicrosecond);

void BM_DemoCarField(benchmark::State& state) {
  board_up();
  for (auto _ : state) {
    kt_w32(k_model_dma_list, 0);
    benchmark::DoNotOptimize(demo_car_frame(k_sub));
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_vertex"] = benchmark::Counter(
      double(k_vertices), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DemoCarField)->Unit(benchmark::kMicrosecond);

}  // namespace
