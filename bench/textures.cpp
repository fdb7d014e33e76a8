// The staging of one texture block: a 64 KB LZSS-compressed block (its
// cost walk and its unpacking into the staging buffer), and a raw block's
// copy of 5,462 chunks.
#include "game/system/textures.h"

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

constexpr uint32_t k_block = 0x300000;
constexpr uint32_t k_packed_bytes = 0x10000;
constexpr uint32_t k_block_lzss = 2;
constexpr uint32_t k_raw_bytes = 5462 * 32;

void board_up() {
  kt_rom_image roms[k_rom_count] = {};
  ppc_reset();
  bench_fit_board_rows();
  bus_init(roms);
  kt_decomp_init();
  textures_reset();
}

// Any byte sequence is a stream: control bytes with about half literals,
// references of every length to every window position.
void plant_block() {
  kt_w32(k_block, k_block_lzss);
  kt_w32(k_block + 4, k_packed_bytes);
  uint32_t seed = 1;
  for (uint32_t a = k_block + 16; a < k_block + 16 + k_packed_bytes; a++) {
    seed = seed * 1103515245 + 12345;
    kt_w8(a, seed >> 16);
  }
}

void BM_TexStageLzss64K(benchmark::State& state) {
  board_up();
  plant_block();
  for (auto _ : state) {
    uint32_t staged = tex_stage(k_block);
    benchmark::DoNotOptimize(staged);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * k_packed_bytes);
}
BENCHMARK(BM_TexStageLzss64K);

void BM_TexCopyRaw(benchmark::State& state) {
  board_up();
  for (uint32_t a = k_block; a < k_block + k_raw_bytes; a += 4) kt_w32(a, a);
  for (auto _ : state) {
    tex_copy_raw(k_block);
    benchmark::DoNotOptimize(kt_r32(k_tex_staging));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * k_raw_bytes);
}
BENCHMARK(BM_TexCopyRaw);

}  // namespace
