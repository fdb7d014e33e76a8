// The indirect-call resolver's lookup: what the task list and the state
// dispatch pay for every call through a guest function pointer.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/ppc/dq.h"

namespace {

// The range the game's dispatched routines lie in, a word at a time: rows
// and the addresses between them.
constexpr uint32_t k_sweep_from = 0x13000;
constexpr uint32_t k_sweep_to = 0x4B000;

const std::vector<uint32_t>& row_addresses() {
  static std::vector<uint32_t> rows = [] {
    std::vector<uint32_t> found;
    for (uint32_t a = k_sweep_from; a < k_sweep_to; a += 4) {
      if (dq_handler(a, 1)) found.push_back(a);
    }
    return found;
  }();
  return rows;
}

void BM_ResolverLookupHit(benchmark::State& state) {
  const std::vector<uint32_t>& rows = row_addresses();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dq_handler(rows[i], 1));
    if (++i == rows.size()) i = 0;
  }
}
BENCHMARK(BM_ResolverLookupHit);

void BM_ResolverLookupSweep(benchmark::State& state) {
  uint32_t a = k_sweep_from;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dq_handler(a, 1));
    a += 4;
    if (a == k_sweep_to) a = k_sweep_from;
  }
}
BENCHMARK(BM_ResolverLookupSweep);

}  // namespace
