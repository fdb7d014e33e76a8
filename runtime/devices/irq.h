// Interrupt controller and field clock.
//
// Modelled from guest time alone: every timing point calls irq_tick, which
// gives the sound board its tick, steps the decrementer, raises the field's
// scan-line interrupts, ends the field when it is due (running the host's
// per-field work nested inside the caller) and dispatches a pending enabled
// interrupt to the guest's vector. Interrupts never nest.
#pragma once
#include <cstdint>

#include "runtime/core/ppc.h"

struct kt_state_stream;

// Interrupt bits of the pending word; bits 31..24 are the board's IRQ byte.
constexpr uint32_t k_irq_vblank = 0x02000000;
constexpr uint32_t k_irq_line40 = 0x0D000000;
constexpr uint32_t k_irq_sound = 0x40000000;

// A field lasts this many guest microseconds and has 424 lines.
constexpr uint64_t k_field_us = 17385;
constexpr uint64_t k_field_lines = 424;

void irq_init();
void irq_raise(uint32_t bits);
void irq_ack(uint32_t bits);
// A direct request (the SCSI controller's), served like an enabled bit.
void irq_raise_direct();
uint32_t irq_pending();
uint32_t irq_enable_read();
void irq_enable_write(uint32_t mask);
int irq_ping();
int irq_in_dispatch();
uint64_t irq_field();

// The guest's read of the IRQ status register: lets time pass first.
uint32_t irq_status_read();

// The quiet window: guest times [from, from + span) at which a tick would
// only step the decrementer, because no event of the field and no sound
// tick falls due there. irq.cpp owns it and reopens it after each whole
// tick; span 0 shuts it, so the next tick does the whole work. An
// interrupt that waits for MSR[EE] (a pending enabled bit, the direct
// request, the decrementer's) keeps it open only while EE stays clear:
// wake_on is then EE, else 0.
constexpr uint64_t k_quiet_never = ~uint64_t{0};
struct irq_quiet_window {
  // kt_work at the last decrementer step while it lies in the open window,
  // else a value kt_work never takes: a tick at the same kt_work has
  // nothing to step and nothing due.
  uint64_t still_at = k_quiet_never;
  uint64_t from;
  uint64_t span;
  uint64_t dec_work;  // kt_work at the last decrementer step
  uint32_t dec_rate;  // decrementer counts per guest microsecond
  uint32_t wake_on;   // MSR bits that end the window when set
};
extern irq_quiet_window irq_quiet;

// Something the window was worked out from changed (a pending, enable or
// direct-request bit, the flip line, the field clock, a state load): the
// next tick does the whole work and works the window out again.
inline void irq_retime() {
  irq_quiet.span = 0;
  irq_quiet.still_at = k_quiet_never;
}

// Everything the tick does: sound, decrementer, field end, line events and
// dispatch. irq_tick takes it whenever kt_work is outside the quiet window.
void irq_tick_full();

// The timing-point tick. Inside the quiet window it steps DEC exactly as
// the whole tick would (so every read of DEC between ticks sees the value
// of the last tick); a step that takes DEC from >= 0 to < 0 is an event
// and goes the whole way, and so does any guest write of DEC that makes one.
//
// irq_tick_quiet is its inline part alone: 1 when it took the tick inside
// the window, 0 (having changed nothing) when the whole tick must run.
inline bool irq_tick_quiet() {
  uint64_t now = kt_work;
  if (now == irq_quiet.still_at && !(kt_ctx.msr & irq_quiet.wake_on)) return true;
  if (now - irq_quiet.from < irq_quiet.span && !(kt_ctx.msr & irq_quiet.wake_on)) {
    if (now <= irq_quiet.dec_work) return true;
    uint32_t before = kt_ctx.spr[k_spr_dec];
    uint32_t after = before - uint32_t(now - irq_quiet.dec_work) * irq_quiet.dec_rate;
    if (int32_t(~before & after) >= 0) {
      kt_ctx.spr[k_spr_dec] = after;
      irq_quiet.dec_work = now;
      irq_quiet.still_at = now;
      return true;
    }
  }
  return false;
}

inline void irq_tick() {
  if (!irq_tick_quiet()) irq_tick_full();
}

// The tick of a device access, which has just added its microsecond to
// kt_work, so kt_work hardly ever equals still_at: the tick starts at the
// window test. It takes the tick exactly as irq_tick does, because still_at
// always lies inside the open window and no later than the last step, where
// the window's own tests answer as the still_at test does. The _quiet form
// is its inline part alone, as irq_tick_quiet is irq_tick's.
inline bool irq_tick_advanced_quiet() {
  uint64_t now = kt_work;
  if (now - irq_quiet.from >= irq_quiet.span || (kt_ctx.msr & irq_quiet.wake_on)) return false;
  if (now <= irq_quiet.dec_work) return true;
  uint32_t before = kt_ctx.spr[k_spr_dec];
  uint32_t after = before - uint32_t(now - irq_quiet.dec_work) * irq_quiet.dec_rate;
  if (int32_t(~before & after) < 0) return false;
  kt_ctx.spr[k_spr_dec] = after;
  irq_quiet.dec_work = now;
  irq_quiet.still_at = now;
  return true;
}

inline void irq_tick_advanced() {
  if (!irq_tick_advanced_quiet()) irq_tick_full();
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

// Dispatches one external interrupt; 1 when a routine ran to its end.
int irq_dispatch();
void irq_state(kt_state_stream* s);

// For the tests' reference tick: the controller's state by name, and a
// tick that the whole tick runs instead of its own work (nullptr: none).
// While one is set the quiet window stays shut.
struct irq_regs {
  uint32_t* pending;
  uint32_t* enable;
  int32_t* nmi;
  int32_t* in_dispatch;
  uint64_t* field;
  int32_t* dec_pending;
  uint64_t* fstart;
  uint32_t* fev;
  int32_t* ping;
  int* dec_dispatched;
};
irq_regs irq_regs_for_test();
void irq_set_tick_for_test(void (*tick)());
