// The frame end of a full field: 32 viewports and 148 moves (the viewports,
// all 128 LOD slots, the view and node matrix slots, the nodes and a list on
// each of the 16 levels), built into the DMA list, run on the runtime's SCSI
// controller one move an interrupt step, flushed and checked. Host time of
// the frame end alone: the frame's building is left out of the clock, and
// no field runs, so no end-of-field work runs nested at its timing points.
// And the tick that each of those points pays when nothing falls due.
#include <benchmark/benchmark.h>

#include <chrono>

#include "game/world/frame_cycle.h"
#include "bench/support/workloads.h"
#include "game/world/frame_end.h"
#include "game/world/nodes.h"
#include "game/world/scene_calls.h"
#include "game/world/scsidma.h"
#include "game/world/world_map.h"
#include "r3d/front/r3d_scene.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/diag/diag_calls.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"

namespace {

constexpr uint32_t k_frame_viewports = 32;
constexpr uint32_t k_frame_moves = 148;
// The bench lays the list area out as 16 levels of 256 words, so that
// every level can hold words and the frame still passes its checks.
constexpr uint32_t k_level_room = 256;
constexpr uint32_t k_level_words = 4;
constexpr uint32_t k_stack = 0x1EFF00;

// A board with the image's constants, the registry frozen (the interrupt
// vectors are reached through it), the world set up, the controller
// programmed and external interrupts on.
void board_up() {
  kt_rom_image roms[k_rom_count] = {};
  ppc_reset();
  irq_init();
  bench_fit_board_rows();
  bus_init(roms);
  kt_decomp_init();
  kt_w32(k_image_one, kt_float_bits(1.0f));
  kt_w32(k_image_half, kt_float_bits(0.5f));
  kt_w32(k_default_rect_x1, kt_float_bits(496.0f));
  kt_w32(k_default_rect_y1, kt_float_bits(384.0f));
  kt_w32(k_node_template + 32, 0x01000000);
  kt_w32(k_node_template + 36, 0x7FFF7FFF);
  r3d_api_prealloc();
  r3d_lists_init();
  for (uint32_t level = 0; level < k_list_levels; level++) {
    kt_w32(k_list_starts + 4 * level, k_cull_lists + k_level_room * level);
  }
  scsidma_init();
  kt_ctx.msr = k_msr_ee;
  kt_ctx.r[1] = k_stack;
}

// 32 viewports with nothing in them but their screen nodes, each with a
// view matrix of its own; every LOD slot changed; four words on each level
// above the root level.
void build_frame() {
  r3d_frame_begin();
  for (uint32_t v = 0; v < k_frame_viewports; v++) {
    render_dirty(k_dirty_view_matrix);
    r3d_render_state_flush();
  }
  uint32_t bitmap = kt_r32(k_frame_parity) == 0 ? k_lod_changed_0 : k_lod_changed_1;
  for (uint32_t w = 0; w < k_cull_lod_slots / 32; w++) kt_w32(bitmap + 4 * w, 0xFFFFFFFF);
  for (uint32_t level = 1; level < k_list_levels; level++) {
    kt_w32(k_list_positions + 4 * level, kt_r32(k_list_starts + 4 * level) + k_level_words);
  }
}

uint32_t list_moves() {
  uint32_t list = kt_r32(k_cull_copy_base) + k_dma_list_offset;
  return (kt_r32(k_dma_write) - k_dma_end_bytes - list) / k_scripts_move_bytes;
}

// The timing points of one frame end, each taking the real tick's work.
uint32_t g_points;
void count_point() {
  g_points++;
  irq_set_tick_for_test(nullptr);
  irq_tick_full();
  irq_set_tick_for_test(count_point);
}

uint32_t frame_end_points() {
  build_frame();
  g_points = 0;
  irq_set_tick_for_test(count_point);
  frame_end_close_and_send();
  irq_set_tick_for_test(nullptr);
  return g_points;
}

void time_frame_ends(benchmark::State& state) {
  state.counters["timing_points"] = double(frame_end_points());
  state.counters["moves"] = double(list_moves());
  if (list_moves() != k_frame_moves) state.SkipWithError("the frame did not send 148 moves");
  for (auto _ : state) {
    build_frame();
    auto begin = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(frame_end_close_and_send());
    auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
  }
}

void BM_FrameEnd(benchmark::State& state) {
  board_up();
  time_frame_ends(state);
}
BENCHMARK(BM_FrameEnd)->UseManualTime();

// The same with the scene model's calls of the frame end doing nothing:
// the world's and the runtime's share.
int no_call() { return 0; }
int no_word(uint32_t, uint32_t) { return 0; }
int no_slot(uint32_t, const uint32_t*) { return 0; }

void BM_FrameEndWorldOnly(benchmark::State& state) {
  board_up();
  world_scene_calls calls = k_world_scene_model;
  calls.frame_end = no_call;
  calls.chain_end = no_word;
  calls.lod_dma = no_slot;
  world_scene_use(&calls);
  time_frame_ends(state);
  world_scene_use(nullptr);
}
BENCHMARK(BM_FrameEndWorldOnly)->UseManualTime();

// The tick of a timing point with nothing due, on the board as a frame end
// leaves it.
void BM_IrqTickNothingDue(benchmark::State& state) {
  board_up();
  build_frame();
  frame_end_close_and_send();
  irq_tick();
  for (auto _ : state) {
    irq_tick();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_IrqTickNothingDue);

}  // namespace
