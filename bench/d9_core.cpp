// The D9 core's hot paths: the producer's field (200 changed ranges and 64
// sheet rows, copied into the state pool, the lists into the packet's
// buffer, then taken and applied in-line), the packing of 100,000 arena
// vertices into the 128-byte vertex, and the slot lookup of a mesh through
// the memo. The field also reports the heap blocks it took (none after the
// set-up) and the bytes it staged. The consumer's side after its tables
// were made at the boot: the apply of 64 sheet rows with 4 tiles changed,
// a picture of 6,144 draws merged and draw by draw, and the atlas step
// with every texture resident; each counts the heap allocations it made
// (none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <vector>

#include "bench/support/d9_field.h"
#include "render/d9/atlas.h"
#include "render/d9/queue.h"
#include "render/d9/slots.h"

// Every heap allocation of the process is counted: the program's malloc,
// calloc and realloc stand in front of the C library's own.
std::atomic<uint64_t> g_allocations{0};
extern "C" {
void* __libc_malloc(size_t bytes);
void* __libc_calloc(size_t count, size_t bytes);
void* __libc_realloc(void* block, size_t bytes);
void* malloc(size_t bytes) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(bytes);
}
void* calloc(size_t count, size_t bytes) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, bytes);
}
void* realloc(void* block, size_t bytes) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, bytes);
}
}

namespace {

// The allocations made while the loop ran, a picture.
void count_allocations(benchmark::State& state, uint64_t before) {
  state.counters["allocations"] =
      double(g_allocations.load() - before) / double(state.iterations() ? state.iterations() : 1);
}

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

// ---- the consumer ----

void BM_D9ApplySheetRows(benchmark::State& state) {
  bench_d9_picture_up();
  const uint64_t before = g_allocations.load();
  for (auto _ : state) bench_d9_apply_rows();
  count_allocations(state, before);
  state.SetItemsProcessed(int64_t(state.iterations()) * k_bench_d9_apply_rows);
}
BENCHMARK(BM_D9ApplySheetRows);

void BM_D9DrawPicture(benchmark::State& state) {
  bench_d9_picture_up();
  const int merged = int(state.range(0));
  const uint64_t before = g_allocations.load();
  for (auto _ : state) bench_d9_draw(merged);
  count_allocations(state, before);
  state.SetItemsProcessed(int64_t(state.iterations()) * k_bench_d9_draws);
}
BENCHMARK(BM_D9DrawPicture)->ArgName("merged")->Arg(1)->Arg(0);

void BM_D9AtlasStepResident(benchmark::State& state) {
  bench_d9_picture_up();
  const uint64_t before = g_allocations.load();
  for (auto _ : state) bench_d9_atlas_step();
  count_allocations(state, before);
  r3d_d9_tc_stats_t stats;
  r3d_d9_tc_stats(&stats);
  state.counters["resident"] = double(stats.resident);
  state.SetItemsProcessed(int64_t(state.iterations()) * k_bench_d9_draws);
}
BENCHMARK(BM_D9AtlasStepResident);

}  // namespace
