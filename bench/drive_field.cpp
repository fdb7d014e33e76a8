// The drive board's runner over a busy program of 4-T instructions, each a
// resume point, with the NMI every 16,000 T-states: the time of a field and
// of one instruction's step (charge, compare, go on), which the field's
// 35,000 or so steps multiply.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/support/workloads.h"

namespace {

void BM_DriveField(benchmark::State& state) {
  bench_drive_up();
  int64_t steps = 0;
  for (auto _ : state) steps += bench_drive_field();
  state.counters["steps_per_field"] =
      benchmark::Counter(double(steps), benchmark::Counter::kAvgIterations);
  state.counters["time_per_step"] =
      benchmark::Counter(double(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DriveField);

}  // namespace
