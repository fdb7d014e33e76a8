// Interrupt controller.
//
// Modelled from guest time alone: every timing point ticks it
// (runtime/ppc/tick.h), and its whole tick gives the boards that keep time
// their tick (the rows with a tick, found at power-on), runs the decrementer
// down, raises the field's scan-line interrupts, ends
// the field when the field clock has one due (running the host's per-field
// work nested inside the caller) and dispatches a pending enabled interrupt
// to the guest's vector. Interrupts never nest. It installs its whole tick
// and whether it is dispatching in the PowerPC's record (kt_irq), and works
// the quiet window out after each whole tick.
#pragma once
#include <cstdint>

#include "runtime/ppc/field_clock.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/tick.h"

struct kt_state_stream;

// Interrupt bits of the pending word; bits 31..24 are the board's IRQ byte.
constexpr uint32_t k_irq_vblank = 0x02000000;
constexpr uint32_t k_irq_line40 = 0x0D000000;
constexpr uint32_t k_irq_sound = 0x40000000;

// A field (k_field_us long) has 424 lines.
constexpr uint64_t k_field_lines = 424;

void irq_init();
void irq_raise(uint32_t bits);
void irq_ack(uint32_t bits);
// A direct request (the SCSI controller's), served like an enabled bit.
void irq_raise_direct();
uint32_t irq_pending();
uint32_t irq_enable_read();
void irq_enable_write(uint32_t mask);
// Flips at each field's flip line; the 3D board's status shows it.
extern int32_t irq_ping_state;
inline int irq_ping() { return irq_ping_state; }
uint64_t irq_field();

// The guest's read of the IRQ status register: lets time pass first.
uint32_t irq_status_read();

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
