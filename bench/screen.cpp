// The LZSS unpacking of a 64 KB stream from guest RAM into guest RAM, and
// the blit of a full screen of tile numbers (62 x 48 entries, odd start)
// into a tilemap.
#include "game/system/screen.h"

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

constexpr uint32_t k_packed = 0x300000;
constexpr uint32_t k_packed_bytes = 0x10000;
constexpr uint32_t k_unpacked = 0x400000;
constexpr uint32_t k_block = 0x200000;
constexpr uint32_t k_screen_width = 62;
constexpr uint32_t k_screen_height = 48;

void board_up() {
  kt_rom_image roms[k_rom_count] = {};
  ppc_reset();
  bench_fit_board_rows();
  bus_init(roms);
  kt_decomp_init();
}

// Any byte sequence is a stream: items of flag bytes with about half
// literals, references of every length to every window position.
void plant_stream() {
  uint32_t seed = 1;
  for (uint32_t a = k_packed; a < k_packed + k_packed_bytes; a++) {
    seed = seed * 1103515245 + 12345;
    kt_w8(a, seed >> 16);
  }
}

void BM_LzssUnpack64K(benchmark::State& state) {
  board_up();
  plant_stream();
  uint32_t written = 0;
  for (auto _ : state) {
    written = lzss_unpack(k_packed, k_packed_bytes, k_unpacked);
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * k_packed_bytes);
  state.counters["output_bytes"] = written;
}
BENCHMARK(BM_LzssUnpack64K);

void BM_TilemapBlitFullScreen(benchmark::State& state) {
  board_up();
  for (uint32_t i = 0; i < k_screen_width * k_screen_height; i++) {
    kt_w16(k_block + 4 + 2 * i, i & 0x3FFF);
  }
  for (auto _ : state) {
    uint32_t end = tilemap_blit(k_block, k_screen_width, k_screen_height, 0x100, k_tilemaps + 2);
    benchmark::DoNotOptimize(end);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * k_screen_width * k_screen_height);
}
BENCHMARK(BM_TilemapBlitFullScreen);

}  // namespace
