// Exception vectors and interrupt entry.
//
// Every vector address the processor can enter has a registered routine:
// the boot ROM's vectors at 0xFFF00000 + n, which halt with a blinking code,
// and the program's own at 0x000 + n once it runs from RAM. The external
// interrupt (0x500) serves the board's pending bits through the game's
// interrupt services; the decrementer (0x900) counts the field byte; the
// other exceptions hand over to the game's exception report; the three
// TLB-miss vectors reload translations in software from the game's
// page-attribute table.
#pragma once
#include <cstdint>

#include "runtime/guest/runtime_routines.h"
#include "runtime/ppc/ppc.h"

// The guest registers the interrupt entry keeps on the host stack (never in
// guest memory) and puts back at the exit. Floating-point registers are not
// saved: the services do not touch them.
struct kt_irq_frame {
  uint32_t r[32];
  uint32_t srr0, srr1;
  uint32_t cr, lr, ctr, xer;
};

// Runs the guest routine at target with the link register at ret, then
// folds the charge and ticks. A run that ends anywhere but ret stops the
// program with status 3.
void vector_bl(uint32_t target, uint32_t ret);

// The interrupt prologue: saves the registers, then sets them as the game's
// own prologue leaves them (r31 SRR0, r30 SRR1, r29 CR, r28 LR, r27 CTR,
// r26 XER, r1 lowered by 256, MSR |= 0x3032, r5 the new MSR).
void irq_enter(kt_irq_frame* frame);
// The epilogue: every saved register back.
void irq_leave(const kt_irq_frame* frame);

// The external interrupt's services, in the order one entry serves them.
struct irq_service_row {
  uint8_t cr_bit;  // IBM numbering: bit 0 is the most significant
  uint32_t routine;
};
constexpr int k_irq_service_count = 8;

// The game's routines that the vectors call by guest address. Their
// addresses are rows of the game's routine tables, so the game hands this
// record in at start-up (game/testmode/runtime_calls.cpp); the runtime names
// none of them. The vectors' own adapters are rows of runtime_routines.h.
struct vector_calls {
  irq_service_row services[k_irq_service_count];
  uint32_t scsidma_step_irq;    // the SCSI DMA step check, before any service
  uint32_t scsidma_step_pause;  // when the check served no step and a pause is asked
  uint32_t irq08_latency_end;   // the decrementer's end of interrupt 0x08's latency
  uint32_t exception_report;    // the exceptions' report
};
void vectors_set_calls(const vector_calls* calls);
