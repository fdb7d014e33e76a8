// The 3D board's memory tests' scans on the runtime's own JTAG chain,
// bit-banged through the system-control port: one scan of a texture unit's
// 64-bit data register, and the depth test's block data scans (512 blocks:
// an address scan, then ten data scans each, written and then verified,
// 10,240 data scans in all).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/support/jtag_board.h"

namespace {

void BM_RegisterScan64(benchmark::State& state) {
  bench_jtag_board_up();
  uint32_t out = 0;
  for (auto _ : state) out = bench_jtag_scan_64();
  benchmark::DoNotOptimize(out);
}
BENCHMARK(BM_RegisterScan64);

void BM_DepthBlockScans(benchmark::State& state) {
  bench_jtag_board_up();
  int failed = 0;
  for (auto _ : state) {
    for (uint32_t pass = 0; pass < 2; pass++) {
      for (uint32_t i = 0; i < k_bench_depth_blocks; i++) failed |= bench_jtag_depth_block(pass, i);
    }
  }
  state.counters["failed"] = failed;
  state.counters["data_scans"] = double(2 * k_bench_depth_blocks * k_bench_depth_block_words);
}
BENCHMARK(BM_DepthBlockScans)->Unit(benchmark::kMillisecond);

}  // namespace
