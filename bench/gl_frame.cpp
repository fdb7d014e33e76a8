// The GL back end's cost per field, against the software rasterizer on the
// same field, and the game thread's cost of handing fields to the GL render
// thread.
//
// BM_FieldSoft and BM_FieldGl draw the shared grid field (2,000 textured,
// fogged triangles covering the board's 496 x 384 picture once) at
// 496 x 384 and scaled to 992 x 768. The software rasterizer draws into a
// canvas of that size; the GL back end draws through the picture core on
// this thread (no render thread), the 2D layers at the board's size and the
// view and back buffer at the size asked, and every field ends with a wait
// until the GPU has done it, so that the GPU's work is inside the time.
// Times are wall-clock per field. gl_over_soft is the GL field's time over
// the software's at the same size (from this process's last software run
// at that size; above 1, GL is slower). covered is the share of the
// picture the field's 3D drew, 1 when all is well.
//
// BM_PassGl draws the same field with each of the picture's filters and
// finishing passes turned on in turn, at 496 x 384 and 992 x 768, and
// reports each against the plain picture of the same size (over_plain:
// 1.0 costs nothing more). The 2D layers carry a pattern that changes a
// little every picture, so that the MMPX layer pass runs every time as it
// does when the 2D picture moves; the 3D resampling cases draw the scene at
// an internal resolution of their own.
//
// BM_SubmitGl times only the game thread's submissions of the same field
// at 496 x 384 while the render thread draws them behind over the GL
// device; its mean is the cost per submission (the budget is 0.3 ms).
// Submitted back to back, the fields outrun the render thread, which paces
// its presents to a display period: producer_waits and folds per
// submission say whether the game thread waited for a packet or folded a
// queued one into its own, drawn how many pictures the render thread drew
// per submission.
//
// CI's machines have Mesa's llvmpipe only, where the "GPU" is this same
// processor drawing on all its threads: absolute GL times mean little
// there. Read the figures against each other on one machine (GL against
// software, one change against the last). Without a GL 4.5 context (no EGL
// library, no Mesa) the GL cases are skipped with the reason.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bench/support/grid_field.h"
#include "render/core/filters.h"
#include "render/core/packets.h"
#include "render/core/render_thread.h"
#include "render/core/setup.h"
#include "render/gl/gl_device.h"
#include "render/r3d_soft.h"
#include "runtime/ppc/field_clock.h"
#include "tests/render/gl/gl_headless.h"

namespace {

constexpr uint64_t k_layer_pixels = uint64_t(k_bench_grid_width) * k_bench_grid_height;
// Far longer than llvmpipe takes for a field on a loaded machine.
constexpr uint32_t k_field_timeout_ms = 10000;

using bench_clock = std::chrono::steady_clock;

// The software field's seconds per field of the last run, by canvas width.
std::map<int, double> g_soft_seconds;

double seconds_per_field(bench_clock::time_point began, benchmark::State& state) {
  std::chrono::duration<double> spent = bench_clock::now() - began;
  return state.iterations() ? spent.count() / double(state.iterations()) : 0.0;
}

// The share of the pixels that are not black: where the field's 3D drew.
double covered(const std::vector<uint32_t>& pixels) {
  uint64_t drawn = 0;
  for (uint32_t p : pixels) drawn += (p & 0xFFFFFFu) != 0;
  return pixels.empty() ? 0.0 : double(drawn) / double(pixels.size());
}

// ---- the GL device ----

// The GL device on the surfaceless context with a back buffer of
// width x height, or null with the reason.
const render_device_ops* gl_open(int width, int height, std::string* why) {
  render_native_window* window = kt_test::gl_headless_window(why);
  if (!window) return nullptr;
  kt_test::gl_headless_set_drawable(width, height);
  const render_device_ops* device = gl_device_open(window, width, height);
  if (!device) *why = "the GL back end refused the context (its [gl] line says why)";
  return device;
}

// The device with the picture core set up over it at the board's canvas
// size, or null after skipping the case with the reason. A render thread
// takes the device through gl_device_attach.
const render_device_ops* gl_start(benchmark::State& state, int width, int height, pk_threading threading) {
  std::string why;
  const render_device_ops* device = gl_open(width, height, &why);
  if (!device) {
    state.SkipWithError(("no GL context: " + why).c_str());
    return nullptr;
  }
  if (!rc_setup(device, k_bench_grid_width, k_bench_grid_height, threading, gl_device_attach)) {
    gl_device_close();
    state.SkipWithError("the picture core's set-up failed on the GL device (its [gl] lines say why)");
    return nullptr;
  }
  return device;
}

void gl_stop() {
  rc_teardown();
  gl_device_close();
}

// One field through the direct path, and the wait for the GPU to do it.
bool gl_field(const render_device_ops* device, const r3d_frame_t& frame, const std::vector<uint32_t>& layer,
              int width, int height) {
  rc_frame(&frame, layer.data(), layer.data(), layer.size(), 0, 0, width, height, 0);
  return device->wait_idle(k_field_timeout_ms) == 1;
}

// ---- the cases ----

// Args: canvas width, height.
void BM_FieldSoft(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  bench_grid_field f = bench_grid_field_make(1);
  r3d_frame_t frame = bench_grid_frame(f);
  std::vector<uint32_t> canvas(size_t(w) * h);
  r3d_soft_draw(&frame, canvas.data(), w, h);  // the depth buffer grows once
  const bench_clock::time_point began = bench_clock::now();
  for (auto _ : state) {
    r3d_soft_draw(&frame, canvas.data(), w, h);
    benchmark::ClobberMemory();
  }
  g_soft_seconds[w] = seconds_per_field(began, state);
  state.counters["covered"] = covered(canvas);
}

// Args: view and back buffer width, height.
void BM_FieldGl(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const render_device_ops* device = gl_start(state, w, h, k_pk_thread_off);
  if (!device) return;
  bench_grid_field f = bench_grid_field_make(1);
  r3d_frame_t frame = bench_grid_frame(f);
  std::vector<uint32_t> layer(k_layer_pixels, 0);  // transparent 2D layers
  // The first field uploads the sheet and makes the vertex buffer.
  if (!gl_field(device, frame, layer, w, h)) {
    gl_stop();
    state.SkipWithError("the GPU did not finish a field within the timeout");
    return;
  }
  const bench_clock::time_point began = bench_clock::now();
  for (auto _ : state) {
    if (!gl_field(device, frame, layer, w, h)) {
      state.SkipWithError("the GPU did not finish a field within the timeout");
      break;
    }
  }
  const double seconds = seconds_per_field(began, state);
  std::vector<uint32_t> picture(size_t(w) * h);
  if (device->read_back(picture.data(), w, h)) state.counters["covered"] = covered(picture);
  gl_stop();
  auto soft = g_soft_seconds.find(w);
  if (soft != g_soft_seconds.end() && soft->second > 0) state.counters["gl_over_soft"] = seconds / soft->second;
}

void BM_SubmitGl(benchmark::State& state) {
  const int w = k_bench_grid_width, h = k_bench_grid_height;
  if (!gl_start(state, w, h, k_pk_thread_auto)) return;
  bench_grid_field f = bench_grid_field_make(1);
  r3d_frame_t frame = bench_grid_frame(f);
  std::vector<uint32_t> layer(k_layer_pixels, 0);
  // The first submission carries the sheet; the timed ones do not.
  rc_frame(&frame, layer.data(), layer.data(), layer.size(), 0, 0, w, h, 0);
  pk_stats before;
  pk_stats_get(&before);
  for (auto _ : state) {
    kt_field_count_advance();
    rc_frame(&frame, layer.data(), layer.data(), layer.size(), 0, 0, w, h, 0);
  }
  pk_stats after;
  pk_stats_get(&after);
  gl_stop();
  const double n = double(state.iterations());
  state.counters["producer_waits"] = double(after.producer_waits - before.producer_waits) / n;
  state.counters["folds"] = double(after.folds - before.folds) / n;
  state.counters["drawn"] = double(after.drawn - before.drawn) / n;
  state.SetLabel("budget 0.3 ms");
}

// The picture's settings of each pass case, and the internal resolution
// the 3D picture is drawn at (0 x 0: into the view).
struct pass_case {
  const char* name;
  int f2d, f3d, crt, curve, bright;
  int internal_scale_num, internal_scale_den;  // of the view; 0: none
};
constexpr pass_case k_passes[] = {
    {"plain", 0, 0, 0, 0, 1000, 0, 1},
    {"brightness 1.5", 0, 0, 0, 0, 1500, 0, 1},
    {"CRT 1", 0, 0, 1, 0, 1000, 0, 1},
    {"CRT 2 curved", 0, 0, 2, 1, 1000, 0, 1},
    {"2D MMPX", 1, 0, 0, 0, 1000, 0, 1},
    {"2D jinc2", 2, 0, 0, 0, 1000, 0, 1},
    {"2D MMPX + jinc2", 3, 0, 0, 0, 1000, 0, 1},
    {"3D at 4x, halved twice", 0, 0, 0, 0, 1000, 4, 1},
    {"3D at 2/3 with jinc2", 0, 1, 0, 0, 1000, 2, 3},
};
constexpr int k_pass_count = int(sizeof k_passes / sizeof k_passes[0]);

// The plain picture's seconds per field, by view width.
std::map<int, double> g_plain_seconds;

// A 2D layer with something on it: dots and stripes that MMPX and jinc2
// have edges to work on, mostly transparent as the game's overlay is.
std::vector<uint32_t> patterned_layer() {
  std::vector<uint32_t> layer(k_layer_pixels, 0);
  for (int y = 0; y < k_bench_grid_height; ++y)
    for (int x = 0; x < k_bench_grid_width; ++x)
      if ((x / 3 + y / 5) % 7 == 0 || (x + y) % 29 == 0) layer[size_t(y) * k_bench_grid_width + x] = 0xFFE0C040u;
  return layer;
}

// Args: pass case, view width, height.
void BM_PassGl(benchmark::State& state) {
  const pass_case& c = k_passes[state.range(0)];
  const int w = int(state.range(1)), h = int(state.range(2));
  const render_device_ops* device = gl_start(state, w, h, k_pk_thread_off);
  if (!device) return;
  state.SetLabel(c.name);
  rc_set_fx(c.f2d, c.f3d, 0, c.crt, c.curve, c.bright);
  if (c.internal_scale_num) rc_set_internal(w * c.internal_scale_num / c.internal_scale_den,
                                            h * c.internal_scale_num / c.internal_scale_den);
  bench_grid_field f = bench_grid_field_make(1);
  r3d_frame_t frame = bench_grid_frame(f);
  std::vector<uint32_t> layer = patterned_layer();
  bool ok = gl_field(device, frame, layer, w, h);
  const bench_clock::time_point began = bench_clock::now();
  uint32_t picture = 0;
  for (auto _ : state) {
    layer[picture++ % k_layer_pixels] ^= 0x00FFFFFFu;  // the layers change every picture
    if (!ok || !(ok = gl_field(device, frame, layer, w, h))) break;
  }
  const double seconds = seconds_per_field(began, state);
  rc_set_fx(0, 0, 0, 0, 0, 1000);
  gl_stop();
  if (!ok) {
    state.SkipWithError("the GPU did not finish a field within the timeout");
    return;
  }
  if (state.range(0) == 0) g_plain_seconds[w] = seconds;
  auto plain = g_plain_seconds.find(w);
  if (plain != g_plain_seconds.end() && plain->second > 0) state.counters["over_plain"] = seconds / plain->second;
}

void pass_cases(benchmark::internal::Benchmark* b) {
  for (int size = 0; size < 2; ++size)
    for (int k = 0; k < k_pass_count; ++k) b->Args({k, size ? 992 : 496, size ? 768 : 384});
}

BENCHMARK(BM_FieldSoft)
    ->Args({496, 384})
    ->Args({992, 768})
    ->ArgNames({"w", "h"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FieldGl)
    ->Args({496, 384})
    ->Args({992, 768})
    ->ArgNames({"w", "h"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PassGl)
    ->Apply(pass_cases)
    ->ArgNames({"pass", "w", "h"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SubmitGl)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
