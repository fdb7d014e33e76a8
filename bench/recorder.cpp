// The scene recorder: each recording call against the call hash alone over
// the same words, timed side by side so both see the same clock, and the
// flush's snapshot with few and with all blocks changed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "r3d/front/r3d_game.h"
#include "r3d/front/r3d_recorder.h"
#include "r3d/front/r3d_scene.h"

namespace {

void recorder_up() {
  static bool done = false;
  if (done) return;
  done = true;
  r3d_api_prealloc();
  r3d_api_game_frame_begin();
}

// Runs call and the bare hash of its words in short turns; reports the
// call's time, the hash's and their ratio.
template <class Call>
void side_by_side(benchmark::State& state, uint32_t tag, const uint32_t* words, size_t count,
                  Call call) {
  recorder_up();
  using clock = std::chrono::steady_clock;
  constexpr int k_turn = 256;
  clock::duration called{}, hashed{};
  int64_t n = 0;
  for (auto _ : state) {
    clock::time_point t0 = clock::now();
    for (int i = 0; i < k_turn; i++) call(i);
    clock::time_point t1 = clock::now();
    for (int i = 0; i < k_turn; i++) r3d_hash_call(tag, words, count);
    clock::time_point t2 = clock::now();
    called += t1 - t0;
    hashed += t2 - t1;
    n += k_turn;
    // A field of 256 calls: the journals and the identities' generation
    // start again as the game's fields make them.
    r3d_api_game_frame_end();
    r3d_api_game_frame_begin();
  }
  double call_ns = std::chrono::duration<double, std::nano>(called).count() / double(n);
  double hash_ns = std::chrono::duration<double, std::nano>(hashed).count() / double(n);
  state.counters["call_ns"] = call_ns;
  state.counters["hash_ns"] = hash_ns;
  state.counters["ratio"] = hash_ns > 0 ? call_ns / hash_ns : 0;
}

void BM_RecordListWord(benchmark::State& state) {
  const uint32_t words[2] = {k_cull_lists, 0x12345678};
  side_by_side(state, k_tag_list_word, words, 2, [](int i) {
    r3d_api_game_list_word(k_cull_lists + uint32_t(i), 0x12345678);
  });
}
BENCHMARK(BM_RecordListWord);

void BM_RecordMatrixSlot(benchmark::State& state) {
  uint32_t words[13] = {5, 0x3F800000};
  side_by_side(state, k_tag_matrix_slot, words, 13,
               [&](int i) { r3d_api_game_mtx_slot(uint32_t(i), words + 1); });
}
BENCHMARK(BM_RecordMatrixSlot);

void BM_RecordNode(benchmark::State& state) {
  r3d_api_node_t node{};
  node.kind = k_node_object;
  node.object = 7;
  node.matrix[3] = node.matrix[7] = node.matrix[11] = 0x3F800000;
  side_by_side(state, k_tag_node, &node.kind, 22, [&](int i) {
    node.address = k_cull_node_pool + k_cull_node_words * uint32_t(i);
    r3d_api_game_node(&node);
  });
}
BENCHMARK(BM_RecordNode);

void BM_RecordViewportWords(benchmark::State& state) {
  uint32_t words[1 + k_vp_words] = {k_cull_viewports, 1, 2, 3};
  side_by_side(state, k_tag_viewport_words, words, 1 + k_vp_words,
               [&](int) { r3d_api_game_viewport_words(k_cull_viewports, words + 1); });
}
BENCHMARK(BM_RecordViewportWords);

// A flush after the game's DMAs changed blocks_changed of the 1,024 blocks
// of culling RAM hi, spread over it.
void BM_FlushChangedBlocks(benchmark::State& state) {
  recorder_up();
  const uint32_t changed = uint32_t(state.range(0));
  const uint32_t step = k_cull_hi_blocks / changed;
  for (auto _ : state) {
    state.PauseTiming();
    for (uint32_t b = 0; b < changed; b++) r3d_api_board_dma_hi((b * step) << k_cull_hi_block_shift, 1024);
    state.ResumeTiming();
    r3d_api_native_flush();
  }
  state.counters["blocks"] = changed;
}
BENCHMARK(BM_FlushChangedBlocks)->Arg(10)->Arg(k_cull_hi_blocks)->Unit(benchmark::kMicrosecond);

}  // namespace
