// The call stream over a synthetic scene in culling RAM hi: 800 nodes, of
// which 759 objects are listed 1,000 times under 40 groups, each object a
// LOD node cross-fading two models, so a field decodes to about 10,000
// calls and evaluates to 2,000 leaves. Three roads: the decode alone; the
// decode and the recursive evaluation of the whole stream; the chunked
// decode (512 calls, nested cuts, buffer reused) with each chunk evaluated
// by the streaming evaluator as it is handed over. Reports the time per
// field and the allocations a field makes once the arrays have grown.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/support/scene_words.h"
#include "r3d/walk/r3d_eval.h"
#include "r3d/walk/r3d_stream.h"
#include "r3d/walk/r3d_walk.h"
#include "r3d/walk/r3d_work.h"

namespace {

constexpr uint32_t k_hi_words = 0x40000;
constexpr uint32_t k_objects = 759;
constexpr uint32_t k_chunk = 512;

uint32_t g_node_total;
std::vector<uint32_t> g_hi;
r3d_stream_t g_stream;
r3d_drawlist_t g_list;

void scene_up() {
  static bool done = false;
  if (done) return;
  done = true;
  g_hi.assign(k_hi_words, 0);
  g_node_total = bench_scene_put(g_hi.data(), k_objects);
  r3d_work_t* w = r3d_work();
  w->mem.cull_hi = g_hi.data();
  w->mem.cull_hi_bytes = 4ull * k_hi_words;
}

void evaluate_chunk(uint32_t first, uint32_t end) { r3d_stream_eval_stream(&g_stream, first, end); }

void decode_only() { r3d_stream_decode(&g_stream); }

void decode_and_evaluate() {
  r3d_stream_decode(&g_stream);
  r3d_stream_eval(&g_stream, &g_list);
}

void fused_chunks() {
  r3d_stream_eval_begin(&g_stream, &g_list);
  r3d_stream_decode_chunked(&g_stream, 0, evaluate_chunk, k_chunk, 1);
  r3d_stream_eval_end();
}

void run_road(benchmark::State& state, void (*road)()) {
  scene_up();
  road();  // the arrays grow to the scene's size once
  const uint64_t allocs_before = r3d_dl_allocs();
  for (auto _ : state) {
    road();
    benchmark::ClobberMemory();
  }
  const uint64_t allocs = r3d_dl_allocs() - allocs_before;
  state.counters["nodes"] = g_node_total;
  state.counters["calls"] = double(std::max(g_stream.count, r3d_stream_decode_base()));
  state.counters["leaves"] = double(g_list.leaf_count);
  state.counters["allocs_per_field"] = double(allocs) / double(state.iterations());
  state.SetItemsProcessed(state.iterations());
}

void BM_StreamDecode(benchmark::State& state) { run_road(state, decode_only); }
void BM_StreamDecodeEvalRecursive(benchmark::State& state) { run_road(state, decode_and_evaluate); }
void BM_StreamFusedChunks512(benchmark::State& state) { run_road(state, fused_chunks); }

BENCHMARK(BM_StreamDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamDecodeEvalRecursive)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamFusedChunks512)->Unit(benchmark::kMicrosecond);

}  // namespace
