// Eight skeletal figures on motions of 63 cubic channels of 16 keys each:
// a figure's field (its task), and apart from it the sampling, the pose
// builder and the drawing of its parts and props. The counter
// "per_figure" is one figure's share of the time, in seconds.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "figure_board.h"

namespace {

void per_figure(benchmark::State& state) {
  state.counters["per_figure"] = benchmark::Counter(
      double(state.iterations()) * k_bench_figures,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Every field a new frame: eight figures add 136 part nodes.
void frame_next() {
  world_scene().frame_end();
  r3d_frame_begin();
}

void BM_FigureField(benchmark::State& state) {
  bench_figures_up();
  for (auto _ : state) {
    for (uint32_t k = 0; k < k_bench_figures; k++) figure_task(bench_figure(k));
    frame_next();
  }
  per_figure(state);
}
BENCHMARK(BM_FigureField);

void BM_FigureSample(benchmark::State& state) {
  bench_figures_up();
  uint32_t t = 0x100;
  for (auto _ : state) {
    t = t + 0x80 > k_bench_motion_frames << 8 ? 0x100 : t + 0x80;
    for (uint32_t k = 0; k < k_bench_figures; k++) {
      driver_anim_sample_at(bench_figure(k), t, bench_figure(k) + k_fig_work, false);
    }
  }
  per_figure(state);
}
BENCHMARK(BM_FigureSample);

void BM_FigurePose(benchmark::State& state) {
  bench_figures_up();
  for (auto _ : state) {
    for (uint32_t k = 0; k < k_bench_figures; k++) driver_pose(bench_figure(k));
  }
  per_figure(state);
}
BENCHMARK(BM_FigurePose);

void BM_FigureDraw(benchmark::State& state) {
  bench_figures_up();
  for (auto _ : state) {
    for (uint32_t k = 0; k < k_bench_figures; k++) {
      figure_draw(bench_figure(k));
      figure_props_draw(bench_figure(k));
    }
    frame_next();
  }
  per_figure(state);
}
BENCHMARK(BM_FigureDraw);

}  // namespace
