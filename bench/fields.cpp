// Fields as the field clock runs them. Without pacing, in host microseconds
// per field: the runtime's own per-field work against the headless host, and
// the whole of it against the SDL platform on SDL's dummy drivers (a
// 496 x 384 window, one canvas pixel to one window pixel, through SDL's
// renderer). With pacing: how closely the fields keep the board's period and
// what the wait costs the processor.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/platform.h"
#include "program/bringup.h"
#include "runtime/core/host_services.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/kaltorrecomp.h"

namespace {

// The board's field period, which the pacer keeps without game audio.
constexpr int64_t k_board_period_us = 17384;

// The platform's settings: windowed at the canvas's own size.
constexpr const char* k_settings = "fullscreen=0\nscale=1\naspect43=0\n";

std::string g_scratch;
std::string g_settings_path;
bool g_platform_up;

void remove_scratch() {
  if (g_platform_up) {
    kt_host_install(platform_services());
    platform_shutdown();
    kt_host_install(nullptr);
  }
  std::error_code ignored;
  if (!g_scratch.empty()) std::filesystem::remove_all(g_scratch, ignored);
}

// The board once per process, with the headless host; the settings file
// the platform reads lives in a scratch folder of its own.
bool board_up() {
  static bool up = [] {
    char dir[] = "/tmp/vorn_bench_fields_XXXXXX";
    if (!mkdtemp(dir)) return false;
    g_scratch = dir;
    std::atexit(remove_scratch);
    g_settings_path = g_scratch + "/vornrace.ini";
    FILE* f = std::fopen(g_settings_path.c_str(), "w");
    if (!f) return false;
    std::fputs(k_settings, f);
    std::fclose(f);
    kaltorrecomp_cfg cfg{};
    cfg.board_step = 21;
    cfg.settings_path = g_settings_path.c_str();
    return kaltorrecomp_init(&cfg) != 0;
  }();
  return up;
}

void run_fields(benchmark::State& state) {
  for (auto _ : state) {
    kt_work += k_field_us;
    irq_tick();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["fields_per_s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_HeadlessField(benchmark::State& state) {
  if (!board_up()) {
    state.SkipWithError("the board did not come up");
    return;
  }
  kt_host_install(nullptr);
  run_fields(state);
}
BENCHMARK(BM_HeadlessField);

// The SDL platform as the runtime's host, brought up once on the dummy
// drivers; false (the benchmark skipped) when it cannot start.
bool platform_up(benchmark::State& state) {
  if (!board_up()) {
    state.SkipWithError("the board did not come up");
    return false;
  }
  kt_host_install(platform_services());
  if (!g_platform_up) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!platform_init(496, 384, "bench")) {
      kt_host_install(nullptr);
      state.SkipWithError("the platform did not come up");
      return false;
    }
    g_platform_up = true;
  }
  return true;
}

// The platform's field: the canvas drawn and presented through SDL's
// renderer (seen:1, as in a window on screen; seen:0, skipped as on the
// dummy driver nobody sees), the events polled and the input latched;
// pacing off through the pacer's own switch.
void BM_PlatformField(benchmark::State& state) {
  if (!platform_up(state)) return;
  platform_set_pacing(0);
  platform_set_present_unseen(int(state.range(0)));
  run_fields(state);
  kt_host_install(nullptr);
}
BENCHMARK(BM_PlatformField)->ArgName("seen")->Arg(1)->Arg(0);

uint64_t cpu_us() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return uint64_t(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1000000u +
         uint64_t(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
}

// Paced fields as the program runs them (nothing drawn on the dummy
// driver): how far each field's period strays from the board's (median,
// 99th percentile and worst, in microseconds) and the share of a core the
// process uses meanwhile. Meant for a long run (--benchmark_min_time=10).
void BM_PacedField(benchmark::State& state) {
  if (!platform_up(state)) return;
  platform_set_present_unseen(0);
  platform_set_pacing(1);
  std::vector<int64_t> strays;
  uint64_t last = 0, start = platform_ticks_us(), cpu_start = cpu_us();
  for (auto _ : state) {
    kt_work += k_field_us;
    irq_tick();
    uint64_t now = platform_ticks_us();
    if (last) strays.push_back(std::llabs(int64_t(now - last) - k_board_period_us));
    last = now;
  }
  uint64_t wall = platform_ticks_us() - start, cpu = cpu_us() - cpu_start;
  platform_set_pacing(0);
  kt_host_install(nullptr);
  if (strays.empty()) return;
  std::sort(strays.begin(), strays.end());
  auto at = [&](double q) { return double(strays[size_t(q * double(strays.size() - 1))]); };
  state.counters["stray_p50_us"] = at(0.5);
  state.counters["stray_p99_us"] = at(0.99);
  state.counters["stray_max_us"] = double(strays.back());
  state.counters["cpu_pct"] = wall ? 100.0 * double(cpu) / double(wall) : 0.0;
}
BENCHMARK(BM_PacedField)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
