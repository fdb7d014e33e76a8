// The modern force model's hot paths on the haptic thread: a 2 ms tick, a
// record taken, and the thread's step in MODERN with a new record every
// ninth step (about 57.5 records a second at 500 steps).
#include "drive/ffb/force_model.h"

#include <benchmark/benchmark.h>

#include <cstring>

#include "drive/ffb/force_thread.h"

namespace {

// Racing at 120 km/h, cornering, on a kerb and rough ground, sparks flying.
kaltorrecomp_ffb_telemetry busy_record() {
  kaltorrecomp_ffb_telemetry t{};
  const float cornering = 1500.0f, lateral = 0.8f, grip = 1.0f, wheel_speed = 40.0f;
  t.words[1] = 1;
  std::memcpy(&t.words[7], &cornering, 4);
  std::memcpy(&t.words[9], &lateral, 4);
  std::memcpy(&t.words[10], &grip, 4);
  t.words[19] = 900;
  t.words[21] = 120;
  for (int i = 0; i < 4; i++) {
    t.words[32 + i] = 0x10C;
    t.words[36 + i] = 1;
  }
  t.words[57] = 20;
  std::memcpy(&t.words[64], &wheel_speed, 4);
  return t;
}

void BM_Ffb2Tick(benchmark::State& state) {
  kaltorrecomp_ffb_telemetry t = busy_record();
  ffb2_state s{};
  ffb2_out out{};
  ffb2_field(&t, nullptr, &s, &out);
  for (auto _ : state) {
    ffb2_tick(&s, 0.002, &out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Ffb2Tick);

void BM_Ffb2Field(benchmark::State& state) {
  kaltorrecomp_ffb_telemetry t = busy_record();
  ffb2_gains g;
  ffb2_reference(&g);
  ffb2_state s{};
  ffb2_out out{};
  int32_t level = 0;
  for (auto _ : state) {
    t.words[60] = (level++ >> 4) & 0xFF;
    ffb2_field(&t, &g, &s, &out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Ffb2Field);

void BM_Ffb2RtStepModern(benchmark::State& state) {
  ffb2_rt rt{};
  ffb2_init(&rt.model, 0);
  ffb2_snapshot snap{};
  snap.telemetry = busy_record();
  snap.settings = {1, 100, 100, 100, 50, 1, 100, 1};
  snap.device_ready = 1;
  snap.count = 1;
  double now = 1.0;
  int step = 0;
  ffb2_cmd cmd;
  for (auto _ : state) {
    if (++step == 9) {
      step = 0;
      snap.count++;
    }
    now += 0.002;
    ffb2_rt_step(&rt, &snap, now, 0.002, &cmd);
    benchmark::DoNotOptimize(cmd);
  }
}
BENCHMARK(BM_Ffb2RtStepModern);

}  // namespace
