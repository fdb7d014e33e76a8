// Guest call contract and cost charging.
//
// Every routine entered by guest address, and every call through a charged
// thunk, costs at least its minimum (its cost row, which the routine tables'
// rows give): a call whose own instructions (less idle waits and interrupt
// routines) fall short has kt_cyc topped up by the difference.
#pragma once
#include <cstdint>

#include "runtime/ppc/decomp.h"
#include "runtime/ppc/diag_hooks.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"

// What a call's charge needs from its entry. Whether the call was made
// from inside a routine is asked at the charge, where the depth is back to
// what it was at entry.
struct kt_dcall_frame {
  uint64_t own;         // kt_guest_insns() less kt_isr_insns at entry
  uint64_t idle_insns;  // kt_idle_charged at entry
  uint64_t idle_steps;  // kt_idle_calls at entry
};

struct kt_cost_entry {
  uint32_t address;
  uint32_t cost;  // minimum cost in guest instructions
};

extern uint64_t kt_isr_insns;     // instructions spent in interrupt routines
extern uint64_t kt_idle_charged;  // instructions passed in idle steps, less interrupts
extern uint64_t kt_idle_calls;    // idle steps taken
extern int32_t kt_measuring;      // cost measuring diagnostic; 0 in normal play
// 1 once the charge switches are read and leave the charge as in normal
// play; until then, and under either switch, dcall_charge takes the full
// charge out of line.
extern int32_t kt_charge_plain;

// Reads the charge switches now; the registry's start-up does, so that
// the run loop knows before its first step whether the charge is plain.
// After kt_dcall_reset the first charge reads them again.
void kt_dcall_read_switches();

// Inline: the run loop and every charged thunk fill a frame and charge it.
inline void kt_dcall_enter(kt_dcall_frame* frame) {
  uint64_t own = kt_guest_insns() - kt_isr_insns;
  // One figure kept across the call, not its parts: the compiler would
  // otherwise keep (and spill) the time's pieces to fold them afterwards.
  asm("" : "+r"(own));
  frame->own = own;
  frame->idle_insns = kt_idle_charged;
  frame->idle_steps = kt_idle_calls;
}

void kt_dcall_leave(uint32_t address, const kt_dcall_frame* frame);
// The charge with the switches read and honoured.
void dcall_charge_switched(kt_decomp_entry* entry, const kt_dcall_frame* frame);

// Counts the call in the entry's statistics; answers the instructions it
// spent itself, less interrupts and idle waits. own is the frame's figure
// (kt_guest_insns() less kt_isr_insns) at the call's end. The idle total
// moves only with the idle step count, so a call without idle steps waited
// nothing.
inline uint64_t dcall_count_at(kt_decomp_entry* e, const kt_dcall_frame* f, uint64_t own) {
  uint64_t used = own - f->own;
  e->charged += 1;
  e->used += used;
  if (kt_idle_calls == f->idle_steps) [[likely]] return used;
  uint64_t waited = kt_idle_charged - f->idle_insns;
  e->waited += waited;
  e->idle += 1;
  // The difference where it is positive, else 0, without a branch.
  return (used - waited) & -uint64_t(waited < used);
}

inline uint64_t dcall_count(kt_decomp_entry* e, const kt_dcall_frame* f) {
  return dcall_count_at(e, f, kt_guest_insns() - kt_isr_insns);
}

// Tops a call that fell short of the entry's minimum up to it; answers the
// instructions added to kt_cyc.
inline uint32_t dcall_top_up(kt_decomp_entry* e, uint64_t own) {
  uint32_t min = e->min_cost;
  if (min == 0) return 0;
  if (own < min) {
    uint32_t topup = static_cast<uint32_t>(min - own);
    kt_cyc += topup;
    e->topup += topup;
    return topup;
  }
  e->clamped += 1;
  e->excess += own - min;
  return 0;
}

inline void dcall_charge(kt_decomp_entry* e, const kt_dcall_frame* f) {
  if (!kt_charge_plain) {
    dcall_charge_switched(e, f);
    return;
  }
  dcall_top_up(e, dcall_count(e, f));
}

// Appends a cost row; the routine tables' registration constructors call it
// for every row with a minimum.
void kt_decomp_cost(uint32_t address, uint32_t cost);
// The cost rows appended so far, in order.
const kt_cost_entry* kt_decomp_costs(int* count);

uint64_t kt_idle_slow(uint32_t n);
void kt_idle_to_tick(uint32_t n);
void kt_idle_rep_slow(uint32_t n, uint32_t count);

// One pass of a guest wait loop costing n instructions: the fast path
// inline, everything that reaches a tick through the slow path.
inline void kt_idle(uint32_t n) {
  if (n > 0) {
    if ((kt_loop_n + 1) % k_loop_tick_every != 0 && kt_cyc <= 0xFFFFFFFFu - n && !kt_measuring) {
      kt_idle_calls++;
      kt_idle_charged += n;
      kt_cyc += n;
      kt_loop_n++;
    } else {
      kt_idle_slow(n);
    }
  } else if (kt_cyc_per_us != 0 && kt_cyc < kt_cyc_per_us) {
    kt_idle_calls++;
  } else {
    kt_idle_slow(0);
  }
}

// Register poisoning of charged calls, a diagnostic: while kt_dcall_poison is
// set, every charged thunk calls enter before and leave after its callee.
inline void kt_dcall_poison_enter(uint32_t address) { kt_diag->poison_enter(address); }
inline void kt_dcall_poison_leave(uint32_t address) { kt_diag->poison_leave(address); }
void kt_dcall_poison_regs();

void kt_isr_enter();
void kt_isr_leave();
int kt_isr_active();

// Tests and start-up only: counters and cost rows back to start-up.
void kt_dcall_reset();
