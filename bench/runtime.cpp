// The run loop's dispatch cost per routine step, measured against the bare
// indirect call it cannot beat, and the registry lookups.
#include <benchmark/benchmark.h>

#include <chrono>

#include "runtime/core/decomp.h"
#include "runtime/core/func_table.h"
#include "runtime/core/ppc.h"
#include "runtime/core/routine.h"
#include "runtime/diag/diag_calls.h"

namespace {

constexpr uint32_t k_chain_base = 0x1000;
constexpr int k_chain_len = 256;
constexpr uint32_t k_high_base = 0xFFF00000;

uint32_t g_next[k_chain_len];
int g_at;

// The floor for a step: the adapter called through a table of function
// pointers indexed by guest word, filled at run time so the call stays
// indirect.
kt_routine_fn g_bare[k_hook_words];

// Each link charges a few instructions and branches to the next one; the
// last ends the run as an interrupt routine does.
void chain_step_abi() {
  kt_cyc += 7;
  kt_cret = g_next[g_at++];
}

void high_abi() {}

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  ppc_reset();
  for (int i = 0; i < k_chain_len; i++) {
    (void)kt_decomp_register(k_chain_base + 4 * i, chain_step_abi, "chain_step_abi", kt_kind::verified);
    g_next[i] = i + 1 < k_chain_len ? k_chain_base + 4 * (i + 1) : k_end_of_interrupt;
    g_bare[(k_chain_base + 4 * i) / 4] = chain_step_abi;
  }
  benchmark::ClobberMemory();
  for (int i = 0; i < k_decomp_max_high; i++) {
    (void)kt_decomp_register(k_high_base + 0x100 * i, high_abi, "high_abi", kt_kind::verified);
  }
  kt_decomp_init();
}

void BM_RunLoopStep(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    g_at = 0;
    benchmark::DoNotOptimize(func_table_call(k_chain_base));
  }
  state.SetItemsProcessed(state.iterations() * k_chain_len);
}
BENCHMARK(BM_RunLoopStep);

// The same steps inside a run started from a routine, which has no timing
// point: the loop's own cost without kt_cyc_settle and irq_tick.
void BM_RunLoopStepNoTick(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    g_at = 0;
    kt_decomp_depth = 1;
    benchmark::DoNotOptimize(func_table_call(k_chain_base));
    kt_decomp_depth = 0;
    kt_cyc_settle();
  }
  state.SetItemsProcessed(state.iterations() * k_chain_len);
}
BENCHMARK(BM_RunLoopStepNoTick);

void BM_BareIndirectCall(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    g_at = 0;
    uint32_t pc = k_chain_base;
    while (pc != k_end_of_interrupt) {
      g_bare[pc / 4]();
      pc = kt_cret;
    }
    benchmark::DoNotOptimize(pc);
  }
  state.SetItemsProcessed(state.iterations() * k_chain_len);
}
BENCHMARK(BM_BareIndirectCall);

// The ratio of the two above, timed side by side in short turns so that
// both see the same clock speed on a machine whose speed wanders.
void BM_RunLoopToBareRatio(benchmark::State& state) {
  setup();
  using clock = std::chrono::steady_clock;
  clock::duration loop{}, bare{};
  constexpr int k_turn = 64;
  for (auto _ : state) {
    clock::time_point t0 = clock::now();
    for (int i = 0; i < k_turn; i++) {
      g_at = 0;
      benchmark::DoNotOptimize(func_table_call(k_chain_base));
    }
    clock::time_point t1 = clock::now();
    for (int i = 0; i < k_turn; i++) {
      g_at = 0;
      uint32_t pc = k_chain_base;
      while (pc != k_end_of_interrupt) {
        g_bare[pc / 4]();
        pc = kt_cret;
      }
      benchmark::DoNotOptimize(pc);
    }
    clock::time_point t2 = clock::now();
    loop += t1 - t0;
    bare += t2 - t1;
  }
  state.counters["ratio"] = bare.count() ? double(loop.count()) / double(bare.count()) : 0.0;
}
BENCHMARK(BM_RunLoopToBareRatio);

void BM_HookFindLow(benchmark::State& state) {
  setup();
  uint32_t a = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kt_hook_find(k_chain_base + 4 * (a++ % k_chain_len)));
  }
}
BENCHMARK(BM_HookFindLow);

void BM_HookFindHighWorstCase(benchmark::State& state) {
  setup();
  // The first one registered: the search walks the whole list, latest first.
  for (auto _ : state) benchmark::DoNotOptimize(kt_hook_find(k_high_base));
}
BENCHMARK(BM_HookFindHighWorstCase);

// kt_call of a routine that returns to its caller at once: the call from
// native code by guest address, one step of a nested run.
void return_abi() {}

void BM_KtCallOneRoutine(benchmark::State& state) {
  setup();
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
  setup();
  for (auto _ : state) {
    kt_dcall(k_chain_base, [] { kt_cyc += 7; });
  }
  kt_cyc_settle();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChargedCall);

}  // namespace
