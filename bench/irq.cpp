// The interrupt controller's tick when nothing falls due: it runs at every
// timing point, so it must stay a handful of compares.
#include <benchmark/benchmark.h>

#include "runtime/devices/irq.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/kaltorrecomp.h"

namespace {

void BM_IrqTickNothingDue(benchmark::State& state) {
  ppc_reset();
  irq_init();
  kaltorrecomp_start_fields();
  // Past line 40 and the flip line, before the vertical blank.
  kt_work = 12000;
  irq_tick();
  for (auto _ : state) {
    irq_tick();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_IrqTickNothingDue);

void BM_IrqTickEarlyInField(benchmark::State& state) {
  ppc_reset();
  irq_init();
  kaltorrecomp_start_fields();
  // Before line 40: the line and flip checks still run every tick.
  kt_work = 100;
  for (auto _ : state) {
    irq_tick();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_IrqTickEarlyInField);

void BM_IrqTickTimePasses(benchmark::State& state) {
  ppc_reset();
  irq_init();
  kaltorrecomp_start_fields();
  // A microsecond a tick, as the run loop's steps charge it: the decrementer
  // steps every tick, and the field's events and its end come round.
  for (auto _ : state) {
    kt_work++;
    irq_tick();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_IrqTickTimePasses);

}  // namespace
