// One field of the drive board's effect choice for a planted player car
// that slides with friction active, the last case of the choice.
#include "game/system/drive.h"

#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/support/workloads.h"
#include "game/system/system_map.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/diag/diag_calls.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/ppc.h"

namespace {

constexpr uint32_t k_car = 0x200000;
constexpr uint32_t k_racing = 0x00100000;

void board_up() {
  kt_rom_image roms[k_rom_count] = {};
  ppc_reset();
  bench_fit_board_rows();
  bus_init(roms);
  kt_decomp_init();
}

// A moving car whose slide alternates between two friction bytes, so that
// every field queues one.
void BM_DriveUpdate(benchmark::State& state) {
  board_up();
  kt_w32(k_state_mask, k_racing);
  kt_w32(k_race_states, k_racing);
  kt_w32(k_player_car, k_car);
  kt_w32(k_car + 0x18, 100);
  kt_w8(k_car + 0x1F7, 0xFF);
  drive_queue_reset();
  uint32_t field = 0;
  for (auto _ : state) {
    kt_w8(k_drive_flags, k_drive_enabled | k_drive_friction);
    kt_w16(k_car + 0x176, (field++ & 1) ? 0x500 : 0x700);
    drive_update();
    benchmark::DoNotOptimize(kt_r8(k_drive_write));
  }
}
BENCHMARK(BM_DriveUpdate);

}  // namespace
