// The Direct3D 9 back end's operations on the tests' memory-backed device:
// a picture's preparation of 6,144 instances (the instance table written in
// slot order and 256 runs' indices merged into the ring), and 200 changed
// ranges uploaded (their vertices packed to 128 bytes in chunks, their
// indices rebased into the buffer and the mirror), and the start-up
// self-test's own side.
#include <benchmark/benchmark.h>

#include "bench/support/d3d9_ops_rig.h"
#include "render/d3d9/backend.h"
#include "render/d3d9/r3d_d3d9.h"
#include "render/d3d9/selftest.h"
#include "render/d9/draw.h"
#include "render/d9/slots.h"
#include "tests/render/d3d9/d3d9_fake.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

void BM_D3d9Prep(benchmark::State& state) {
  bench_d3d9_up();
  for (auto _ : state) bench_d3d9_prep();
  state.SetItemsProcessed(int64_t(state.iterations()) * k_bench_d3d9_instances);
  d3d9_ops_release();
}
BENCHMARK(BM_D3d9Prep);

void BM_D3d9Ranges(benchmark::State& state) {
  bench_d3d9_up();
  for (auto _ : state) bench_d3d9_ranges();
  state.SetItemsProcessed(int64_t(state.iterations()) * k_bench_d3d9_ranges);
  state.counters["vertices"] = double(bench_d3d9_range_vertices());
  d3d9_ops_release();
}
BENCHMARK(BM_D3d9Ranges);

// The start-up self-test on the memory-backed device, whose pictures are
// one flat colour: the back end's own side of it (the Lock probe, the
// build bench, the buffer uploads and read-backs, the packing, the
// verdicts over every picture), without a GPU's drawing.
int selftest_load() { return 1; }
int32_t selftest_compile(const char*, uint32_t, const char*, const char*, const char*, const char*,
                         const uint8_t** code, uint32_t* bytes, const char** message) {
  static const uint8_t k_code[4] = {1, 2, 3, 4};
  *message = nullptr;
  *code = k_code;
  *bytes = 4;
  return 0;
}
const d3d9_compiler_t k_selftest_compiler{selftest_load, selftest_compile, "the bench's compiler"};

void BM_D3d9Selftest(benchmark::State& state) {
  r3d_d9_ops_t ops{};
  for (auto _ : state) {
    state.PauseTiming();
    kt_test::d3d9_fake_reset();
    r3d_d9_mesh_reset();
    r3d_d9_pose_blend_off(0);
    r3d_d9_runs_off(0);
    const bool up = d3d9_start_table(kt_test::d3d9_fake_ops(), &ops, &k_selftest_compiler) == 0;
    kt_test::capture_log_begin();
    state.ResumeTiming();
    if (up) d3d9_selftest_run(d3d9_st_device_seam());
    state.PauseTiming();
    (void)kt_test::capture_log_end();
    d3d9_ops_release();
    state.ResumeTiming();
  }
  d3d9_ops_setup(nullptr, nullptr);
  r3d_d9_mesh_reset();
}
BENCHMARK(BM_D3d9Selftest)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
