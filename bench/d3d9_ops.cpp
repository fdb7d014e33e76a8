// The Direct3D 9 back end's operations on the tests' memory-backed device:
// a picture's preparation of 6,144 instances (the instance table written in
// slot order and 256 runs' indices merged into the ring), and 200 changed
// ranges uploaded (their vertices packed to 128 bytes in chunks, their
// indices rebased into the buffer and the mirror).
#include <benchmark/benchmark.h>

#include "bench/support/d3d9_ops_rig.h"
#include "render/d3d9/backend.h"

namespace {

void BM_D3d9Prep(benchmark::State& state) {
  bench_d3d9_up();
  for (auto _ : state) bench_d3d9_prep();
  state.SetItemsProcessed(int64_t(state.iterations()) * k_bench_d3d9_instances);
  d3d9_ops_release();
}
BENCHMARK(BM_D3d9Prep);

void BM_D3d9Ranges(benchmark::State& state) {
  bench_d3d9_up();
  for (auto _ : state) bench_d3d9_ranges();
  state.SetItemsProcessed(int64_t(state.iterations()) * k_bench_d3d9_ranges);
  state.counters["vertices"] = double(bench_d3d9_range_vertices());
  d3d9_ops_release();
}
BENCHMARK(BM_D3d9Ranges);

}  // namespace
