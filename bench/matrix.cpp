// The current matrix's heaviest routines and one screen projection, as the
// native callers of the world and the course effects call them.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/support/workloads.h"
#include "game/system/field_time.h"
#include "game/system/matrix.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"

namespace {

constexpr uint32_t k_slot = 0x2000;
constexpr uint32_t k_window = 0xFF800000;

// A turn of about 30 degrees about Y with an offset: concatenating it keeps
// the values in range however often it is repeated.
const float k_turn[12] = {0.8660254f, 0.0f, -0.5f, 0.0f, 1.0f, 0.0f,
                          0.5f,       0.0f, 0.8660254f, 1.5f, -2.0f, 0.25f};

// The guest's one and the tangents the projection reads (the second half of
// a quarter at 0xFF818004 and the first at 0xFF828004 both find these).
void board_up() {
  static std::vector<uint8_t> crom(0x28010, 0);
  auto put = [](uint32_t address, float v) {
    uint32_t b = kt_float_bits(v);
    for (int i = 0; i < 4; i++) crom[address - k_window + i] = uint8_t(b >> (24 - 8 * i));
  };
  put(0xFF820004, 1.0f);
  put(0xFF81E004, 0.75f);
  kt_rom_image roms[k_rom_count] = {};
  roms[k_rom_crom] = {crom.data(), crom.size()};
  ppc_reset();
  irq_init();
  bench_fit_board_rows();
  bus_init(roms);
  kt_w32(0x1504, kt_float_bits(1.0f));
  for (int k = 0; k < 12; k++) kt_w32(k_slot + 4 * k, kt_float_bits(k_turn[k]));
  mtx_load(k_slot);
}

// Hands a value to the optimiser as read only: the writable form's "+m,r"
// constraint lets GCC leave garbage in a double, which turned the matrix
// into NaNs and zeros within a few iterations.
void keep(const double& value) { benchmark::DoNotOptimize(value); }

void BM_MatrixConcat(benchmark::State& state) {
  board_up();
  for (auto _ : state) {
    mtx_concat(k_slot);
    keep(kt_ctx.f[31]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MatrixConcat);

// Inverting twice comes back near the start, so the values stay in range.
void BM_MatrixInvert(benchmark::State& state) {
  board_up();
  for (auto _ : state) {
    mtx_invert();
    keep(kt_ctx.f[31]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MatrixInvert);

void BM_ViewProject(benchmark::State& state) {
  board_up();
  const double p[3] = {1.0, 0.5, -4.0};
  const double angles[4] = {57344.0, 6144.0, 59392.0, 8192.0};
  const double rect[4] = {0.0, 0.0, 496.0, 384.0};
  double sx, sy;
  for (auto _ : state) {
    benchmark::DoNotOptimize(view_project(p, angles, rect, &sx, &sy));
    keep(sx);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ViewProject);

}  // namespace
