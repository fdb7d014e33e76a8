// The run loop's dispatch cost per routine step, measured against the bare
// indirect call it cannot beat, and the registry lookups.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "bench/support/workloads.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// DEC reloaded far from zero, as play has it between interrupts: at 0, as
// the board powers on, its interrupt would wait for MSR[EE] throughout, and
// every step would take the whole timing point.
void BM_RunLoopStep(benchmark::State& state) {
  bench_chain_up();
  irq_dec_write(0x7FFFFFFF);
  for (auto _ : state) benchmark::DoNotOptimize(bench_chain_run());
  state.SetItemsProcessed(state.iterations() * k_bench_chain_len);
}
BENCHMARK(BM_RunLoopStep);

// The same steps inside a run started from a routine, which has no timing
// point: the loop's own cost without kt_cyc_settle and irq_tick.
void BM_RunLoopStepNoTick(benchmark::State& state) {
  bench_chain_up();
  for (auto _ : state) {
    kt_decomp_depth = 1;
    benchmark::DoNotOptimize(bench_chain_run());
    kt_decomp_depth = 0;
    kt_cyc_settle();
  }
  state.SetItemsProcessed(state.iterations() * k_bench_chain_len);
}
BENCHMARK(BM_RunLoopStepNoTick);

void BM_BareIndirectCall(benchmark::State& state) {
  bench_chain_up();
  for (auto _ : state) benchmark::DoNotOptimize(bench_chain_bare());
  state.SetItemsProcessed(state.iterations() * k_bench_chain_len);
}
BENCHMARK(BM_BareIndirectCall);

// The ratio of the two above, timed side by side in short turns so that
// both see the same clock speed on a machine whose speed wanders.
void BM_RunLoopToBareRatio(benchmark::State& state) {
  bench_chain_up();
  irq_dec_write(0x7FFFFFFF);
  using clock = std::chrono::steady_clock;
  clock::duration loop{}, bare{};
  constexpr int k_turn = 64;
  for (auto _ : state) {
    clock::time_point t0 = clock::now();
    for (int i = 0; i < k_turn; i++) benchmark::DoNotOptimize(bench_chain_run());
    clock::time_point t1 = clock::now();
    for (int i = 0; i < k_turn; i++) benchmark::DoNotOptimize(bench_chain_bare());
    clock::time_point t2 = clock::now();
    loop += t1 - t0;
    bare += t2 - t1;
  }
  state.counters["ratio"] = bare.count() ? double(loop.count()) / double(bare.count()) : 0.0;
}
BENCHMARK(BM_RunLoopToBareRatio);

void BM_HookFindLow(benchmark::State& state) {
  bench_chain_up();
  uint32_t a = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kt_hook_find(k_bench_chain_base + 4 * (a++ % k_bench_chain_len)));
  }
}
BENCHMARK(BM_HookFindLow);

// The high list full: the loop looks up every registered address and as many
// without an entry in turn; "worst_ns" is the slowest single address, each
// timed over a run of its own lookups.
void BM_HookFindHighWorstCase(benchmark::State& state) {
  bench_chain_up();
  constexpr int k_addresses = 2 * k_decomp_max_high;
  uint32_t addresses[k_addresses];
  for (int i = 0; i < k_decomp_max_high; i++) {
    addresses[2 * i] = k_bench_high_base + 0x100 * uint32_t(i);      // registered
    addresses[2 * i + 1] = k_bench_high_base + 0x100 * uint32_t(i) + 4;  // none there
  }
  int at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kt_hook_find(addresses[at]));
    at = (at + 1) & (k_addresses - 1);
  }
  constexpr int k_runs = 20000;
  double worst = 0;
  for (uint32_t address : addresses) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < k_runs; i++) benchmark::DoNotOptimize(kt_hook_find(address));
    std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    worst = std::max(worst, took.count() / k_runs);
  }
  state.counters["worst_ns"] = worst;
}
BENCHMARK(BM_HookFindHighWorstCase);

// kt_call of a routine that returns to its caller at once: the call from
// native code by guest address, one step of a nested run.
void return_abi() {}

void BM_KtCallOneRoutine(benchmark::State& state) {
  bench_chain_up();
  static bool registered = false;
  if (!registered) {
    registered = true;
    (void)kt_decomp_register(0x8000, return_abi, "return_abi", kt_kind::verified);
    kt_decomp_refreeze();
  }
  for (auto _ : state) {
    kt_decomp_depth = 1;
    kt_call(0x8000);
    kt_decomp_depth = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KtCallOneRoutine);

// A charged call through a `_call` thunk's body: the frame, the callee and
// the charge against its minimum.
void BM_ChargedCall(benchmark::State& state) {
  bench_chain_up();
  for (auto _ : state) {
    kt_dcall(k_bench_chain_base, [] { kt_cyc += 7; });
  }
  kt_cyc_settle();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChargedCall);

}  // namespace
