// The front end's work of one field (the input filter at the latch and the
// field's end) against the tests' fake game and platform: in a race, where
// it only passes the record on, and on a menu page taking a press every
// field.
#include <benchmark/benchmark.h>

#include "menus/ui.h"
#include "menus/ui_front.h"
#include "menus/ui_pages.h"
#include "tests/menus/front_fixture.h"

namespace {

using kt_test::fake;

// On, booted into the attract and through the menu into the game.
void front_end_up() { kt_test::front_fake_boot(); }

void BM_UiFieldRace(benchmark::State& state) {
  front_end_up();
  set_phase(k_fe_game);
  fake().state = 20;
  for (auto _ : state) benchmark::DoNotOptimize(kt_test::front_fake_field(0x400));
  state.counters["phase"] = g_fe.phase;
  kt_test::front_fake_remove();
}
BENCHMARK(BM_UiFieldRace);

// VIDEO SETTINGS, DOWN pressed and let go on alternate fields, each press
// long enough after the last to be taken.
void BM_UiFieldMenuPress(benchmark::State& state) {
  front_end_up();
  values_read();
  stack_reset_main();
  set_phase(k_fe_menu);
  page_push(k_pg_video);
  uint32_t down = 0x20;
  for (auto _ : state) {
    fake().buttons = down;
    down ^= 0x20;
    fake().us += 200000;
    benchmark::DoNotOptimize(kt_test::front_fake_field(0));
  }
  state.counters["row"] = g_fe.sel[k_pg_video];
  kt_test::front_fake_remove();
}
BENCHMARK(BM_UiFieldMenuPress);

}  // namespace
