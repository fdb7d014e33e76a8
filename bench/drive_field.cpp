// The drive board's runner over a busy program of 4-T instructions, each a
// resume point, with the NMI every 16,000 T-states: the time of a field and
// of one instruction's step (charge, compare, go on), which the field's
// 35,000 or so steps multiply; the drive program's own fields; and a whole
// field of the board and its force feedback.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/support/workloads.h"
#include "drive_subsystem.h"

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

// The drive program's own fields, idle in its main loop: mode 1, and mode
// 4 with the centring table, a table effect and the stop's overlay. Each
// field also reports how often the runner entered a routine (a resume).
void BM_DriveProgramField(benchmark::State& state) {
  bench_drive_program_up(state.range(0) == 4);
  int64_t entries = 0;
  for (auto _ : state) entries += bench_drive_program_field();
  state.counters["resumes_per_field"] =
      benchmark::Counter(double(entries), benchmark::Counter::kAvgIterations);
  state.SetLabel(state.range(0) == 4 ? "mode 4" : "mode 1");
}
BENCHMARK(BM_DriveProgramField)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// A whole field of the drive board and its force feedback on the main
// thread: the board's field in mode 4 with its effects, the decode, and
// ffb_field with the wheel's effects and the pad's branch on the recording
// host. The target is 150 us a field.
void BM_DriveSubsystemField(benchmark::State& state) {
  bench_drive_subsystem_up();
  for (auto _ : state) bench_drive_subsystem_field();
}
BENCHMARK(BM_DriveSubsystemField)->Unit(benchmark::kMicrosecond);

}  // namespace
