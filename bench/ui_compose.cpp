// The front end's full-screen picture composed again, as after a press:
// MAIN and the online lobby with its members, at 1080p and at 4K, against
// the menus tests' fake game and the tests' UI folder. The rescale of the
// pieces for the size happens once, before the timing.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "menus/art/ui_gfx.h"
#include "menus/ui.h"
#include "menus/ui_front.h"
#include "menus/ui_pages.h"
#include "tests/menus/front_fixture.h"
#include "tests/support/menus/ui_art.h"
#include "tests/support/runtime/files.h"

namespace {

using kt_test::fake;

bool art_loaded() {
  static bool loaded = [] {
    static kt_test::scratch_dir dir("bench_ui_compose_art");
    return !dir.path().empty() && kt_test::write_ui_art(dir.path()) && ui_gfx_load(dir.path().c_str()) == 1;
  }();
  if (!loaded) std::fprintf(stderr, "ui_compose: the fixture's art did not load\n");
  return loaded;
}

// The front end on, through the attract into the menu.
void menu_open() {
  kt_test::front_fake_boot();
  fake().buttons = 0x40;
  kt_test::front_fake_field(0);
  fake().buttons = 0;
}

void lobby_filled() {
  page_push(k_pg_lobby);
  link_ui_info& mi = g_fe.mi;
  mi.kind = 3, mi.state = 1, mi.count = 8, mi.size = 8;
  std::snprintf(mi.name, sizeof mi.name, "BENCH SESSION");
  std::snprintf(mi.hub_label, sizeof mi.hub_label, "EU");
  mi.ping_ms = 40;
  mi.names_count = 8;
  for (int i = 0; i < 8; ++i) std::snprintf(mi.names[i], sizeof mi.names[i], "PLAYER %d", i + 1);
}

void BM_UiCompose(benchmark::State& state) {
  if (!art_loaded()) {
    state.SkipWithError("no art");
    return;
  }
  menu_open();
  if (state.range(2)) lobby_filled();
  const int w = int(state.range(0)), h = int(state.range(1));
  (void)ui_frame(w, h);
  const int gen = ui_frame_gen();
  for (auto _ : state) {
    g_fe.dirty = 1;
    benchmark::DoNotOptimize(ui_frame(w, h));
  }
  state.counters["composed"] = ui_frame_gen() - gen;
  state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 4);
  kt_test::front_fake_remove();
}
BENCHMARK(BM_UiCompose)
    ->ArgNames({"w", "h", "lobby"})
    ->Args({1920, 1080, 0})
    ->Args({3840, 2160, 0})
    ->Args({1920, 1080, 1})
    ->Args({3840, 2160, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
