// The front end's drawing: the rescale of every piece for a new canvas size
// at 1080p and at 4K (the backgrounds and the logo area-resampled, the
// panels stretched with their borders kept), a line of text at 1080p, and
// the base picture's copy from its cache. The art is the tests' fixture,
// written to a scratch folder once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "menus/art/ui_gfx.h"
#include "tests/support/menus/ui_art.h"
#include "tests/support/runtime/files.h"

namespace {

// The fixture's art, loaded once for the program.
void art_loaded() {
  static bool loaded = [] {
    static kt_test::scratch_dir dir("bench_ui_art");
    if (dir.path().empty() || !kt_test::write_ui_art(dir.path())) return false;
    return ui_gfx_load(dir.path().c_str()) == 1;
  }();
  if (!loaded) std::fprintf(stderr, "ui_draw: the fixture's art did not load\n");
}

struct canvas_pixels {
  std::vector<uint32_t> pixels;
  ui_canvas canvas;
  canvas_pixels(int w, int h) : pixels(size_t(w) * size_t(h), 0xFF000000), canvas{pixels.data(), w, h} {}
};

// Each pass sees a new size: a one-pixel canvas between them, not timed.
void BM_UiRescale(benchmark::State& state) {
  art_loaded();
  canvas_pixels target(int(state.range(0)), int(state.range(1))), other(1, 1);
  for (auto _ : state) {
    ui_gfx_begin(&other.canvas);
    const auto begin = std::chrono::steady_clock::now();
    ui_gfx_begin(&target.canvas);
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - begin).count());
  }
  state.counters["generation"] = ui_gfx_scale_generation();
}
BENCHMARK(BM_UiRescale)->Args({1920, 1080})->Args({3840, 2160})->UseManualTime()->Unit(benchmark::kMillisecond);

// A 40-character line of the text font, centred, shaded.
void BM_UiTextLine(benchmark::State& state) {
  art_loaded();
  canvas_pixels c(1920, 1080);
  ui_gfx_begin(&c.canvas);
  const char* line = "ABCD ABCD ABCD ABCD ABCD ABCD ABCD ABCD";
  for (auto _ : state) {
    ui_gfx_text(&c.canvas, k_ui_text8, 960, 500, k_ui_centre, 200, line);
    benchmark::DoNotOptimize(c.pixels.data());
  }
  state.counters["chars"] = benchmark::Counter(40, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_UiTextLine)->Unit(benchmark::kMicrosecond);

// The base picture at 1080p once it is built: a copy of the cache.
void BM_UiBaseCopy(benchmark::State& state) {
  art_loaded();
  canvas_pixels c(1920, 1080);
  ui_gfx_begin(&c.canvas);
  ui_gfx_base(&c.canvas, 1);
  int builds = ui_gfx_base_builds();
  for (auto _ : state) {
    ui_gfx_base(&c.canvas, 1);
    benchmark::DoNotOptimize(c.pixels.data());
  }
  state.counters["builds"] = ui_gfx_base_builds() - builds;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.pixels.size()) * 4);
}
BENCHMARK(BM_UiBaseCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
