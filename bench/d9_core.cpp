// The D9 core's hot paths: the producer's field (200 changed ranges and 64
// sheet rows, copied into the state pool, the lists into the packet's
// buffer, then taken and applied in-line), the packing of 100,000 arena
// vertices into the 128-byte vertex, and the slot lookup of a mesh through
// the memo. The field also reports the heap blocks it took (none after the
// set-up) and the bytes it staged.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/support/d9_field.h"
#include "render/d9/queue.h"
#include "render/d9/slots.h"

namespace {

void BM_D9SubmitField(benchmark::State& state) {
  bench_d9_up();
  for (auto _ : state) bench_d9_field();
  r3d_d9_pool_stats_t pool;
  r3d_d9_pool_stats(&pool);
  state.counters["heap_blocks"] = double(pool.heap_allocs);
  state.counters["pool_peak_kb"] = double(pool.peak) / 1024.0;
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_D9SubmitField);

void BM_D9PackVertices(benchmark::State& state) {
  constexpr uint32_t k_vertices = 100000;
  uint32_t have = 0;
  const gm_vertex_t* source = bench_d9_vertices(&have);
  std::vector<gm_vertex_t> in(k_vertices);
  for (uint32_t k = 0; k < k_vertices; ++k) in[k] = source[k % have];
  std::vector<r3d_d9_vertex_t> out(k_vertices);
  for (auto _ : state) {
    r3d_d9_pack_vertices(in.data(), out.data(), k_vertices);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * k_vertices);
}
BENCHMARK(BM_D9PackVertices);

// Every mesh of a picture looked up once: the first pass fills the memo,
// the next ones hit it.
void BM_D9SlotOfMesh(benchmark::State& state) {
  bench_d9_slots_up();
  uint32_t sum = 0;
  for (auto _ : state) {
    for (uint32_t k = 0; k < k_bench_d9_meshes; ++k) sum += r3d_d9_slot_of_mesh(k * k_bench_d9_mesh_vertices);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * k_bench_d9_meshes);
}
BENCHMARK(BM_D9SlotOfMesh);

}  // namespace
