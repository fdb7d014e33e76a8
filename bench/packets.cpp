// The game thread's cost of handing a field to the render thread: one
// submission at a 496 x 384 canvas of a GPU frame of 2,000 instances and
// draws over 8 viewports, 16 colour tables and 8 dirty ranges of 64
// vertices, with the render thread running over the null device (so that
// only the copies and the queue are timed). Once with the texture sheet
// unchanged (the field's usual case, budget 0.3 ms) and once with it
// changed every field (an 8 MB copy). Reports the producer waits and folds
// per submission: with a packet free the game thread never waits.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "render/core/packets.h"
#include "render/core/render_thread.h"
#include "runtime/ppc/field_clock.h"

namespace {

constexpr int k_canvas_w = 496, k_canvas_h = 384;
constexpr uint32_t k_instances = 2000;
constexpr uint32_t k_viewports = 8;
constexpr uint32_t k_tables = 16;
constexpr uint32_t k_ranges = 8, k_range_vertices = 64;

int answer_zero() { return 0; }

struct field_t {
  std::vector<uint32_t> canvas = std::vector<uint32_t>(size_t(k_canvas_w) * k_canvas_h, 0xFF000000u);
  std::vector<uint16_t> sheet = std::vector<uint16_t>(size_t(k_r3d_sheet_width) * k_r3d_sheet_rows);
  std::vector<r3d_vp_t> viewports = std::vector<r3d_vp_t>(k_viewports);
  std::vector<gm_vertex_t> arena_v = std::vector<gm_vertex_t>(200000);
  std::vector<uint32_t> arena_i = std::vector<uint32_t>(600000);
  std::vector<gm_dirty_t> dirty;
  std::vector<r3d_gpu_vp_t> gpu_vp = std::vector<r3d_gpu_vp_t>(k_r3d_max_viewports);
  std::vector<r3d_gpu_inst_t> inst = std::vector<r3d_gpu_inst_t>(k_instances);
  std::vector<r3d_gpu_meta_t> meta = std::vector<r3d_gpu_meta_t>(k_instances);
  std::vector<r3d_gpu_draw_t> draws;
  std::vector<uint32_t> ctab = std::vector<uint32_t>(size_t(k_tables) * k_gd_ctab_words);
  r3d_gpu_frame_t gpu{};
  r3d_frame_t frame{};

  field_t() {
    for (uint32_t r = 0; r < k_ranges; ++r)
      dirty.push_back(gm_dirty_t{r * 10000, k_range_vertices, r * 30000, k_range_vertices * 3 / 2});
    for (uint32_t k = 0; k < k_instances; ++k)
      draws.push_back(r3d_gpu_draw_t{k * 6, 96, 0, k, uint8_t(k % k_viewports), 0, 0, 0});
    gpu.verts = arena_v.data();
    gpu.nverts = uint32_t(arena_v.size());
    gpu.idx = arena_i.data();
    gpu.nidx = uint32_t(arena_i.size());
    gpu.arena_gen = 1;
    gpu.dirty = dirty.data();
    gpu.ndirty = int32_t(dirty.size());
    gpu.vp = gpu_vp.data();
    gpu.inst = inst.data();
    gpu.ninst = k_instances;
    gpu.meta = meta.data();
    gpu.draws = draws.data();
    gpu.ndraws = k_instances;
    gpu.ctab = ctab.data();
    gpu.nctab = k_tables;
    gpu.step = 2;
    frame.viewports = viewports.data();
    frame.viewport_count = k_viewports;
    frame.sheet = sheet.data();
    frame.sheet_generation = 1;
    frame.sheet_rows = k_r3d_sheet_rows;
    frame.gpu = &gpu;
  }
};

void start() {
  pk_setup setup{};
  setup.threading = k_pk_thread_auto;
  setup.vsync_on = answer_zero;
  setup.canvas_width = k_canvas_w;
  setup.canvas_height = k_canvas_h;
  rt_start(&setup);
}

void submit_fields(benchmark::State& state, bool sheet_changes) {
  static field_t field;
  start();
  // The first submission copies the whole arenas; the timed ones carry
  // ranges.
  pk_frame(&field.frame, field.canvas.data(), field.canvas.data(), field.canvas.size(), 0, 0, 800, 600, 0);
  for (auto _ : state) {
    kt_field_count_advance();
    if (sheet_changes) ++field.frame.sheet_generation;
    pk_frame(&field.frame, field.canvas.data(), field.canvas.data(), field.canvas.size(), 0, 0, 800, 600, 0);
  }
  pk_stats s;
  pk_stats_get(&s);
  rt_shutdown();
  double n = double(state.iterations());
  state.counters["producer_waits"] = double(s.producer_waits) / n;
  state.counters["folds"] = double(s.folds) / n;
  state.SetLabel(sheet_changes ? "sheet changed every field" : "sheet unchanged (budget 0.3 ms)");
}

void BM_SubmitSheetUnchanged(benchmark::State& state) { submit_fields(state, false); }
void BM_SubmitSheetChanged(benchmark::State& state) { submit_fields(state, true); }

BENCHMARK(BM_SubmitSheetUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SubmitSheetChanged)->Unit(benchmark::kMicrosecond);

}  // namespace
