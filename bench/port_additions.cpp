// One field's force-feedback telemetry: the 77 columns filled from a car
// record planted in guest RAM and published under the sequence counter.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/support/workloads.h"
#include "game/system/port_additions.h"
#include "game/system/system_map.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/port.h"

namespace {

constexpr uint32_t k_car_at = 0x200000;
constexpr uint32_t k_car_bytes = 768;

void board_up() {
  kt_rom_image roms[k_rom_count] = {};
  ppc_reset();
  bench_fit_board_rows();
  bus_init(roms);
  kaltorrecomp_port_reset();
  // A car whose every word differs, so no column reads a zero by luck.
  for (uint32_t at = 0; at < k_car_bytes; at += 4) kt_w32(k_car_at + at, 0x3F800000u + at);
  kt_w32(k_player_car, k_car_at);
  kt_w32(k_race_clock, 3000);
}

void BM_FfbTelemetryField(benchmark::State& state) {
  board_up();
  for (auto _ : state) benchmark::DoNotOptimize(port_ffb_telemetry());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FfbTelemetryField);

}  // namespace
