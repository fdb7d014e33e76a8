// The timing point's tick as the run loop and the call contract take it:
// the decrementer, the quiet window within which a tick only notes the
// time, and the inline tick that consults it. Outside the window the tick
// is the interrupt controller's whole tick (runtime/devices/irq.h), which
// the PowerPC reaches through the record the controller installs; the
// controller keeps the window and DEC up to date.
#pragma once
#include <cstdint>

#include "runtime/ppc/ppc.h"

// The quiet window: guest times [from, from + span) at which a tick would
// only note the time, because no event of the field, no sound tick and no
// decrementer crossing falls due there. The interrupt controller owns it
// and reopens it after each whole tick; span 0 shuts it, so the next tick
// does the whole work. While an interrupt waits for MSR[EE] (a pending
// enabled bit, the direct request, the decrementer's), which the guest sets
// without telling anyone, span stays 0 and wait_span holds the window
// instead: a tick then takes it only while EE stays clear.
//
// The decrementer runs down lazily: kt_ctx's DEC holds its value at
// dec_work, and a quiet tick only notes its time in tick_at; DEC as the
// guest reads it is the value at the last tick, dec_work's value less 16
// (the rate) a microsecond from dec_work to tick_at. A whole tick and a save
// state fold tick_at in, and a guest write counts from it. The window ends
// before the first microsecond at which DEC would cross from >= 0 to < 0, so
// no quiet tick misses a crossing.
struct irq_quiet_window {
  uint64_t from;
  uint64_t span;
  uint64_t tick_at;   // kt_work at the last tick that let DEC run down
  uint64_t dec_work;  // kt_work at which DEC in kt_ctx holds its value
  // The run loop's bound on its count of instructions below which its next
  // timing point would change nothing (runtime/ppc/func_table.cpp); every
  // retime clears it.
  uint64_t loop_bound;
  uint64_t wait_span;
  uint32_t dec_rate;  // decrementer counts per guest microsecond
};
extern irq_quiet_window irq_quiet;

// Something the window was worked out from changed (a pending, enable or
// direct-request bit, the flip line, the field clock, DEC, a state load):
// the next tick does the whole work and works the window out again.
inline void irq_retime() {
  irq_quiet.span = 0;
  irq_quiet.wait_span = 0;
  irq_quiet.loop_bound = 0;
}

// Tests and start-up only: the decrementer's and the window's times back to
// guest time 0 with the window shut, DEC as kt_ctx holds it.
void irq_time_reset();

// DEC as the guest reads it (mfdec): its value at the last tick.
inline uint32_t irq_dec_read() {
  uint64_t at = irq_quiet.tick_at;
  uint32_t dec = kt_ctx.spr[k_spr_dec];
  if (at <= irq_quiet.dec_work) return dec;
  return dec - uint32_t(at - irq_quiet.dec_work) * irq_quiet.dec_rate;
}
// The guest's write of DEC (mtdec): the value counts as DEC at the last
// tick, so the next tick takes from it the time since then.
void irq_dec_write(uint32_t value);
// DEC in kt_ctx brought up to the last tick, so that kt_ctx holds what the
// guest reads (a save state writes kt_ctx whole).
void irq_dec_fold();

// The interrupt controller's part, which it installs when the program is
// loaded. Until it does, the whole tick does nothing and no interrupt runs.
struct kt_irq_hooks {
  // Everything the tick does: sound, decrementer, field end, line events
  // and dispatch, whatever the window says.
  void (*tick_full)();
  // 1 while an interrupt's routine runs.
  int (*in_dispatch)();
};
// The record in use, every entry filled.
extern kt_irq_hooks kt_irq;
void kt_irq_hooks_install(const kt_irq_hooks& hooks);

inline void irq_tick_full() { kt_irq.tick_full(); }
inline int irq_in_dispatch() { return kt_irq.in_dispatch(); }

// The timing-point tick. Inside the quiet window it notes the time, which
// is all the whole tick would do there; irq_tick_quiet is its inline part
// alone: 1 when it took the tick inside the window (or inside the waiting
// window with EE clear), 0 (having changed nothing) when the whole tick
// must run.
inline bool irq_tick_quiet() {
  uint64_t now = kt_work;
  uint64_t into = now - irq_quiet.from;
  if (into >= irq_quiet.span) [[unlikely]] {
    if (into >= irq_quiet.wait_span || (kt_ctx.msr & k_msr_ee)) return false;
  }
  irq_quiet.tick_at = now;
  return true;
}

inline void irq_tick() {
  if (!irq_tick_quiet()) irq_tick_full();
}

// The timing-point tick inside the quiet window proper, not the waiting one:
// 1 when it took the tick there, which a tick at the same kt_work would take
// again whatever the guest does in between (only a retime shuts the
// window); 0, having changed nothing, otherwise.
inline bool irq_tick_settled() {
  uint64_t now = kt_work;
  if (now - irq_quiet.from >= irq_quiet.span) return false;
  irq_quiet.tick_at = now;
  return true;
}

// A routine's timing point: the instructions charged so far folded into
// guest time, then the tick, at which the whole end-of-field work may run
// nested. The routine's guest records must be consistent before it.
inline void kt_timing_point() {
  kt_cyc_settle();
  irq_tick();
}
// Charges n instructions, then a timing point.
inline void kt_charge_tp(uint32_t n) {
  kt_cyc += n;
  kt_timing_point();
}
