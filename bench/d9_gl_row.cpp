// The GL row of the Direct3D 9 back end: fields of the GPU test scene a
// second through the D9 core and the back end's operations over GL on the
// tests' surfaceless context (each field submitted, taken, applied, drawn
// into a 496 x 384 target and read back, so that the GPU's work is inside
// the time). The arena goes up with the first field only; beside it the back
// end's start-up self-test over the row. On llvmpipe the
// "GPU" is this processor: read the figure against itself, one change
// against the last. Without a GL 4.5 context the case is skipped.
#include <benchmark/benchmark.h>

#include <string>

#include "r3d/base/r3d_build.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "render/d3d9/backend.h"
#include "tests/render/d9/d9_fixture.h"
#include "tests/render/gl/d9_gl_row.h"
#include "tests/render/gl/gl_headless.h"
#include "tests/support/render/gpu_scene.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

// The context made current, or null with the case skipped.
render_native_window* open_window(benchmark::State& state) {
  std::string why;
  render_native_window* window = kt_test::gl_headless_window(&why);
  if (window && window->make_current(window->user, 1)) return window;
  state.SkipWithError(("no GL context: " + why).c_str());
  return nullptr;
}

void BM_D9GlRowField(benchmark::State& state) {
  render_native_window* window = open_window(state);
  if (!window) return;
  kt_test::reset_board();
  kt_test::d9_core_fresh();
  r3d_d9_ops_t ops{};
  if (!kt_test::d9_gl_row_setup(&ops, 496, 384, 0x182030)) {
    state.SkipWithError("the GL row could not be set up");
  } else {
    r3d_d9_set_scene(nullptr);
    kt_test::write_gpu_scene();
    r3d_gpu_enable(1);
    const r3d_frame_t* f = r3d_build();
    uint64_t field = 1;
    (void)kt_test::d9_gl_row_field(&ops, f, field++);
    for (auto _ : state) benchmark::DoNotOptimize(kt_test::d9_gl_row_field(&ops, f, field++).data());
    state.counters["fields_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["draws"] = double(g_d3d9.n.draws) / double(field - 1);
  }
  d3d9_ops_release();
  kt_test::d9_gl_row_close();
  d3d9_ops_setup(nullptr, nullptr);
  kt_test::d9_core_fresh();
  window->make_current(window->user, 0);
}
BENCHMARK(BM_D9GlRowField)->Unit(benchmark::kMillisecond)->UseRealTime();

// The back end's start-up self-test over the row, as start-up runs it
// (every check but those of the Direct3D 9 device alone): its own time,
// the row set up before each run and out of the figure.
void BM_D9GlRowSelftest(benchmark::State& state) {
  render_native_window* window = open_window(state);
  if (!window) return;
  kt_test::reset_board();
  r3d_d9_ops_t ops{};
  const uint32_t limit = gm_vert_limit();
  bool up = true;
  for (auto _ : state) {
    state.PauseTiming();
    kt_test::d9_core_fresh();
    up = kt_test::d9_gl_row_setup(&ops, k_st_w, k_st_h, 0);
    kt_test::capture_log_begin();
    state.ResumeTiming();
    if (up) d3d9_selftest_run(kt_test::d9_gl_row_selftest_seam());
    state.PauseTiming();
    (void)kt_test::capture_log_end();
    d3d9_ops_release();
    kt_test::d9_gl_row_close();
    state.ResumeTiming();
    if (!up) break;
  }
  if (!up) state.SkipWithError("the GL row could not be set up");
  r3d_gpu_set_vert_limit(limit);
  d3d9_ops_setup(nullptr, nullptr);
  kt_test::d9_core_fresh();
  window->make_current(window->user, 0);
}
BENCHMARK(BM_D9GlRowSelftest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
