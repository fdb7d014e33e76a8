// Guest call contract and cost charging: call frames, the top-up to each
// routine's minimum cost, the cost rows, idle steps and the bookkeeping that
// keeps interrupt routines out of the interrupted routine's measurement.
#include "runtime/ppc/dcall.h"

#include <cstdlib>
#include <cstring>

#include "runtime/core/fatal.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/tick.h"

uint64_t kt_isr_insns;
uint64_t kt_idle_charged;
uint64_t kt_idle_calls;
int32_t kt_measuring;
int32_t kt_charge_plain;

namespace {

// Cost rows as appended by the start-up constructors; a raw array because
// the constructors may run before any C++ object is constructed.
kt_cost_entry* g_costs;
int g_cost_count;
int g_cost_cap;
int g_startup_costs = -1;

// Interrupt routine bracket.
int g_in_isr;
uint64_t g_isr_start;
int32_t g_isr_saved_depth;

// Diagnostic switches; off in normal play.
int g_charge_switches_read;
int g_charge_on = 1;
int g_charge_inner = 1;

}  // namespace

void kt_dcall_read_switches() {
  g_charge_switches_read = 1;
  g_charge_on = !kt_switch_is(kt_sw::KT_CHARGE, "0");
  g_charge_inner = !kt_switch_is(kt_sw::KT_CHARGE_INNER, "0");
  kt_charge_plain = g_charge_on && g_charge_inner;
}

namespace {

bool fits_u32(uint32_t base, uint64_t add) { return uint64_t{base} + add <= 0xFFFFFFFFull; }

// Steps that do not reach the tick, in one addition when that is exact.
void idle_bulk(uint32_t n, uint32_t steps) {
  if (steps == 0) return;
  if (n > 0 && fits_u32(kt_cyc, uint64_t{n} * steps) && !kt_measuring) {
    kt_idle_calls += steps;
    kt_idle_charged += uint64_t{n} * steps;
    kt_cyc += n * steps;
    kt_loop_n += steps;
    return;
  }
  for (uint32_t i = 0; i < steps; i++) kt_idle_slow(n);
}

}  // namespace

void kt_dcall_leave(uint32_t address, const kt_dcall_frame* frame) {
  if (kt_decomp_entry* e = kt_hook_entry(address)) dcall_charge(e, frame);
}

void dcall_charge_switched(kt_decomp_entry* e, const kt_dcall_frame* f) {
  if (!g_charge_switches_read) kt_dcall_read_switches();
  uint64_t own = dcall_count(e, f);
  if (kt_decomp_depth > 0 && !g_charge_inner) return;
  if (!g_charge_on) {
    if (e->min_cost != 0) e->clamped += 1;
    return;
  }
  dcall_top_up(e, own);
}

void kt_decomp_cost(uint32_t address, uint32_t cost) {
  if (g_cost_count == g_cost_cap) {
    int cap = g_cost_cap ? g_cost_cap * 2 : 1024;
    void* grown = std::realloc(g_costs, sizeof(kt_cost_entry) * cap);
    if (!grown) {
      kt_fatal(1, "[decomp] cost table grow failed\n");
    }
    g_costs = static_cast<kt_cost_entry*>(grown);
    g_cost_cap = cap;
  }
  g_costs[g_cost_count++] = kt_cost_entry{address, cost};
}

const kt_cost_entry* kt_decomp_costs(int* count) {
  *count = g_cost_count;
  return g_costs;
}

uint64_t kt_idle_slow(uint32_t n) {
  kt_idle_calls += 1;
  uint64_t insns_before = kt_guest_insns();
  uint64_t isr_before = kt_isr_insns;
  if (n > 0) {
    kt_cyc += n;
    if (++kt_loop_n % k_loop_tick_every == 0) kt_loop_tick();
  } else {
    uint64_t work_before = kt_work;
    kt_cyc_settle();
    if (kt_work != work_before) irq_tick();
  }
  kt_idle_charged += (kt_guest_insns() - insns_before) - (kt_isr_insns - isr_before);
  return kt_idle_charged;
}

void kt_idle_to_tick(uint32_t n) {
  uint32_t steps = k_loop_tick_every - kt_loop_n % k_loop_tick_every;
  if (n == 0) {
    for (uint32_t i = 0; i < steps; i++) kt_idle_slow(0);
    return;
  }
  idle_bulk(n, steps - 1);
  kt_idle_slow(n);
}

void kt_idle_rep_slow(uint32_t n, uint32_t count) {
  while (count > 0) {
    uint32_t to_tick = k_loop_tick_every - kt_loop_n % k_loop_tick_every;
    if (count < to_tick) {
      idle_bulk(n, count);
      return;
    }
    kt_idle_to_tick(n);
    count -= to_tick;
  }
}

void kt_isr_enter() {
  g_in_isr = 1;
  g_isr_start = kt_guest_insns();
  g_isr_saved_depth = kt_decomp_depth;
  kt_decomp_depth = 0;
}

void kt_isr_leave() {
  g_in_isr = 0;
  kt_isr_insns += kt_guest_insns() - g_isr_start;
  kt_decomp_depth = g_isr_saved_depth;
}

int kt_isr_active() { return g_in_isr; }

void kt_dcall_reset() {
  if (g_startup_costs < 0) g_startup_costs = g_cost_count;
  g_cost_count = g_startup_costs;
  kt_isr_insns = 0;
  kt_idle_charged = 0;
  kt_idle_calls = 0;
  kt_measuring = 0;
  g_in_isr = 0;
  g_isr_start = 0;
  g_isr_saved_depth = 0;
  g_charge_switches_read = 0;
  g_charge_on = 1;
  g_charge_inner = 1;
  kt_charge_plain = 0;
}
