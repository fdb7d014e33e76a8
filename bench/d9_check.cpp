// The D9 checker's costs: one vertex through the D9 vertex program on the
// CPU beside the scene model's own vertex program on the same vertices,
// and one checked field of the GPU test scene (the packet submitted, taken,
// applied and every vertex of its draws compared).
#include <benchmark/benchmark.h>

#include "bench/support/d9_check_inputs.h"
#include "r3d/base/r3d_build.h"
#include "r3d/gpu/r3d_gpu_frame.h"
#include "render/check/check.h"
#include "render/check/harness.h"
#include "render/check/oracle.h"
#include "render/d9/queue.h"
#include "tests/render/d9/d9_fixture.h"
#include "tests/support/render/gpu_scene.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

void BM_D9VsEmul(benchmark::State& state) {
  bench_d9_emul_up();
  uint32_t i = 0;
  float out[16];
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench_d9_emul(i++, out));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_D9VsEmul);

void BM_GpuVsRef(benchmark::State& state) {
  bench_d9_emul_up();
  uint32_t i = 0;
  float out[16];
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench_d9_ref(i++, out));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_GpuVsRef);

void BM_D9CheckedField(benchmark::State& state) {
  kt_test::reset_board();
  r3d_d9_check_reset();
  kt_test::d9_core_fresh();
  r3d_d9_set_scene(nullptr);
  kt_test::write_gpu_scene();
  r3d_gpu_enable(1);
  const r3d_frame_t* f = r3d_build();
  uint64_t field = 1;
  r3d_d9_check_frame_at(f, field++);  // the whole arena and the boot
  const uint64_t vertices = chk_context()->vertices;
  for (auto _ : state) r3d_d9_check_frame_at(f, field++);
  state.counters["vertices"] = double(chk_context()->vertices - vertices) / double(state.iterations());
  state.counters["differing"] = double(chk_context()->differing);
  r3d_d9_check_reset();
  kt_test::d9_core_fresh();
}
BENCHMARK(BM_D9CheckedField);

}  // namespace
