// One field's command list at its full room: 160 text draws of short
// strings through the run loop, with the synthetic drawing table planted
// where the program image keeps it, then the list refilled for the next
// field.
#include "game/system/console.h"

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

constexpr uint32_t k_tilemap = k_vram_base + 0xF8000;
constexpr uint32_t k_texts = 0x120000;

void board_up() {
  kt_rom_image roms[k_rom_count] = {};
  ppc_reset();
  bench_fit_board_rows();
  bus_init(roms);
  kt_decomp_init();
  for (int32_t k = -97; k <= 32; k++) kt_w32(k_draw_handlers + uint32_t(4 * k), 0x4310);
  kt_w32(k_draw_handlers + 4 * 32, 0x432C);
  kt_w32(k_draw_handlers, 0x41F8);
  for (uint32_t i = 0; i < k_command_list_room; i++) {
    const char text[] = "LAP 1/3";
    for (uint32_t c = 0; c < sizeof text; c++) kt_w8(k_texts + 16 * i + c, uint8_t(text[c]));
  }
}

void fill_list() {
  for (uint32_t i = 0; i < k_command_list_room; i++) {
    uint32_t entry = k_command_list + 16 * i;
    kt_w32(entry, k_fn_text_draw);
    kt_w32(entry + 4, k_tilemap + 128 * (i % 64) + 2 * (i / 64) * 16);
    kt_w32(entry + 8, k_texts + 16 * i);
    kt_w32(entry + 12, 0);
  }
  kt_w32(k_command_list_pointer, k_command_list + 16 * k_command_list_room);
}

void BM_CommandListFullField(benchmark::State &state) {
  board_up();
  fill_list();
  cmd_list_run();
  // The draws must have reached the tilemap, or the figure measures nothing.
  if (bus_read32(k_tilemap) == 0) {
    state.SkipWithError("the text draws did not run");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    fill_list();
    state.ResumeTiming();
    cmd_list_run();
  }
  state.SetItemsProcessed(state.iterations() * k_command_list_room);
}
BENCHMARK(BM_CommandListFullField)->Unit(benchmark::kMicrosecond);

}  // namespace
