// The texture decode: 16-bit and 8-bit uploads of 256 x 256 texels with
// their mip chains (texels per second over every level written), and the
// commit at a trigger when nothing was sent.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "r3d/walk/r3d_native_tex.h"
#include "r3d/walk/r3d_tex.h"

namespace {

// 256 x 256 at (0, 0), both 8-bit bytes written for the 8-bit form.
constexpr uint32_t k_size_code = 3;
constexpr uint32_t k_side = 32u << k_size_code;
constexpr uint32_t k_header_16 = k_size_code << 14 | k_size_code << 17 | 1u << 23;
constexpr uint32_t k_header_8 = k_size_code << 14 | k_size_code << 17 | 3u << 21;

// Texels of level 0 and its chain down to 2 x 2.
uint64_t chain_texels() {
  uint64_t n = 0;
  for (uint32_t side = k_side; side >= 2; side /= 2) n += uint64_t(side) * side;
  return n;
}

void decode(benchmark::State& state, uint32_t header, uint64_t units) {
  std::vector<uint16_t> sheet(k_tex_texels, 0);
  std::vector<uint8_t> data(2 * units);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 31 + 7);
  uint32_t rows[k_tex_row_words] = {};
  for (auto _ : state) {
    benchmark::DoNotOptimize(r3d_tex_decode(sheet.data(), header, data.data(), data.size(), 0, rows));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(chain_texels()));
  state.counters["texels"] = double(chain_texels());
}

void BM_Decode16Bit(benchmark::State& state) { decode(state, k_header_16, chain_texels()); }
BENCHMARK(BM_Decode16Bit)->Unit(benchmark::kMicrosecond);

// Two texels a unit.
void BM_Decode8Bit(benchmark::State& state) { decode(state, k_header_8, chain_texels() / 2); }
BENCHMARK(BM_Decode8Bit)->Unit(benchmark::kMicrosecond);

void BM_CommitNothingQueued(benchmark::State& state) {
  r3d_api_tex_prealloc();
  for (auto _ : state) r3d_api_tex_commit();
}
BENCHMARK(BM_CommitNothingQueued);

}  // namespace
