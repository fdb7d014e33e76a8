// A headless run of fields without pacing: the host's per-field work as the
// field clock runs it, in host microseconds per field.
#include <benchmark/benchmark.h>

#include "runtime/irq.h"
#include "runtime/kaltorrecomp.h"
#include "runtime/ppc.h"

namespace {

void BM_HeadlessField(benchmark::State& state) {
  static bool up = false;
  if (!up) {
    up = true;
    kaltorrecomp_cfg cfg{};
    cfg.board_step = 21;
    if (!kaltorrecomp_init(&cfg)) {
      state.SkipWithError("the board did not come up");
      return;
    }
  }
  for (auto _ : state) {
    kt_work += k_field_us;
    irq_tick();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["fields_per_s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HeadlessField);

}  // namespace
